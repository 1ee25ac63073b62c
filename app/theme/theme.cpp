#include "theme/theme.h"

#include "theme/tokens.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickStyle>
#include <QRawFont>
#include <array>
#include <iterator>
#include <utility>

namespace vantrel::theme {

QString assetsDir() {
    const QString fromEnv = qEnvironmentVariable("VANTREL_ASSETS_DIR");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets"));
}

namespace {

quint16 get16(const QByteArray& b, qsizetype at) {
    return static_cast<quint16>((static_cast<quint8>(b[at]) << 8) | static_cast<quint8>(b[at + 1]));
}
quint32 get32(const QByteArray& b, qsizetype at) { return (quint32{get16(b, at)} << 16) | get16(b, at + 2); }
void put16(QByteArray& b, qsizetype at, quint16 v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v);
}
void put32(QByteArray& b, qsizetype at, quint32 v) {
    put16(b, at, static_cast<quint16>(v >> 16));
    put16(b, at + 2, static_cast<quint16>(v));
}
// Sum of big-endian 32-bit words; the table is padded with zeros to a whole word.
quint32 checksum(const QByteArray& b, qsizetype at, qsizetype length) {
    quint32 sum = 0;
    for (qsizetype i = 0; i < length; i += 4) {
        quint32 word = 0;
        for (qsizetype k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < length ? static_cast<quint8>(b[at + i + k]) : 0u);
        sum += word;
    }
    return sum;
}

// A 'name' table with the family, style, full and PostScript names (Windows, Unicode, en-US).
QByteArray nameTable(const QString& family, const QString& style) {
    QString postscript = family + QLatin1Char('-') + style;
    postscript.remove(QLatin1Char(' '));
    const std::pair<quint16, QString> names[] = {
        {1, family}, {2, style}, {4, family + QLatin1Char(' ') + style}, {6, postscript}};
    const quint16 count = std::size(names);
    QByteArray table(6 + 12 * count, '\0');
    QByteArray strings;
    put16(table, 2, count);
    put16(table, 4, static_cast<quint16>(table.size()));
    for (quint16 i = 0; i < count; ++i) {
        QByteArray utf16;
        for (const QChar c : names[i].second)
            utf16.append(static_cast<char>(c.unicode() >> 8)).append(static_cast<char>(c.unicode()));
        const qsizetype at = 6 + 12 * i;
        put16(table, at, 3);          // Windows
        put16(table, at + 2, 1);      // Unicode BMP
        put16(table, at + 4, 0x409);  // en-US
        put16(table, at + 6, names[i].first);
        put16(table, at + 8, static_cast<quint16>(utf16.size()));
        put16(table, at + 10, static_cast<quint16>(strings.size()));
        strings += utf16;
    }
    return table + strings;
}

}  // namespace

QByteArray doubleEmFace(const QByteArray& font, const QString& family, const QString& style) {
    if (font.size() < 12) return {};
    const quint16 tables = get16(font, 4);
    if (font.size() < 12 + 16 * qsizetype{tables}) return {};
    qsizetype head = -1, name = -1;  // offsets of the table records
    for (quint16 i = 0; i < tables; ++i) {
        const qsizetype record = 12 + 16 * i;
        const quint32 tag = get32(font, record);
        if (tag == 0x68656164) head = record;       // 'head'
        else if (tag == 0x6E616D65) name = record;  // 'name'
    }
    if (head < 0 || name < 0) return {};
    const qsizetype headAt = get32(font, head + 8);
    const qsizetype headLength = get32(font, head + 12);
    if (headLength < 54 || headAt + headLength > font.size()) return {};
    const quint16 unitsPerEm = get16(font, headAt + 18);
    if (unitsPerEm < 16 || unitsPerEm > 8192) return {};

    // The new names go at the end; the old table stays in place, unreferenced. The copy is
    // sized once: the font database keeps it for the life of the process, slack included.
    const QByteArray names = nameTable(family, style);
    auto padded = [](qsizetype size) { return size + (4 - size % 4) % 4; };
    QByteArray out;
    out.reserve(padded(font.size()) + padded(names.size()));
    out.append(font);
    out.append(QByteArray((4 - out.size() % 4) % 4, '\0'));
    // Glyphs, advances and vertical metrics are all in font units: doubling the em halves them.
    put16(out, headAt + 18, static_cast<quint16>(unitsPerEm * 2));
    put32(out, headAt + 8, 0);  // checkSumAdjustment, recomputed below

    const qsizetype namesAt = out.size();
    out += names;
    out.append(QByteArray((4 - out.size() % 4) % 4, '\0'));
    put32(out, name + 4, checksum(out, namesAt, names.size()));
    put32(out, name + 8, static_cast<quint32>(namesAt));
    put32(out, name + 12, static_cast<quint32>(names.size()));
    put32(out, head + 4, checksum(out, headAt, headLength));
    put32(out, headAt + 8, 0xB1B0AFBA - checksum(out, 0, out.size()));
    return out;
}

