#pragma once
// Where the program finds its shipped data and keeps its per-user files.
#include <QString>

namespace vantrel {

/// The shipped data files ("assets/..."): $VANTREL_ASSETS_DIR when set, else "assets" beside
/// the executable (the build stages them there).
QString assetsDir();
/// A file below the assets folder, e.g. assetPath("geo/catalog.json").
QString assetPath(const QString& relative);
/// The per-user application support directory (created on first use, mode 0700).
/// Throws StoreError (preferences.h) when it cannot be created.
QString appSupportDir();

}  // namespace vantrel
