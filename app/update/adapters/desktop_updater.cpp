/*
 * Adapts a native updater library, loaded at run time, to the update subsystem on Linux. Each
 * request is a JSON object sent through _native, which calls the library on a worker thread and
 * returns the answer's result object, or throws when the answer is missing, malformed or carries
 * an error. identity must run before capabilities and eligible: it records whether the library
 * answered and allows installing, and reads the kernel version that eligible compares. prepare and
 * install send the release and an optional package path through the same call.
 */
#include "update/adapters/desktop_updater.h"

#include "platform/logging.h"
#include "platform/process.h"
#include "platform/work_pool.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vantrel {
namespace {

constexpr const char* kLoadFailed = "The native updater could not be loaded.";
constexpr const char* kBadAnswer = "Native updater failed safely.";

using CallFn = char* (*)(const char*);
using FreeFn = void (*)(char*);

/// What came back from one call on the worker: the response text, or why there is none.
struct NativeOutcome {
    // Set once both symbols were found and the call was made, even if it returned null; the
    // response then stays empty and _native rejects it as a bad answer.
    bool loaded = false;
    std::string response;
};

NativeOutcome callLibrary(const std::string& libraryPath, const std::string& request) {
    NativeOutcome out;
    // Opened and closed on every call; RTLD_NOW resolves symbols up front and RTLD_LOCAL keeps
    // them out of the global namespace.
    void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return out;
    // Closes the library on every return below, after the response has been copied out.
    std::unique_ptr<void, int (*)(void*)> library(handle, dlclose);
    auto call = reinterpret_cast<CallFn>(dlsym(handle, "vantrel_update_call"));
    auto release = reinterpret_cast<FreeFn>(dlsym(handle, "vantrel_update_free"));
    if (!call || !release) return out;

    // The library reads the request only during the call; the buffer stays ours.
    std::unique_ptr<char, void (*)(void*)> buffer(static_cast<char*>(std::malloc(request.size() + 1)), std::free);
    if (!buffer) return out;
    std::memcpy(buffer.get(), request.c_str(), request.size() + 1);
    char* response = call(buffer.get());
    out.loaded = true;
    if (response) {
        out.response = response;
        // The library frees its own response, which has already been copied into a std::string.
        release(response);
    }
    return out;
}

// Empty text is not decimal, so a version such as "1..2" is rejected.
bool isDecimal(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Empty parts are kept: "5.15." gives "5", "15" and "", and text without a dot gives one part.
std::vector<std::string> splitDots(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

/// Numeric order of two decimal texts of any length.
int compareDecimal(std::string a, std::string b) {
    // Leading zeros are stripped but one digit is kept, so "007" becomes "7" and "000" becomes
    // "0". A longer text is then larger, and equal lengths compare by characters, so "10" beats
    // "9".
    a.erase(0, std::min(a.find_first_not_of('0'), a.size() - 1));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size() - 1));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

DesktopUpdaterAdapter::DesktopUpdaterAdapter(QString libraryPath, PackageInfo package, QString unameProgram)
    : _libraryPath(std::move(libraryPath)), _package(std::move(package)), _uname(std::move(unameProgram)) {}

QString DesktopUpdaterAdapter::defaultLibraryPath() {
    // /proc/self/exe resolves to the running binary, and the library is looked for in lib beside
    // it.
    QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(exe).absolutePath() + QStringLiteral("/lib/libvantrel_updater.so");
}

std::string DesktopUpdaterAdapter::kernelVersion(const QString& unameOutput) {
    // Only the leading three numbers count: "6.8.0-45-generic" gives "6.8.0", and output without
    // them gives "0.0.0".
    static const QRegularExpression leading(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+"));
    auto m = leading.match(unameOutput);
    return m.hasMatch() ? m.captured(0).toStdString() : std::string("0.0.0");
}

bool DesktopUpdaterAdapter::meetsMinimumOs(const std::string& osVersion, const std::string& minimumOs) {
    const auto have = splitDots(osVersion);
    const auto need = splitDots(minimumOs);
    // Any non-decimal part throws, so an empty minimum, which splits into one empty part, fails
    // too.
    for (const auto& part : have)
        if (!isDecimal(part)) throw UpdateFailure("Invalid release metadata.");
    for (const auto& part : need)
        if (!isDecimal(part)) throw UpdateFailure("Invalid release metadata.");
    // Missing OS parts count as zero and extra ones are ignored, so 6.8 meets 6.8.0 and 6.8.1
    // meets 6.8. The first differing part decides.
    for (size_t i = 0; i < need.size(); ++i) {
        int c = compareDecimal(i < have.size() ? have[i] : "0", need[i]);
        if (c != 0) return c > 0;
    }
    return true;
}

// Chosen at compile time; other targets report "unsupported".
const char* DesktopUpdaterAdapter::architecture() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x64";
#else
    return "unsupported";
#endif
}

QCoro::Task<Json> DesktopUpdaterAdapter::_native(Json request) {
    // Hashing and extraction take a while: never on the calling (interface) thread.
    NativeOutcome out = co_await QtConcurrent::run(workPool(), callLibrary, _libraryPath.toStdString(), request.dump());
    if (!out.loaded) throw UpdateFailure(kLoadFailed);
    // Parsed without exceptions; malformed or empty text yields a non-object and the generic
    // failure.
    Json answer = Json::parse(out.response, nullptr, false);
    if (!answer.is_object()) throw UpdateFailure(kBadAnswer);
    // A non-null error wins even when a result is present; an error that is not a string gets the
    // generic text.
    if (auto error = answer.find("error"); error != answer.end() && !error->is_null())
        throw UpdateFailure(error->is_string() ? error->get<std::string>() : std::string(kBadAnswer));
    auto result = answer.find("result");
    if (result == answer.end() || !result->is_object()) throw UpdateFailure(kBadAnswer);
    co_return *result;
}

QCoro::Task<InstalledIdentity> DesktopUpdaterAdapter::identity() {
    // The package version stays when the library fails or answers without a string version;
    // _nativeAvailable and _installable are then left unchanged.
    std::string version = _package.version.toStdString();
    try {
        Json result = co_await _native(Json{{"method", "identity"}});
        auto v = result.find("version");
        if (v != result.end() && v->is_string()) {
            version = v->get<std::string>();
            _nativeAvailable = true;
            auto install = result.find("install");
            // Only a boolean true allows installing.
            _installable = install != result.end() && install->is_boolean() && install->get<bool>();
        }
    } catch (...) {
        // Not an installed AppImage (a development build, say): updates stay manual.
        qCWarning(lcUpdate) << "the native updater cannot tell the installed version:" << currentErrorText();
    }

    QStringList args{QStringLiteral("-r")};
    // Ten seconds at most. Only a failure to start is fatal; otherwise whatever output came back
    // is parsed.
    ProcessResult uname = co_await runProcess(_uname, args, std::chrono::seconds(10));
    if (uname.failedToStart) throw UpdateFailure("Could not read the kernel version.");
    _osVersion = kernelVersion(uname.stdoutText());

    const std::string build = _package.buildNumber.toStdString();
    std::int64_t buildNumber = 0;
    // Up to 18 digits always fits in int64 for stoll; longer or non-decimal build numbers become
    // 0.
    if (isDecimal(build) && build.size() <= 18) buildNumber = std::stoll(build);

    InstalledIdentity id;
    id.applicationId = _package.name.toStdString();
    id.platform = "linux";
    id.architecture = architecture();
    id.version = version;
    id.build = buildNumber;
    co_return id;
}

QCoro::Task<UpdateCapabilities> DesktopUpdaterAdapter::capabilities() {
    UpdateCapabilities caps;
    caps.canCancel = true;
    // Cancelling is always offered; downloading and installing need both a library answer and
    // permission to install.
    if (!_nativeAvailable) {
        caps.reason = "Install a packaged Vantrel release to enable updates.";
    } else if (!_installable) {
        caps.reason = "Move Vantrel to a writable folder or download a newer AppImage.";
    } else {
        caps.canDownload = true;
        caps.canInstall = true;
    }
    co_return caps;
}

QCoro::Task<bool> DesktopUpdaterAdapter::eligible(Release release, bool unattended) {
    // Without an in-place install a release can only be offered as a manual download.
    if (!_installable && (unattended || !release.manualDownloadPath())) co_return false;
    // Throws for non-numeric version parts, which fails the task instead of returning false.
    co_return meetsMinimumOs(_osVersion, release.minimumOs());
}

QCoro::Task<void> DesktopUpdaterAdapter::_send(const char* method, const Release& release, const QString& packagePath) {
    Json request = Json::object();
    request["method"] = std::string(method);
    request["release"] = release.json();
    // No path at all when there is none: an empty text would read as a path.
    if (!packagePath.isEmpty()) request["path"] = packagePath.toStdString();
    co_await _native(std::move(request));
}

QCoro::Task<void> DesktopUpdaterAdapter::prepare(Release release, QString packagePath) {
    co_await _send("prepare", release, packagePath);
}

QCoro::Task<void> DesktopUpdaterAdapter::install(Release release, QString packagePath) {
    co_await _send("install", release, packagePath);
}

}  // namespace vantrel
