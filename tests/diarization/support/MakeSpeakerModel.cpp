// make-speaker-model FOLDER [SEED]: installs a complete downloaded network
// folder (random weights at the real shapes) for tests written outside C++.
#include "SpeakerModelFiles.h"

#include <cstdlib>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: make-speaker-model FOLDER [SEED]\n";
        return 2;
    }
    try {
        talvoro::diarization::test::installRandomSpeakerModel(argv[1], argc > 2 ? unsigned(std::atoi(argv[2])) : 1u);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
