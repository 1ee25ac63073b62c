#pragma once
// The settings screen's decisions: the session length's bounds, steps and presets, the bypass
// list editor's rules, the masked API key and the language rows. `SettingsLogic` gives them to
// QML; `SettingsActions` applies a change through the application controller.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::ui {

// ---- Session length ----

inline constexpr std::int64_t ttlMinimum = 30;
inline constexpr std::int64_t ttlMaximum = 86400;
inline constexpr std::int64_t ttlStep = 30;

/// The value limited to ttlMinimum … ttlMaximum.
std::int64_t clampTtl(std::int64_t seconds);
/// The value after a "−" (direction < 0) or "+" (direction > 0) press, clamped.
std::int64_t steppedTtl(std::int64_t current, int direction);
/// 60, 300, 600, 1800 and 3600 seconds.
const std::vector<std::int64_t>& ttlPresets();
/// The index of the preset equal to the value, or -1.
int ttlPresetIndex(std::int64_t seconds);
/// Presets per row: five on a card whose inner width is at least 280, else three.
int ttlPresetColumns(double innerWidth);

// ---- Bypass list ----

struct BypassAddition {
    bool valid = false;              ///< the text was a rule
    bool changed = false;            ///< the rule was new and `rules` has it appended
    std::vector<std::string> rules;  ///< the list to store (unchanged when nothing was added)
};
/// The typed text as a rule appended to the list: refused when it is no rule, the list kept
/// when the rule is already in it.
BypassAddition addBypassRule(const std::vector<std::string>& rules, const std::string& text);
/// The list without every entry equal to the rule.
std::vector<std::string> withoutBypassRule(const std::vector<std::string>& rules, const std::string& rule);
/// Every entry normalised, those that are no rule and repeats dropped, order kept: what may
/// be stored, whoever built the list.
std::vector<std::string> sanitizedBypassList(const std::vector<std::string>& rules);

// ---- Account ----

/// The key as the account row shows it: its first four characters, four bullets and its last
/// four. Empty for no key, and for a key so short that the shown characters would be all of
/// it (eight characters or fewer).
QString maskedApiKey(const std::string& key);

// ---- Languages ----

struct LanguageRow {
    QString code;
    QString name;  ///< the language's own name
    QString flag;  ///< flag code
};
/// The eight languages in picker order.
const std::vector<LanguageRow>& languageRows();
/// The own name of a code; "English" for a code that is not offered.
QString languageName(const QString& code);
/// The "App language" row's value: for the automatic setting (empty code) "Automatic (…)" with
/// the language in effect, else the own name of the chosen code.
QString languageValue(const QString& setting, const QString& currentCode);
/// The code the desktop's own languages pick.
QString deviceLanguage();

/// "Version {version} ({build})" of the installed package.
QString installedVersionText();

/// The functions above for QML (numbers as QML gives them; rules as text lists).
class SettingsLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE int clampTtl(double seconds) const;
    Q_INVOKABLE int stepTtl(double current, int direction) const;
    /// [{seconds, label}] with the label written by formatDuration.
    Q_INVOKABLE QVariantList ttlPresets() const;
    Q_INVOKABLE int presetIndex(double seconds) const;
    Q_INVOKABLE int presetColumns(double innerWidth) const { return ui::ttlPresetColumns(innerWidth); }

    /// The cleaned rule, or "" when the text is no rule.
    Q_INVOKABLE QString normalizeRule(const QString& text) const;
    /// {valid, changed, rules}: see addBypassRule.
    Q_INVOKABLE QVariantMap addRule(const QStringList& rules, const QString& text) const;
    Q_INVOKABLE QStringList removeRule(const QStringList& rules, const QString& rule) const;
    Q_INVOKABLE QStringList sanitize(const QStringList& rules) const;

    Q_INVOKABLE QString maskKey(const QString& key) const;

    /// [{code, name, flag}]
    Q_INVOKABLE QVariantList languages() const;
    Q_INVOKABLE QString languageName(const QString& code) const { return ui::languageName(code); }
    Q_INVOKABLE QString languageValue(const QString& setting, const QString& currentCode) const {
        return ui::languageValue(setting, currentCode);
    }
    /// The own name of the language the desktop's languages pick.
    Q_INVOKABLE QString deviceLanguageName() const { return ui::languageName(deviceLanguage()); }
    Q_INVOKABLE QString installedVersion() const { return installedVersionText(); }
};

/// Applies one change of the settings at once: each operation builds a copy of the
/// controller's current settings with one field changed and hands it to `updateSettings`,
/// detached (failures are logged; the controller's state tells the rest). Also the account
/// row's texts, which come from the session without the key ever reaching QML.
class SettingsActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The signed-in user's e-mail address, or "API key" without a session.
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY accountChanged)
    /// The masked key (see maskedApiKey); empty without a session.
    Q_PROPERTY(QString maskedKey READ maskedKey NOTIFY accountChanged)

public:
    explicit SettingsActions(QObject* parent = nullptr);

    QString accountTitle() const { return _accountTitle; }
    QString maskedKey() const { return _maskedKey; }

    /// "sticky" or "rotating"; anything else is ignored.
    Q_INVOKABLE void setSessionMode(const QString& mode);
    /// Stored clamped.
    Q_INVOKABLE void setTtl(double seconds);
    Q_INVOKABLE void setStrict(bool strict);
    Q_INVOKABLE void setAutoConnect(bool autoConnect);
    /// Stored sanitised.
    Q_INVOKABLE void setBypassList(const QStringList& rules);
    /// A language code, or "" for automatic. Runs after the current event has been handled,
    /// since the language change rebuilds the views that called it.
    Q_INVOKABLE void setLanguage(const QString& code);

Q_SIGNALS:
    void accountChanged();

private:
    void _refreshAccount();

    QString _accountTitle;
    QString _maskedKey;
};

}  // namespace vantrel::ui
