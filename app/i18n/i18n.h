#pragma once
// The interface languages. English texts are the keys; the current language's catalog maps
// them to translations. The language is global to the process.
#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel {

/// Values for the placeholders of `trf`, in order: {"n", 3}.
using TrArgs = std::vector<std::pair<QString, QVariant>>;

/// The catalog's translation of `text`, or `text` itself.
QString tr(const QString& text);
/// `tr(text)` with every "{name}" replaced by its value's text form.
QString trf(const QString& text, const TrArgs& values);
/// Translates "head: reason" messages part by part when the catalog has "head: {reason}".
QString trNative(const QString& message);

/// The language state of the process. `changes` is its observable: `codeChanged` fires
/// whenever the current code changes.
class I18n : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)

public:
    /// The one instance.
    static I18n& instance();

    struct Language {
        QString code;
        QLocale locale;
        QString name;  ///< shown in the language picker
    };
    /// The eight supported languages, in picker order.
    static const std::vector<Language>& supported();

    /// The supported code for the first matching locale; "en" when none matches.
    static QString pick(const QList<QLocale>& locales);
    /// Loads a language (none: picked from `preferred`, or the desktop's locales).
    /// True when the language or catalog changed. Never fails.
    static QCoro::Task<bool> load(std::optional<QString> code, std::optional<QList<QLocale>> preferred = std::nullopt);
    /// Same as `load`, without waiting (the catalog is small and read synchronously).
    static bool loadNow(std::optional<QString> code, std::optional<QList<QLocale>> preferred = std::nullopt);
    /// The locale of the current code.
    static QLocale locale();
    QString code() const { return _code; }

    /// Folder holding "<code>.json" catalogs; defaults to the shipped assets.
    static void setCatalogDir(const QString& dir);

Q_SIGNALS:
    void codeChanged(const QString& code);

private:
    I18n() = default;
    friend QString tr(const QString&);
    QString _code = QStringLiteral("en");
};

}  // namespace vantrel
