#pragma once
// What a publisher of the update feed needs: Ed25519 keys, payloads built from release
// descriptions, signed envelopes and package digests. Used by vantrel-feed, the simulated
// feed and the tests.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::feed {

/// An Ed25519 key pair: the private key as PKCS#8 PEM, the public key as 44-character Base64.
struct KeyPair {
    std::string privatePem;
    std::string publicBase64;
};

/// A new random key pair.
KeyPair generateKey();
/// The Base64 public key of a PEM private key. Throws std::runtime_error on a bad key.
std::string publicKeyOf(const std::string& privatePem);
/// Writes "feed-key.pem" (mode 0600, never over an existing file) and "feed-key.pub" into
/// `dir`; returns the pair.
KeyPair writeKeyFiles(const std::filesystem::path& dir);

/// Standard padded Base64.
std::string base64(std::string_view bytes);
/// Raw 64-byte Ed25519 signature of exactly `payload`.
std::string sign(const std::string& privatePem, std::string_view payload);
/// The envelope text {"keyId", "payloadBase64", "signatureBase64"}.
std::string envelope(const std::string& privatePem, const std::string& keyId, std::string_view payload);

/// Lowercase SHA-256 and length of a file.
struct FileDigest {
    std::string sha256;
    std::uint64_t byteLength = 0;
};
FileDigest digestFile(const std::filesystem::path& file);

/// A payload text from a description:
///   {"architecture": "x64", "feedSequence": 3, "validHours": 24 (default),
///    "minimumRequiredVersion": "1.2.0" (optional), "releases": [release objects]}
/// Each release is copied in its member order; an artifact member "file" (a path relative
/// to `baseDir`) is replaced by that file's "sha256" and "byteLength".
std::string buildPayload(const nlohmann::ordered_json& description, const std::filesystem::path& baseDir,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
/// ISO 8601 UTC with a trailing "Z" (seconds precision).
std::string isoUtc(std::chrono::system_clock::time_point time);

}  // namespace vantrel::feed
