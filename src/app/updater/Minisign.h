#pragma once
// Detached signatures in the minisign format, checked (and, for the release
// tool and the tests, made) with libsodium. No Qt here.
//
// Public key: an optional "untrusted comment:" line, then base64 of
//   "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes).
// Signature file, four lines:
//   untrusted comment: ...
//   base64 of  algorithm (2 bytes) | key id (8) | signature (64)
//   trusted comment: TEXT
//   base64 of  global signature (64) over  signature | TEXT
// Algorithm "ED" signs the BLAKE2b-512 hash of the file (what current
// minisign writes); the older "Ed" signs the file's bytes themselves.
#include "core/Error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvoro::minisign {

// Why a key, a signature or a file was refused; the text is for diagnostics,
// the updater shows its own sentence.
class MinisignError : public Error {
public:
    explicit MinisignError(const std::string& reason)
        : Error(reason, "signatureRefused(reason: " + quotedForDiagnostic(reason) + ")") {}
};

using KeyID = std::array<unsigned char, 8>;

struct PublicKey {
    KeyID keyID{};
    std::array<unsigned char, 32> key{};
};

struct SecretKey {
    KeyID keyID{};
    std::array<unsigned char, 64> key{}; // libsodium's secret key (seed | public key)
};

// Throws MinisignError for anything but one well-formed key.
PublicKey parsePublicKey(std::string_view text);

// Returns normally only when `signatureText` is a well-formed signature by
// `key` (same key id) of the file's bytes with a valid global signature over
// its trusted comment. Throws MinisignError otherwise, also when the file
// cannot be read.
void verifyFile(const std::filesystem::path& file, std::string_view signatureText, const PublicKey& key);

// Key pairs and signatures, for the release tool and the tests.
struct KeyPair {
    PublicKey publicKey;
    SecretKey secretKey;
};
KeyPair generateKeyPair();
std::string publicKeyText(const PublicKey& key);        // two lines
std::string secretKeyText(const SecretKey& key);        // two lines, unencrypted
SecretKey parseSecretKey(std::string_view text);
enum class Algorithm { prehashed, legacy };
std::string signFile(const std::filesystem::path& file, const SecretKey& key, const std::string& trustedComment,
                     Algorithm algorithm = Algorithm::prehashed);

} // namespace talvoro::minisign
