/*
 * Builds the running program's identity from build-time constants, under a fixed package name.
 */
#include "platform/package_info.h"

#include <vantrel/version.h>

namespace vantrel {

PackageInfo PackageInfo::current() {
    const QString version = QString::fromUtf8(build::version);
    return {QStringLiteral("vantrel"), version, QString::fromUtf8(build::buildNumber)};
}

}  // namespace vantrel
