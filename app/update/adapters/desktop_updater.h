#pragma once
// The Linux desktop adapter: an AppImage replaced in place by the native updater library.
#include "platform/package_info.h"
#include "update/adapters/update_adapter.h"

#include <QString>

#include <string>

namespace vantrel {

/// Talks to libvantrel_updater with one JSON request per call, on a background thread.
class DesktopUpdaterAdapter final : public UpdateAdapter {
public:
    /// `libraryPath` defaults to "lib/libvantrel_updater.so" beside the running executable;
    /// `unameProgram` is the program that reports the kernel release (found on the search path).
    explicit DesktopUpdaterAdapter(QString libraryPath = defaultLibraryPath(),
                                   PackageInfo package = PackageInfo::current(),
                                   QString unameProgram = QStringLiteral("uname"));

    /// The library beside the running executable (its resolved path).
    static QString defaultLibraryPath();
    /// The first "N.N.N" at the start of a kernel release text, or "0.0.0".
    static std::string kernelVersion(const QString& unameOutput);
    /// Whether `osVersion` is at least `minimumOs`, component by component (missing ones
    /// count as 0). Throws UpdateFailure "Invalid release metadata." on a non-decimal component.
    static bool meetsMinimumOs(const std::string& osVersion, const std::string& minimumOs);
    /// "x64", "arm64" or "unsupported", from the build.
    static const char* architecture();

    QCoro::Task<InstalledIdentity> identity() override;
    QCoro::Task<UpdateCapabilities> capabilities() override;
    QCoro::Task<bool> eligible(Release release, bool unattended) override;
    QCoro::Task<void> prepare(Release release, QString packagePath) override;
    QCoro::Task<void> install(Release release, QString packagePath) override;

    bool nativeAvailable() const { return _nativeAvailable; }
    const std::string& osVersion() const { return _osVersion; }
    bool installable() const { return _installable; }

private:
    /// One library call; returns the "result" object or throws UpdateFailure.
    QCoro::Task<Json> _native(Json request);
    QCoro::Task<void> _send(const char* method, const Release& release, const QString& packagePath);

    QString _libraryPath;
    PackageInfo _package;
    QString _uname;
    bool _nativeAvailable = false;
    std::string _osVersion = "0.0.0";
    bool _installable = false;
};

}  // namespace vantrel
