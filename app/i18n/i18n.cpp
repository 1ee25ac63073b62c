/*
 * Keeps one process-wide catalog that maps English texts to their translations, read from
 * "<code>.json" files. loadNow picks a supported code, reads its file, replaces the catalog whole
 * and emits codeChanged on the singleton. tr, trf and trNative look texts up in whatever catalog
 * is current at the time of the call.
 */
#include "i18n/i18n.h"

#include "platform/app_dirs.h"

#include <QFile>
#include <QHash>
#include <nlohmann/json.hpp>

namespace vantrel {
namespace {

QHash<QString, QString>& catalog() {
    static QHash<QString, QString> instance;
    return instance;
}

// An empty value means the shipped assetPath("i18n") folder.
QString& catalogDir() {
    static QString dir;
    return dir;
}

// The returned pointer stays valid because supported() returns a static vector.
const I18n::Language* findLanguage(const QString& code) {
    for (const auto& l : I18n::supported())
        if (l.code == code) return &l;
    return nullptr;
}

// Only a supported code ever names a file, so a stored or passed-in code cannot point the
// read anywhere else. Any failure gives an empty catalog (English texts).
QHash<QString, QString> readCatalog(const QString& code) {
    // English has no file: its texts are the keys themselves.
    if (code == u"en" || !findLanguage(code)) return {};
    const QString dir = catalogDir().isEmpty() ? assetPath(QStringLiteral("i18n")) : catalogDir();
    QFile file(dir + u'/' + code + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // Parsing is done with exceptions turned off, so malformed JSON gives a discarded value here
    // instead of throwing.
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    QHash<QString, QString> out;
    out.reserve(static_cast<qsizetype>(json.size()));
    for (const auto& [key, value] : json.items()) {
        // A single non-string value rejects the whole file, not just that one entry.
        if (!value.is_string()) return {};
        out.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return out;
}

QString textOf(const QVariant& value) {
    // Whole doubles print without a fraction ("3", not "3.0").
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // Printing with 15 significant digits in 'g' form turns 3.0 into "3" and 0.1 into "0.1".
        return QString::number(d, 'g', 15);
    }
    return value.toString();
}

}  // namespace

QString tr(const QString& text) { return catalog().value(text, text); }

QString trf(const QString& text, const TrArgs& values) {
    QString out = tr(text);
    // The translated template is filled in, so catalog keys and values carry the "{name}"
    // placeholders. Each name replaces every one of its occurrences.
    for (const auto& [name, value] : values) out.replace(u'{' + name + u'}', textOf(value));
    return out;
}

// For "Connection failed: timeout" with no whole-message entry, the template "Connection failed:
// {reason}" is tried and "timeout" is translated on its own. The split is made at the first ": "
// and the rest is handled recursively. A message that begins with ": " is not split.
QString trNative(const QString& message) {
    if (catalog().contains(message)) return tr(message);
    const qsizetype at = message.indexOf(QStringLiteral(": "));
    if (at > 0) {
        const QString templ = message.left(at) + QStringLiteral(": {reason}");
        if (catalog().contains(templ)) return trf(templ, {{QStringLiteral("reason"), trNative(message.mid(at + 2))}});
    }
    return tr(message);
}

I18n& I18n::instance() {
    static I18n* self = new I18n;  // lives as long as the process; QML holds it too
    return *self;
}

const std::vector<I18n::Language>& I18n::supported() {
    static const std::vector<Language> languages = {
        {QStringLiteral("en"), QLocale(QLocale::English), QStringLiteral("English")},
        {QStringLiteral("es"), QLocale(QLocale::Spanish), QStringLiteral("Español")},
        {QStringLiteral("zh-Hans"), QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory),
         QStringLiteral("简体中文")},
        {QStringLiteral("de"), QLocale(QLocale::German), QStringLiteral("Deutsch")},
        {QStringLiteral("fr"), QLocale(QLocale::French), QStringLiteral("Français")},
        {QStringLiteral("ja"), QLocale(QLocale::Japanese), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QLocale(QLocale::Korean), QStringLiteral("한국어")},
        {QStringLiteral("pt-BR"), QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("Português (Brasil)")},
    };
    return languages;
}

// Only the language part counts, not the territory. Any Chinese locale maps to zh-Hans and any
// Portuguese one to pt-BR. Locales are tried in the order given.
QString I18n::pick(const QList<QLocale>& locales) {
    for (const QLocale& locale : locales) {
        const QString lang = QLocale::languageToCode(locale.language());
        if (lang == u"zh") return QStringLiteral("zh-Hans");
        if (lang == u"pt") return QStringLiteral("pt-BR");
        if (findLanguage(lang)) return lang;
    }
    return QStringLiteral("en");
}

namespace {

QList<QLocale> desktopLocales() {
    QList<QLocale> out;
    for (const QString& name : QLocale::system().uiLanguages()) out << QLocale(name);
    return out;
}

}  // namespace

bool I18n::loadNow(std::optional<QString> code, std::optional<QList<QLocale>> preferred) {
    // An explicit code wins over preferred locales, and those win over the desktop's own. An
    // unsupported code falls back to "en".
    QString chosen = code ? *code : pick(preferred ? *preferred : desktopLocales());
    if (!findLanguage(chosen)) chosen = QStringLiteral("en");
    I18n& self = instance();
    // A non-English code whose catalog is empty, for example after a failed read, is read again
    // instead of being skipped.
    if (chosen == self._code && (chosen == u"en" || !catalog().isEmpty())) return false;
    catalog() = readCatalog(chosen);
    // Reading the same code again returns true but emits no signal.
    const bool changed = self._code != chosen;
    self._code = chosen;
    if (changed) Q_EMIT self.codeChanged(chosen);
    return true;
}

QCoro::Task<bool> I18n::load(std::optional<QString> code, std::optional<QList<QLocale>> preferred) {
    co_return loadNow(std::move(code), std::move(preferred));
}

QLocale I18n::locale() {
    const Language* l = findLanguage(instance()._code);
    return l ? l->locale : QLocale(QLocale::English);
}

// The folder is only used from the next catalog read; the catalog already loaded stays as it is.
void I18n::setCatalogDir(const QString& dir) { catalogDir() = dir; }

}  // namespace vantrel
