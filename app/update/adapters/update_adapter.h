#pragma once
// The platform's way of installing releases, behind one interface for the update coordinator.
#include "update/update_models.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace vantrel {

/// Who is installed, what the installation allows, and hand-over of packages to the installer.
class UpdateAdapter {
public:
    virtual ~UpdateAdapter() = default;

    /// Who is installed; the host calls it once, before `capabilities`.
    virtual QCoro::Task<InstalledIdentity> identity() = 0;
    /// What the installation allows.
    virtual QCoro::Task<UpdateCapabilities> capabilities() = 0;
    /// Whether `release` may be offered here; `unattended` for an automatic check with no
    /// required update.
    virtual QCoro::Task<bool> eligible(Release release, bool unattended) = 0;
    /// Validates a downloaded package for installation; throws UpdateFailure. An empty path:
    /// there is no package file.
    virtual QCoro::Task<void> prepare(Release release, QString packagePath) = 0;
    /// Hands the package to the installer; on the desktop the process ends on success. An
    /// empty path: there is no package file.
    virtual QCoro::Task<void> install(Release release, QString packagePath) = 0;

    /// The adapter of this platform.
    static std::shared_ptr<UpdateAdapter> forPlatform();
};

}  // namespace vantrel
