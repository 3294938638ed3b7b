// Downloads the synthetic checkpoint of one repository from the loopback hub
// into a folder: a second process for the test of two downloads at once.
//   hub_fetch ENDPOINT CA_BUNDLE REPOSITORY DESTINATION
#include "models/HubClient.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: hub_fetch ENDPOINT CA_BUNDLE REPOSITORY DESTINATION\n");
        return 2;
    }
    try {
        talvoro::models::HubSettings settings;
        settings.endpoint = argv[1];
        settings.caBundle = argv[2];
        talvoro::models::HubClient(settings).download(
            argv[3], {"model.safetensors", "tokenizer.json", "generation_config.json", "config.json"}, argv[4]);
        return 0;
    } catch (const talvoro::Error& error) {
        std::fprintf(stderr, "%s\n", error.diagnostic().c_str());
        return 1;
    }
}
