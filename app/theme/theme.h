#pragma once
// The application theme: bundled fonts, the Basic style restyled to the tokens, asset lookup.
#include <QString>

class QGuiApplication;

namespace vantrel::theme {

/// Folder of the shipped data files: $VANTREL_ASSETS_DIR, else "assets" beside the executable.
QString assetsDir();

/// Registers every font file in `dir` and makes the mono family reachable under `monoFamily`.
/// Returns the number of faces registered; 0 leaves the desktop's sans and monospace in place.
int registerFonts(const QString& dir);

/// Applies the always-dark theme to the process: fonts from the assets, the Basic style,
/// the palette behind text selection and tooltips. Call before the QML engine is created.
void buildVantrelTheme(QGuiApplication& app);

}  // namespace vantrel::theme
