#include "platform/app_dirs.h"

#include "platform/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace vantrel {

QString assetsDir() {
    const QString env = qEnvironmentVariable("VANTREL_ASSETS_DIR");
    if (!env.isEmpty()) return QDir::cleanPath(env);
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets"));
}

QString assetPath(const QString& relative) { return QDir(assetsDir()).filePath(relative); }

QString appSupportDir() {
    // Fixed names rather than the application object's, so that tests and tools see the
    // same folder as the program.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) throw StoreError("No per-user data directory is available.");
    const QString dir = QDir(base).filePath(QStringLiteral("vantrel"));
    if (!QDir().mkpath(dir))
        throw StoreError("The application support directory cannot be created: " + dir.toStdString());
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

}  // namespace vantrel
