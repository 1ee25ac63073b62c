#pragma once
// The installed package's identity, from VERSION through the build.
#include <QString>

namespace vantrel {

/// Name, version and build number of the running program.
struct PackageInfo {
    QString name;         ///< "vantrel"
    QString version;      ///< e.g. "1.0.0"
    QString buildNumber;  ///< from VERSION, e.g. "1"

    static PackageInfo current();
};

}  // namespace vantrel
