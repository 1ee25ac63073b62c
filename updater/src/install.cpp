/*
 * Replaces the installed AppImage with the one in a verified package and starts the new version.
 * installPackage first compares the package's manifest with the installed one, then extracts the
 * new image into a private temporary directory under the staging directory and syncs it. It
 * hard-links the current image there as a backup, renames the new image over the current path, and
 * then calls startDetached. If the start fails, the backup is renamed back. The temporary
 * directory is removed on every path except when that restore itself fails.
 */
#include "install.h"

#include "failure.h"
#include "manifest.h"
#include "package.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace vantrel::updater {
namespace {

// fsync is retried on EINTR; errno is saved before close so that close cannot overwrite the
// reason.
void syncFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwErrno("open for sync");
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    int e = errno;
    ::close(fd);
    if (rc != 0) {
        errno = e;
        throwErrno("fsync");
    }
}

fs::path makeTemporaryDirectory(const fs::path& staging) {
    std::string pattern = (staging / "install-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the real directory name.
    if (!::mkdtemp(pattern.data())) throwErrno("create temporary directory");
    fs::path dir(pattern);
    ensurePrivateDirectory(dir);
    return dir;
}

void removeQuietly(const fs::path& dir) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace

// The environment entries are pointers into environ, not copies.
void startDetached(const fs::path& program) {
    // The new image's runtime sets these afresh for its own mount.
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        // The lengths 9, 7 and 6 are those of "APPIMAGE=", "APPDIR=" and "ARGV0=".
        if (std::strncmp(*e, "APPIMAGE=", 9) == 0 || std::strncmp(*e, "APPDIR=", 7) == 0 ||
            std::strncmp(*e, "ARGV0=", 6) == 0)
            continue;
        env.push_back(*e);
    }
    env.push_back(nullptr);
    std::string arg0 = program.string();
    char* argv[] = {arg0.data(), nullptr};

    // The caller may be a worker thread with signals blocked; the new program starts clean.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the empty mask set above would not be applied.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // posix_spawn reports failure through its return value rather than errno, hence `rc` below;
    // the child is never waited for.
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, env.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "start new version");
}

void installPackage(const InstallationContext& ctx, const VerifiedPackage& package, const std::string& displayVersion) {
    Manifest installed = readManifestFile(ctx.manifestPath);
    PackageArchive archive(package);
    Manifest offered = archive.manifest();

    // Checked against the installed manifest: the same id, os and architecture, and a version
    // strictly newer that also matches the requested display text. Example: installed 1.2.3,
    // offered 1.3.0 with "1.3.0" passes; offering 1.2.3 again does not.
    if (offered.id != installed.id || compare(offered.version, installed.version) <= 0 ||
        offered.version.str() != displayVersion || offered.os != installed.os ||
        offered.machineArchitecture != installed.machineArchitecture)
        throw Failure("AppImage package identity does not match this installation");

    struct stat st {};
    if (::lstat(ctx.appImagePath.c_str(), &st) != 0) throwErrno("examine AppImage");
    // lstat makes a symbolic link fail here instead of being followed.
    if (!S_ISREG(st.st_mode)) throw Failure("AppImage must be a regular file");

    fs::path temp = makeTemporaryDirectory(ctx.stagingDirectory);
    fs::path next = temp / "next.AppImage";
    fs::path previous = temp / "previous.AppImage";
    try {
        auto entry = archive.appImageEntry();
        if (!entry) throw Failure("Package has no AppImage entry");
        archive.extract(*entry, next);
        fs::permissions(next, fs::perms(0755));
        syncFile(next);
        // The hard link keeps the old image's bytes reachable under `previous` after the rename
        // takes its name.
        if (::linkat(AT_FDCWD, ctx.appImagePath.c_str(), AT_FDCWD, previous.c_str(), 0) != 0)
            throwErrno("link previous AppImage");
        if (::rename(next.c_str(), ctx.appImagePath.c_str()) != 0) throwErrno("replace AppImage");
    } catch (...) {
        // On any failure up to and including the rename, the current image is left in place and
        // only the temporary files go.
        removeQuietly(temp);
        throw;
    }

    try {
        startDetached(ctx.appImagePath);
    } catch (const std::system_error&) {
        // Only a failed spawn leads here; renaming the backup back returns the old version to its
        // path.
        if (::rename(previous.c_str(), ctx.appImagePath.c_str()) != 0) {
            // The temporary directory keeps the only copy of the old version: leave it.
            throwErrno("restore previous AppImage");
        }
        removeQuietly(temp);
        throw;
    }
    removeQuietly(temp);
}

}  // namespace vantrel::updater
