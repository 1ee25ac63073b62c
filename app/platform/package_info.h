#pragma once
// The installed package's identity, from the build settings.
#include <QString>

namespace vantrel {

/// Name, version and build number of the running program.
struct PackageInfo {
    QString name;         ///< "vantrel"
    QString version;      ///< e.g. "1.0.0"
    QString buildNumber;  ///< the build setting VANTREL_BUILD_NUMBER

    static PackageInfo current();
};

}  // namespace vantrel