namespace {

// Which characters of the basic multilingual plane a registered face can draw, learnt one
// character at a time and remembered: the check runs for every text shown, and most texts
// only repeat characters already seen.
class Coverage {
public:
    explicit Coverage(const char* family) : _family(QLatin1String(family)) {}

    bool covers(const QString& text) {
        if (!_looked) {
            _looked = true;
            // The face itself, not the font with its fallbacks (which can draw nearly anything).
            if (QFontDatabase::hasFamily(_family)) _face = QRawFont::fromFont(QFont(_family));
        }
        if (!_face.isValid()) return false;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            // Beyond the basic plane (emoji and the like): no glyphs in the bundled faces.
            if (c.isSurrogate()) return false;
            const quint64 bit = quint64{1} << (u % 64);
            auto& known = _known[u / 64];
            auto& covered = _covered[u / 64];
            if (!(known & bit)) {
                known |= bit;
                const auto category = c.category();
                if (category == QChar::Other_Control || category == QChar::Other_Format ||
                    category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
                    _face.supportsCharacter(c))
                    covered |= bit;
            }
            if (!(covered & bit)) return false;
        }
        return true;
    }

private:
    QString _family;
    bool _looked = false;
    QRawFont _face;
    std::array<quint64, 1024> _known{};
    std::array<quint64, 1024> _covered{};
};

}  // namespace

bool halfFaceCovers(const QString& text, bool mono) {
    static Coverage sans{sansHalfFamily};
    static Coverage monospaced{monoHalfFamily};
    return (mono ? monospaced : sans).covers(text);
}

int registerFonts(const QString& dir) {
    int faces = 0;
    QString monoFace;
    const auto files =
        QDir(dir).entryInfoList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
    for (const auto& file : files) {
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        if (id < 0) continue;
        ++faces;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        bool mono = false;
        for (const QString& family : families) {
            QString squeezed = family;
            squeezed.remove(QLatin1Char(' '));
            if (squeezed.compare(QLatin1String(monoFamily), Qt::CaseInsensitive) == 0) {
                mono = true;
                if (family != QLatin1String(monoFamily)) monoFace = family;
            }
        }
        // The style from the file name ("Geist-SemiBold.ttf"); the weight comes from the file.
        const QString style = file.completeBaseName().section(QLatin1Char('-'), -1);
        QFile source(file.absoluteFilePath());
        if (!source.open(QIODevice::ReadOnly)) continue;
        const QByteArray half =
            doubleEmFace(source.readAll(), QLatin1String(mono ? monoHalfFamily : sansHalfFamily), style);
        if (!half.isEmpty()) QFontDatabase::addApplicationFontFromData(half);
    }
    // The files name the face "Geist Mono"; the styles ask for the name without the space.
    if (!monoFace.isEmpty()) QFont::insertSubstitution(QLatin1String(monoFamily), monoFace);
    else QFont::insertSubstitution(QLatin1String(monoFamily), QStringLiteral("monospace"));
    return faces;
}

void prepareTextStyles() {
    // The metrics load the engine of the common script, shaping that of the Latin one.
    const auto load = [](const QFont& font) {
        const QFontMetricsF metrics(font);
        metrics.height();
        metrics.horizontalAdvance(QStringLiteral("Ag"));
    };
    for (int i = 0; i < textStyleCount; ++i) {
        const TextStyle style = textStyleAt(i);
        const int doubled = qRound(2 * style.size);
        for (const bool mono : {false, true}) {
            // As VtText sets it (Theme.applyFont): the application font with family, size, weight.
            QFont font = QGuiApplication::font();
            font.setWeight(QFont::Weight(style.weight));
            font.setFamily(QLatin1String(mono ? monoFamily : sansFamily));
            font.setPixelSize(qRound(style.size));
            load(font);
            if (doubled % 2 == 1) {
                font.setFamily(QLatin1String(mono ? monoHalfFamily : sansHalfFamily));
                font.setPixelSize(doubled);
                load(font);
            }
        }
    }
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
