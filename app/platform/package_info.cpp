#include "platform/package_info.h"

#include <vantrel/build_config.h>


namespace vantrel {

PackageInfo PackageInfo::current() {
    const QString version = QString::fromUtf8(build::version);
    return {QStringLiteral("vantrel"), version, QStringLiteral(VANTREL_BUILD_NUMBER)};
}

}  // namespace vantrel
