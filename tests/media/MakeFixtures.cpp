// The CTest setup step of the media tests: makes every audio fixture once.
#include "Fixtures.h"

#include <exception>
#include <iostream>

int main() {
    try {
        talvoro::media::test::makeAllFixtures();
        std::cout << "media fixtures in " << talvoro::media::test::fixtureDir() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
