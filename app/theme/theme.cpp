#include "theme/theme.h"

#include "theme/tokens.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickStyle>

namespace vantrel::theme {

QString assetsDir() {
    const QString fromEnv = qEnvironmentVariable("VANTREL_ASSETS_DIR");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets"));
}

int registerFonts(const QString& dir) {
    int faces = 0;
    QString monoFace;
    const auto files = QDir(dir).entryInfoList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
    for (const auto& file : files) {
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        if (id < 0) continue;
        ++faces;
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            QString squeezed = family;
            squeezed.remove(QLatin1Char(' '));
            if (family != QLatin1String(monoFamily) && squeezed.compare(QLatin1String(monoFamily), Qt::CaseInsensitive) == 0)
                monoFace = family;
        }
    }
    // The files name the face "Geist Mono"; the styles ask for the name without the space.
    if (!monoFace.isEmpty()) QFont::insertSubstitution(QLatin1String(monoFamily), monoFace);
    else QFont::insertSubstitution(QLatin1String(monoFamily), QStringLiteral("monospace"));
    return faces;
}

void buildVantrelTheme(QGuiApplication& app) {
    registerFonts(QDir(assetsDir()).filePath(QStringLiteral("fonts")));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QFont font{QString::fromLatin1(sansFamily)};
    font.setPixelSize(14);
    app.setFont(font);

    const QColor page = QColor::fromRgba(color::pageBackground);
    const QColor text = QColor::fromRgba(color::textPrimary);
    QColor selection = QColor::fromRgba(color::accent);
    selection.setAlphaF(0.35f);

    QPalette p;
    p.setColor(QPalette::Window, page);
    p.setColor(QPalette::Base, QColor::fromRgba(color::inputFill));
    p.setColor(QPalette::AlternateBase, QColor::fromRgba(color::cardSurface));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Button, QColor::fromRgba(color::raisedSurface));
    p.setColor(QPalette::PlaceholderText, QColor::fromRgba(color::textFaint));
    p.setColor(QPalette::Highlight, selection);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Link, QColor::fromRgba(color::accentLight));
    p.setColor(QPalette::ToolTipBase, QColor::fromRgba(color::accent));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Mid, QColor::fromRgba(color::hairline));
    p.setColor(QPalette::Dark, QColor::fromRgba(color::navBackground));
    p.setColor(QPalette::Shadow, QColor::fromRgba(0x99000000));
    app.setPalette(p);
}

}  // namespace vantrel::theme
