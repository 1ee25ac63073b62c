#pragma once
#include "installation.h"
#include "package.h"

#include <string>

namespace vantrel::updater {

/// Replaces the installed AppImage with the one in the verified package and starts it.
/// Returns once the new program has been started; throws otherwise, having left the installed
/// AppImage in place or restored it.
void installPackage(const InstallationContext& ctx, const VerifiedPackage& package, const std::string& displayVersion);

/// Starts `program` without arguments and without APPIMAGE, APPDIR and ARGV0, not waiting for it.
void startDetached(const std::filesystem::path& program);

}  // namespace vantrel::updater
