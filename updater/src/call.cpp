#include "call.h"

#include "failure.h"
#include "install.h"
#include "installation.h"
#include "package.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace vantrel::updater {
namespace {

constexpr const char* kValidationFailed = "Native update validation failed. Check installation permissions and retry.";
constexpr const char* kFailedSafely = "Native updater failed safely.";

std::string answer(const char* member, json value) {
    json out = json::object();
    out[member] = std::move(value);
    // Manifest texts are not checked for UTF-8; the answer must stay valid JSON regardless.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

/// Holds the exclusive install lock for the life of the object.
class InstallLock {
public:
    explicit InstallLock(const fs::path& staging) {
        fs::path path = staging / "vantrel-install.lock";
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw Failure("Unsafe lock file");
        // O_NOFOLLOW closes the gap after the check; O_CLOEXEC keeps the lock from passing to
        // the started program, which would otherwise hold it for as long as it runs.
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (_fd < 0) {
            if (errno == ELOOP) throw Failure("Unsafe lock file");
            throwErrno("open lock file");
        }
        if (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            ::close(_fd);
            if (e == EWOULDBLOCK) throw Failure("Another update operation is running");
            errno = e;
            throwErrno("lock");
        }
    }
    ~InstallLock() { ::close(_fd); }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

private:
    int _fd = -1;
};

json identity(const InstallationContext& ctx) {
    Manifest m = readManifestFile(ctx.manifestPath);
    struct stat st {};
    if (::lstat(ctx.appImagePath.c_str(), &st) != 0) throwErrno("examine AppImage");
    bool replaceable = ctx.appImagePath.is_absolute() && S_ISREG(st.st_mode);
    return json{{"version", m.version.str()}, {"packageId", m.id}, {"install", replaceable}};
}

const json& member(const json& object, const char* name) {
    static const json none;
    if (!object.is_object()) return none;
    auto it = object.find(name);
    return it == object.end() ? none : *it;
}

bool isHex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

json run(const char* request) {
    std::string_view bytes(request);
    if (!isUtf8(bytes)) throw Failure("Request is not UTF-8");
    // The parser would skip a byte order mark; the request is one JSON value and nothing else.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") throw Failure("Request is not a JSON object");
    // Refuses trailing content other than JSON whitespace.
    json req = json::parse(bytes);
    if (!req.is_object()) throw Failure("Request is not an object");
    const json& method = member(req, "method");
    if (!method.is_string()) throw Failure("Missing method");

    InstallationContext ctx = locateInstallation();
    if (method == "identity") return identity(ctx);

    InstallLock lock(ctx.stagingDirectory);
    const json& release = member(req, "release");
    const json& artifact = member(release, "artifact");
    const json& path = member(req, "path");
    // A NUL would cut the path short, so the file checked would not be the one named.
    if (!path.is_string() || path.get_ref<const std::string&>().find('\0') != std::string::npos)
        throw Failure("Missing package path");
    const json& length = member(artifact, "byteLength");
    if (!length.is_number_unsigned() && !(length.is_number_integer() && length.get<std::int64_t>() >= 0))
        throw Failure("Invalid size");
    const json& hash = member(artifact, "sha256");
    if (!hash.is_string()) throw Failure("Missing hash");
    if (!isHex64(hash.get_ref<const std::string&>())) throw Failure("Invalid hash");

    fs::path package(path.get<std::string>());
    const VerifiedPackage verified = verifyPackage(package, length.get<std::uint64_t>(), hash.get<std::string>());

    if (method == "prepare") return json::object();
    if (method == "install") {
        const json& version = member(release, "displayVersion");
        if (!version.is_string()) throw Failure("Missing version");
        installPackage(ctx, verified, version.get<std::string>());
        // The call runs on a worker thread of the program: exit() would run the program's
        // static destructors and exit handlers under its running event loop, which crashes
        // it. The new version is already started and every file written was synced, so end
        // the process at once, after flushing what the standard streams still hold.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    throw Failure("Unknown operation");
}

}  // namespace

bool isUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string handleCall(const char* request) {
    try {
        if (!request) return answer("error", "Missing request");
        try {
            return answer("result", run(request));
        } catch (const Failure& e) {
            logWarning("a call was refused", e.what());
        } catch (const std::system_error& e) {
            logWarning("a call was refused", e.what());
        } catch (const json::parse_error& e) {
            logWarning("a call was refused", e.what());
        }
        return answer("error", kValidationFailed);
    } catch (const std::exception& e) {
        logWarning("a call failed", e.what());
        return std::string(R"({"error":")") + kFailedSafely + "\"}";
    } catch (...) {
        logWarning("a call failed", "an unknown error");
        return std::string(R"({"error":")") + kFailedSafely + "\"}";
    }
}

}  // namespace vantrel::updater
