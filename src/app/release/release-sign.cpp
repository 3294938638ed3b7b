// Signs release archives in the minisign format and makes signing keys.
//
//   talvoro-release-sign generate SECRET_KEY_FILE PUBLIC_KEY_FILE
//   talvoro-release-sign sign SECRET_KEY_FILE FILE [TRUSTED_COMMENT]
//                                   writes FILE.minisig
//   talvoro-release-sign verify PUBLIC_KEY_FILE FILE
//
// The secret key is given at release time and never kept in the repository;
// the public key's base64 line goes into the build setting
// TALVORO_UPDATE_PUBLIC_KEY.
#include "app/updater/Minisign.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeNew(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !(out << text) || !out.flush()) throw std::runtime_error("cannot write " + path);
    ::chmod(path.c_str(), mode);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace talvoro::minisign;
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "generate" && argc == 4) {
            const auto pair = generateKeyPair();
            writeNew(argv[2], secretKeyText(pair.secretKey), 0600);
            writeNew(argv[3], publicKeyText(pair.publicKey), 0644);
            return 0;
        }
        if (command == "sign" && (argc == 4 || argc == 5)) {
            const auto key = parseSecretKey(readAll(argv[2]));
            const std::string file = argv[3];
            const std::string comment = argc == 5 ? argv[4] : "file:" + std::filesystem::path(file).filename().string();
            writeNew(file + ".minisig", signFile(file, key, comment), 0644);
            return 0;
        }
        if (command == "verify" && argc == 4) {
            verifyFile(argv[3], readAll(std::string(argv[3]) + ".minisig"), parsePublicKey(readAll(argv[2])));
            std::cout << "Signature and comment signature verified\n";
            return 0;
        }
        std::cerr << "usage: talvoro-release-sign generate SECRET PUBLIC | sign SECRET FILE [COMMENT] | verify PUBLIC "
                     "FILE\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "talvoro-release-sign: " << error.what() << "\n";
        return 1;
    }
}
