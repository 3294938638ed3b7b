/*
 * Reads, writes, checks and makes minisign-format Ed25519 keys and signatures with libsodium. Keys
 * and signatures are base64 lines whose bytes are a two-byte algorithm tag, an eight-byte key id
 * and the key or signature. verifyFile checks the tag, the key id, and the signature over the
 * file, which covers its BLAKE2b-512 hash or, for the legacy tag, its whole content. It then
 * checks a second signature made over the first signature plus the trusted comment. signFile
 * writes the same four-line layout that verifyFile reads.
 */
#include "app/updater/Minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace talvoro::minisign {
namespace {

constexpr std::string_view untrustedPrefix = "untrusted comment:";
constexpr std::string_view trustedPrefix = "trusted comment: ";

void ensureSodium()
{
    // sodium_init returns 1 when it has already run, so only a negative result is a failure and
    // repeated calls are harmless.
    if (sodium_init() < 0) throw MinisignError("libsodium cannot be initialised");
}

// Example: "a\r\nb\n\n" gives {"a", "b"}. Carriage returns are stripped and trailing empty lines
// dropped, while an empty line in the middle stays and makes the callers' line-count checks fail.
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::vector<unsigned char> decodeBase64(std::string_view text, size_t expectedSize, const char* what)
{
    // The input is rejected as malformed when it decodes to more or fewer than expectedSize bytes,
    // or when characters are left unconsumed.
    std::vector<unsigned char> bytes(expectedSize + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0
        || end != text.data() + text.size() || length != expectedSize)
        throw MinisignError(std::string("malformed ") + what);
    bytes.resize(length);
    return bytes;
}

std::string encodeBase64(const unsigned char* bytes, size_t size)
{
    // The encoded length includes the terminating NUL, so the string is cut back to strlen after
    // encoding.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string keyIDText(const KeyID& id)
{
    // minisign prints the id as a little-endian 64-bit number in hex.
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Example: id bytes 01 02 … 08 print as "0807060504030201".
    for (int i = 7; i >= 0; --i) {
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

// BLAKE2b-512 of the file, or its whole content for the legacy form.
std::vector<unsigned char> signedMessage(const std::filesystem::path& file, Algorithm algorithm)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw MinisignError("cannot read " + file.string());
    std::vector<unsigned char> content;
    crypto_generichash_state state;
    // The hash state is set up in both modes but fed and finalised only for the prehashed form.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    // Reads in 64 KiB blocks; the legacy form keeps the whole file in memory.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        if (algorithm == Algorithm::prehashed)
            crypto_generichash_update(&state, bytes, got);
        else
            content.insert(content.end(), bytes, bytes + got);
    }
    // Reaching end of file ends the loop normally; only bad() counts as a read failure.
    if (in.bad()) throw MinisignError("cannot read " + file.string());
    if (algorithm == Algorithm::legacy) return content;
    std::vector<unsigned char> hash(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

} // namespace

PublicKey parsePublicKey(std::string_view text)
{
    auto all = lines(text);
    // An optional first comment line is dropped; exactly one base64 line must remain.
    if (!all.empty() && all.front().substr(0, untrustedPrefix.size()) == untrustedPrefix) all.erase(all.begin());
    if (all.size() != 1) throw MinisignError("a public key is one base64 line");
    // 42 bytes: the tag (2), the key id (8, at offset 2) and the key (32, at offset 10).
    const auto bytes = decodeBase64(all.front(), 42, "public key");
    if (bytes[0] != 'E' || bytes[1] != 'd') throw MinisignError("not an Ed25519 public key");
    PublicKey key;
    std::memcpy(key.keyID.data(), bytes.data() + 2, 8);
    std::memcpy(key.key.data(), bytes.data() + 10, 32);
    return key;
}

void verifyFile(const std::filesystem::path& file, std::string_view signatureText, const PublicKey& key)
{
    ensureSodium();
    const auto all = lines(signatureText);
    // Exactly four lines: untrusted comment, signature, trusted comment, global signature.
    if (all.size() != 4 || all[0].substr(0, untrustedPrefix.size()) != untrustedPrefix
        || all[2].substr(0, trustedPrefix.size()) != trustedPrefix)
        throw MinisignError("malformed signature file");
    // 74 bytes: the tag (2), the key id (8) and the signature (64, at offset 10).
    const auto signature = decodeBase64(all[1], 74, "signature");
    Algorithm algorithm;
    if (signature[0] == 'E' && signature[1] == 'D')
        algorithm = Algorithm::prehashed;
    else if (signature[0] == 'E' && signature[1] == 'd')
        algorithm = Algorithm::legacy;
    else
        throw MinisignError("unsupported signature algorithm");
    // A key id mismatch is refused before the file is read at all.
    if (std::memcmp(signature.data() + 2, key.keyID.data(), 8) != 0)
        throw MinisignError("signed with another key");
    const unsigned char* sig = signature.data() + 10;

    const auto message = signedMessage(file, algorithm);
    if (crypto_sign_verify_detached(sig, message.data(), message.size(), key.key.data()) != 0)
        throw MinisignError("signature does not match the file");

    // The global signature covers the 64-byte file signature followed by the trusted comment text,
    // so a changed comment fails verification even when the file matches.
    const std::string_view trusted = all[2].substr(trustedPrefix.size());
    const auto global = decodeBase64(all[3], 64, "global signature");
    std::vector<unsigned char> globalMessage(sig, sig + 64);
    globalMessage.insert(globalMessage.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global.data(), globalMessage.data(), globalMessage.size(), key.key.data()) != 0)
        throw MinisignError("trusted comment signature does not match");
}

KeyPair generateKeyPair()
{
    ensureSodium();
    KeyPair pair;
    // The key id is random and shared by both halves of the pair.
    randombytes_buf(pair.publicKey.keyID.data(), pair.publicKey.keyID.size());
    pair.secretKey.keyID = pair.publicKey.keyID;
    crypto_sign_keypair(pair.publicKey.key.data(), pair.secretKey.key.data());
    return pair;
}

std::string publicKeyText(const PublicKey& key)
{
    std::vector<unsigned char> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key.keyID.begin(), key.keyID.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return "untrusted comment: minisign public key " + keyIDText(key.keyID) + "\n"
        + encodeBase64(bytes.data(), bytes.size()) + "\n";
}

std::string secretKeyText(const SecretKey& key)
{
    std::vector<unsigned char> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key.keyID.begin(), key.keyID.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    std::string text = "untrusted comment: unencrypted release signing key " + keyIDText(key.keyID) + "\n"
        + encodeBase64(bytes.data(), bytes.size()) + "\n";
    // Only the local byte copy is wiped; the returned text still holds the key in base64.
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

SecretKey parseSecretKey(std::string_view text)
{
    ensureSodium();
    auto all = lines(text);
    if (!all.empty() && all.front().substr(0, untrustedPrefix.size()) == untrustedPrefix) all.erase(all.begin());
    if (all.size() != 1) throw MinisignError("a secret key is one base64 line");
    // 74 bytes: the tag, the key id and the 64-byte libsodium secret key.
    auto bytes = decodeBase64(all.front(), 74, "secret key");
    if (bytes[0] != 'E' || bytes[1] != 'd') throw MinisignError("not an Ed25519 secret key");
    SecretKey key;
    std::memcpy(key.keyID.data(), bytes.data() + 2, 8);
    std::memcpy(key.key.data(), bytes.data() + 10, 64);
    sodium_memzero(bytes.data(), bytes.size());
    return key;
}

std::string signFile(const std::filesystem::path& file, const SecretKey& key, const std::string& trustedComment,
                     Algorithm algorithm)
{
    ensureSodium();
    // A line break would break the four-line layout that verifyFile requires.
    if (trustedComment.find('\n') != std::string::npos || trustedComment.find('\r') != std::string::npos)
        throw MinisignError("a trusted comment is one line");
    const auto message = signedMessage(file, algorithm);
    std::vector<unsigned char> signature{'E', algorithm == Algorithm::prehashed ? static_cast<unsigned char>('D')
                                                                                : static_cast<unsigned char>('d')};
    signature.insert(signature.end(), key.keyID.begin(), key.keyID.end());
    // Resizing to 74 zero-fills the last 64 bytes, which crypto_sign_detached then overwrites at
    // offset 10.
    signature.resize(74);
    crypto_sign_detached(signature.data() + 10, nullptr, message.data(), message.size(), key.key.data());

    // This is the same global message verifyFile rebuilds: the 64 signature bytes followed by the
    // comment.
    std::vector<unsigned char> globalMessage(signature.begin() + 10, signature.end());
    globalMessage.insert(globalMessage.end(), trustedComment.begin(), trustedComment.end());
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, globalMessage.data(), globalMessage.size(), key.key.data());

    return "untrusted comment: signature from release key " + keyIDText(key.keyID) + "\n"
        + encodeBase64(signature.data(), signature.size()) + "\n" + std::string(trustedPrefix) + trustedComment
        + "\n" + encodeBase64(global.data(), global.size()) + "\n";
}

} // namespace talvoro::minisign
