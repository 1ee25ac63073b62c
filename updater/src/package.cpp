/*
 * Verifies a downloaded package and reads the ZIP archive inside it. verifyPackage opens the file
 * once, checks its kind and size through that descriptor and hashes its bytes with SHA-256; the
 * returned VerifiedPackage keeps the descriptor open. PackageArchive duplicates that descriptor,
 * rewinds it and hands it to libzip, so the archive reads the very file that was hashed. manifest
 * and appImageEntry scan entry names, and extract streams one entry into a file while counting
 * bytes against the size the archive states.
 */
#include "package.h"

#include "failure.h"
#include "installation.h"

#include <openssl/evp.h>
#include <zip.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vantrel::updater {
namespace {

// Closes its descriptor on scope exit unless it was set to -1 first; this is how ownership is
// handed off in the constructor and in extract.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Closes a libzip entry handle on scope exit; a null handle from a failed open is left alone.
struct ZipFile {
    zip_file_t* f;
    ~ZipFile() {
        if (f) zip_fclose(f);
    }
};

// Loops because write may accept fewer bytes than asked. Interrupted writes are retried and other
// errors are thrown.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("write");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

VerifiedPackage::~VerifiedPackage() {
    if (_fd >= 0) ::close(_fd);
}

VerifiedPackage verifyPackage(const fs::path& path, std::uint64_t byteLength, const std::string& sha256) {
    // Opened once, here, without following a link and without blocking on a FIFO; the kind
    // and the size are those of what was opened.
    VerifiedPackage file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd() < 0) {
        if (errno == ELOOP) throw Failure("Invalid package length or path");
        throwErrno("examine package");
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) throwErrno("examine package");
    // The size is compared before any hashing, so a file of the wrong length is refused without
    // being read.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != byteLength)
        throw Failure("Invalid package length or path");

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw Failure("Digest unavailable");
    std::vector<unsigned char> buf(65536);
    while (true) {
        ssize_t n = ::read(file.fd(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("read package");
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    // Each byte becomes two lowercase hex digits, high nibble first: 0x3f gives "3f". The
    // comparison is exact, so an uppercase sha256 argument never matches.
    for (unsigned i = 0; i < len; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    if (text != sha256) throw Failure("Invalid package checksum");
    return file;
}

PackageArchive::PackageArchive(const VerifiedPackage& package) {
    _zip = withFileRetry([&] {
        // The archive takes a descriptor of its own on the same open file.
        Fd copy{::fcntl(package.fd(), F_DUPFD_CLOEXEC, 0)};
        if (copy.fd < 0) throwErrno("duplicate package descriptor");
        // The duplicate shares its file offset with the original, which the hashing loop left at
        // the end; rewinding to 0 lets libzip read from the start.
        if (::lseek(copy.fd, 0, SEEK_SET) != 0) throwErrno("rewind package");
        int err = 0;
        zip_t* z = zip_fdopen(copy.fd, ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (!z) throw Failure("Package is not a readable archive");
        copy.fd = -1;  // closed with the archive
        return z;
    });
}

PackageArchive::~PackageArchive() {
    // zip_discard closes the archive without writing anything back, and the duplicated descriptor
    // is closed with it.
    if (_zip) zip_discard(_zip);
}

Manifest PackageArchive::manifest() const {
    zip_int64_t count = zip_get_num_entries(_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(_zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name) continue;
        std::string_view n = name;
        // Only root-level names count: "pkg.nuspec" qualifies, but "lib/pkg.nuspec" does not.
        if (n.find('/') != std::string_view::npos || !endsWith(n, ".nuspec")) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) throw Failure("Unreadable manifest");
        // The stated size is checked only when libzip marks it as valid. The running count in the
        // read loop applies either way.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxManifestBytes) throw Failure("Manifest too large");
        ZipFile f{zip_fopen_index(_zip, static_cast<zip_uint64_t>(i), 0)};
        if (!f.f) throw Failure("Unreadable manifest");
        std::string text;
        char buf[16384];
        zip_int64_t got;
        while ((got = zip_fread(f.f, buf, sizeof buf)) > 0) {
            // The stated size is the archive's word only: the bytes are counted as they come.
            if (text.size() + static_cast<size_t>(got) > kMaxManifestBytes) throw Failure("Manifest too large");
            text.append(buf, static_cast<size_t>(got));
        }
        if (got < 0) throw Failure("Unreadable manifest");
        // Only the first matching entry is parsed. Its parse errors are thrown rather than skipped
        // in favour of a later entry.
        return parseManifest(text);
    }
    throw Failure("Package has no manifest");
}

std::optional<std::uint64_t> PackageArchive::appImageEntry() const {
    zip_int64_t count = zip_get_num_entries(_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(_zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        // Any directory prefix is accepted here, unlike in the manifest search.
        if (name && endsWith(name, ".AppImage")) return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

void PackageArchive::extract(std::uint64_t index, const fs::path& destination, std::uint64_t limit) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // The size must be known, because both the limit check and the end-of-stream check depend on
    // it.
    if (zip_stat_index(_zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw Failure("Unreadable AppImage entry");
    if (st.size > limit) throw Failure("AppImage entry too large");
    withFileRetry([&] { fs::create_directories(destination.parent_path()); });
    Fd out;
    out.fd = withFileRetry([&] {
        // O_TRUNC overwrites an existing file, and O_NOFOLLOW refuses a symbolic link at the
        // destination. Mode 0600 applies only when the file is created.
        int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throwErrno("open destination");
        return fd;
    });
    ZipFile in{zip_fopen_index(_zip, index, 0)};
    if (!in.f) throw Failure("Unreadable AppImage entry");
    std::vector<char> buf(64000);
    zip_int64_t got;
    std::uint64_t written = 0;
    while ((got = zip_fread(in.f, buf.data(), buf.size())) > 0) {
        // More than the entry said it holds: stop before writing it.
        written += static_cast<std::uint64_t>(got);
        if (written > st.size) throw Failure("Corrupt AppImage entry");
        writeAll(out.fd, buf.data(), static_cast<size_t>(got));
    }
    // Reading failed or stopped short: a 100-byte entry that yields only 80 bytes is refused.
    if (got < 0 || written != st.size) throw Failure("Corrupt AppImage entry");
    // The close result is checked because a deferred write error can appear there. out.fd is
    // cleared on both paths so that Fd's destructor does not close it a second time.
    if (::close(out.fd) != 0) {
        out.fd = -1;
        throwErrno("close destination");
    }
    out.fd = -1;
}

}  // namespace vantrel::updater
