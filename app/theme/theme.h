#pragma once
// The application theme: bundled fonts, the Basic style restyled to the tokens, asset lookup.
#include <QByteArray>
#include <QString>

class QGuiApplication;

namespace vantrel::theme {

/// Folder of the shipped data files: $VANTREL_ASSETS_DIR, else "assets" beside the executable.
QString assetsDir();

/// Registers every font file in `dir` and makes the mono family reachable under `monoFamily`;
/// each face is registered a second time with a doubled em, under `sansHalfFamily` or
/// `monoHalfFamily`. Returns the number of faces registered; 0 leaves the desktop's sans and
/// monospace in place.
int registerFonts(const QString& dir);

/// A copy of the TrueType/OpenType font `font` with twice its units per em, named `family`
/// `style`; empty when `font` is not a font file it can read. Set at pixel size 2n it draws
/// the original face at size n, so n can lie between whole pixels (Qt rounds pixel sizes).
QByteArray doubleEmFace(const QByteArray& font, const QString& family, const QString& style);

/// Whether the doubled-em copy of the sans (or mono) face is registered and has a glyph for
/// every character of `text`. A character it lacks is drawn by a fallback face at the pixel
/// size asked of the copy, twice its size: such text must use the plain face at whole pixels.
/// Characters that draw nothing (controls, format marks) count as covered. GUI thread only.
bool halfFaceCovers(const QString& text, bool mono);

/// Loads the font engines of every text style (the ordinary face at whole pixels, the
/// doubled-em copy at twice a size between them, both sans and mono), which the first view to
/// draw that style would load otherwise. GUI thread only: the engines are cached per thread.
void prepareTextStyles();

/// Applies the always-dark theme to the process: fonts from the assets, the Basic style,
/// the palette behind text selection and tooltips. Call before the QML engine is created.
void buildVantrelTheme(QGuiApplication& app);

}  // namespace vantrel::theme
