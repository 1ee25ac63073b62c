/*
 * Publishes a signed update feed using OpenSSL's Ed25519 and SHA-256 through the EVP interface.
 * Keys travel as unencrypted PEM text, and each sign call parses that text again instead of
 * keeping a key object. buildPayload turns a release description into indented JSON and puts each
 * artifact file's digest in place of its path. envelope then signs exactly those payload bytes and
 * wraps payload and signature in Base64. writeKeyFiles and writeFile create files exclusively, so
 * they never replace existing key files.
 */
#include "feed_signing.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vantrel::feed {
namespace {

// Deleter so that Pkey frees the key on every exit path, including throws.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Parses PEM held in memory. It throws the same error when the BIO cannot be made, when the text
// is not a PEM private key, or when the key is of another type, such as RSA.
Pkey readPrivate(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        throw std::runtime_error("not an Ed25519 private key in PEM form");
    }
    return key;
}

// An Ed25519 public key is 32 raw bytes, which Base64 encodes as 4 * 11 = 44 characters with one
// '=' of padding.
std::string publicOf(EVP_PKEY* key) {
    std::array<unsigned char, 32> raw{};
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) {
        throw std::runtime_error("cannot read the public key");
    }
    return base64(std::string_view(reinterpret_cast<const char*>(raw.data()), size));
}

// O_EXCL fails if the file already exists, and O_NOFOLLOW refuses a symlink as the last path part.
// The mode given to open is reduced by the umask, so fchmod afterwards sets the exact 0600 or
// 0644. The loop handles short writes. A zero-byte write is treated as failure so the loop cannot
// spin.
void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried from the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error(path.string() + ": write failed");
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

}  // namespace

// Padded output has 4 characters per started 3-byte group: 5 bytes give 4 * ((5 + 2) / 3) = 8
// characters. The resize keeps the count EVP_EncodeBlock reports. Empty input gives an empty
// string.
std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Generates the key through a keygen context, then writes it as unencrypted PKCS#8 PEM into a
// memory BIO. If generation fails, raw is still null and nothing needs freeing.
KeyPair generateKey() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        throw std::runtime_error("key generation failed");
    }
    // Taking ownership right after keygen succeeds frees the key if the PEM encoding below throws.
    Pkey key(raw);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot encode the private key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // BIO_get_mem_data only points into the BIO's buffer, so the bytes are copied into a string
    // before bio is freed.
    return KeyPair{std::string(data, static_cast<std::size_t>(size)), publicOf(key.get())};
}

std::string publicKeyOf(const std::string& privatePem) { return publicOf(readPrivate(privatePem).get()); }

// The private key is written before the public one. If feed-key.pub already exists, the call
// throws after feed-key.pem has been created. The newline after the public key is not part of the
// key, and readers strip whitespace from it.
KeyPair writeKeyFiles(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    KeyPair pair = generateKey();
    writeFile(dir / "feed-key.pem", pair.privatePem, 0600);
    writeFile(dir / "feed-key.pub", pair.publicBase64 + "\n", 0644);
    return pair;
}

// Ed25519 takes no separate digest, so the digest argument is null and the one-shot EVP_DigestSign
// signs the whole payload. The result is always 64 bytes, which matches the array.
std::string sign(const std::string& privatePem, std::string_view payload) {
    Pkey key = readPrivate(privatePem);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, 64> signature{};
    std::size_t size = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    return std::string(reinterpret_cast<const char*>(signature.data()), size);
}

// ordered_json keeps insertion order, so the compact output always lists keyId, payloadBase64,
// signatureBase64. The signature covers the raw payload bytes, not their Base64 form.
std::string envelope(const std::string& privatePem, const std::string& keyId, std::string_view payload) {
    nlohmann::ordered_json out;
    out["keyId"] = keyId;
    out["payloadBase64"] = base64(payload);
    out["signatureBase64"] = base64(sign(privatePem, payload));
    return out.dump();
}

// Rejects anything that is not a regular file. The check is fstat on the open descriptor, so the
// file checked is the file hashed. Closer closes the descriptor on every return and throw after
// this point. byteLength counts the bytes actually read.
FileDigest digestFile(const std::filesystem::path& file) {
    // Non-blocking, so that opening a FIFO returns at once; the descriptor then shows the kind.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(file.string() + ": cannot be read");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw std::runtime_error(file.string() + ": not a regular file");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 failed");
    // 1 << 16 is a 64 KiB read buffer.
    std::vector<char> buffer(1 << 16);
    FileDigest out;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(file.string() + ": read failed");
        if (n == 0) break;
        out.byteLength += static_cast<std::uint64_t>(n);
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &size);
    // Each byte becomes two lowercase hex digits, high nibble first: 0xA3 gives "a3", so 32 bytes
    // give 64 characters.
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char b : digest) {
        out.sha256.push_back(hex[b >> 4]);
        out.sha256.push_back(hex[b & 0xF]);
    }
    return out;
}

// to_time_t drops fractions of a second, and gmtime_r converts to UTC. The 32-byte buffer holds
// the 20 characters of a four-digit-year stamp.
std::string isoUtc(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// environment, channel, platform and distribution are fixed. nlohmann's value() falls back to 24
// hours, "x64" and sequence 1 when a key is missing. It throws a type error when a key is present
// with an unusable type. Example: validHours 48 puts expiresAt exactly 48 hours after generatedAt.
std::string buildPayload(const nlohmann::ordered_json& description, const std::filesystem::path& baseDir,
                         std::chrono::system_clock::time_point now) {
    if (!description.is_object()) throw std::runtime_error("the description is not a JSON object");
    const auto hours = description.value("validHours", 24);
    nlohmann::ordered_json payload;
    payload["schemaVersion"] = 1;
    payload["environment"] = "production";
    payload["channel"] = "stable";
    payload["platform"] = "linux";
    payload["architecture"] = description.value("architecture", std::string("x64"));
    payload["distribution"] = "desktop";
    payload["generatedAt"] = isoUtc(now);
    payload["expiresAt"] = isoUtc(now + std::chrono::hours(hours));
    payload["feedSequence"] = description.value("feedSequence", 1);
    if (description.contains("minimumRequiredVersion")) {
        payload["minimumRequiredVersion"] = description["minimumRequiredVersion"];
    }
    auto releases = nlohmann::ordered_json::array();
    // Each release is taken by value so its artifact can be replaced. A release without an object
    // artifact holding "file" is copied unchanged.
    for (auto release : description.value("releases", nlohmann::ordered_json::array())) {
        if (release.contains("artifact") && release["artifact"].is_object() && release["artifact"].contains("file")) {
            nlohmann::ordered_json artifact;
            // The artifact is rebuilt in member order. "file" is replaced at its own position by
            // sha256 then byteLength, so {"url", "file", "size"} becomes {"url", "sha256",
            // "byteLength", "size"}. A non-string file value, or a missing or non-regular file,
            // throws and aborts the build.
            for (const auto& [key, value] : release["artifact"].items()) {
                if (key == "file") {
                    const FileDigest digest = digestFile(baseDir / value.get<std::string>());
                    artifact["sha256"] = digest.sha256;
                    artifact["byteLength"] = digest.byteLength;
                } else {
                    artifact[key] = value;
                }
            }
            release["artifact"] = artifact;
        }
        releases.push_back(release);
    }
    payload["releases"] = releases;
    // Two-space indentation. These exact bytes are what envelope signs, so they must not be
    // reformatted after this point.
    return payload.dump(2);
}

}  // namespace vantrel::feed
