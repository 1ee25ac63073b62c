/*
 * Finds the installation the process runs from and prepares its staging directory.
 * locateRunningImage requires APPIMAGE to name something that exists and is not a directory, and
 * requires the running executable to sit in a usr/bin directory; the updater is taken as
 * vantrel-update in that same directory. locateInstallation copies those paths, picks the
 * manifest, and creates or checks a hidden directory beside the AppImage with
 * ensurePrivateDirectory, so a returned context always has that directory in place with mode 0700.
 */
#include "installation.h"

#include "failure.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantrel::updater {

Locator locateRunningImage() {
    const char* image = std::getenv("APPIMAGE");
    if (!image || !*image) throw Failure("Not running from an AppImage");
    struct stat st {};
    if (::stat(image, &st) != 0 || S_ISDIR(st.st_mode)) throw Failure("AppImage not found");

    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Failure("Running executable unknown");
    fs::path exeDir = exe.parent_path();
    // Only the last two components are checked: /tmp/.mount_x/usr/bin/app passes, while
    // /opt/app/bin/app fails because its grandparent is opt.
    if (exeDir.filename() != "bin" || exeDir.parent_path().filename() != "usr")
        throw Failure("Running executable is not inside the image's usr/bin");
    return Locator{fs::path(image), exeDir, exeDir / "vantrel-update"};
}

void ensurePrivateDirectory(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw Failure("Unsafe staging directory");
    } else if (errno != ENOENT) {
        throwErrno("examine directory");
    } else {
        fs::create_directories(path);
    }
    // Through a descriptor that refuses links, so the mode lands on the directory examined above.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) throw Failure("Unsafe staging directory");
        throwErrno("open directory");
    }
    int rc = ::fchmod(fd, 0700);
    int e = errno;
    ::close(fd);
    if (rc != 0) {
        errno = e;
        throwErrno("chmod directory");
    }
}

InstallationContext locateInstallation() { return locateInstallation(locateRunningImage()); }

InstallationContext locateInstallation(const Locator& loc) {
    InstallationContext ctx;
    ctx.appImagePath = loc.appImagePath;
    ctx.updaterPath = loc.updaterPath;
    ctx.executableDirectory = loc.executableDirectory;
    fs::path local = loc.executableDirectory / "sq.version";
    std::error_code ec;
    // The manifest beside the executable is preferred; an error from exists is ignored, so a
    // failed check falls back to the path under the AppImage.
    ctx.manifestPath = fs::exists(local, ec) ? local : loc.appImagePath / "Contents/Resources/sq.version";
    fs::path parent = loc.appImagePath.parent_path();
    if (parent.empty()) throw Failure("No AppImage parent");
    ctx.stagingDirectory = parent / ".vantrel-updates";
    ensurePrivateDirectory(ctx.stagingDirectory);
    return ctx;
}

}  // namespace vantrel::updater
