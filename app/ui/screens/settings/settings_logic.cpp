/*
 * Implements the settings screen's rules as plain functions over std::string and 64-bit seconds,
 * and exposes them through two QML types. SettingsLogic converts QML's doubles and string lists
 * into those types, calls the functions and converts the results back, so it keeps no state.
 * SettingsActions reads the controller through AppScope for the account row. It writes each change
 * by copying the controller's current settings with one field replaced, through runDetached, so
 * failures are only logged. Bypass rules go through normalizeBypassRule both when added one at a
 * time and when a whole list is stored.
 */
#include "settings_logic.h"

#include "data/format.h"
#include "i18n/i18n.h"
#include "platform/logging.h"
#include "platform/package_info.h"
#include "proxy/bypass.h"
#include "state/app_controller.h"
#include "vantrel_app.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>

namespace vantrel::ui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Each entry is converted to a UTF-8 std::string, and order and duplicates are kept; toQt below is
// the reverse.
std::vector<std::string> toStd(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

QStringList toQt(const std::vector<std::string>& list) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& s : list) out << q(s);
    return out;
}

// QML numbers may be fractional or out of range; a TTL is whole seconds.
std::int64_t wholeSeconds(double value) {
    // Infinities go to the matching bound. NaN fails `value > 0` and so becomes ttlMinimum.
    if (!std::isfinite(value)) return value > 0 ? ttlMaximum : ttlMinimum;
    // Clamping before llround keeps the result inside int64. Halves round away from zero, so 90.5
    // becomes 91 and 90.4 becomes 90. Callers clamp again to the TTL range.
    return static_cast<std::int64_t>(std::llround(std::clamp(value, -1e15, 1e15)));
}

/// Runs a controller operation detached. Messages name the operation and the failure only:
/// the settings and the session are never written out.
QCoro::Task<void> runDetached(std::function<QCoro::Task<void>(AppController&)> start, const char* what) {
    // The controller is read inside the try, so an exception from reading it is logged the same
    // way as one from the operation.
    try {
        auto& controller = AppScope::read<AppController>();
        co_await start(controller);
    } catch (const std::exception& e) {
        qCWarning(lcUi) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcUi) << what << "failed";
    }
}

/// Stores a copy of the controller's current settings with one field changed.
void updateSettings(const char* what, std::function<ProxySettings(const ProxySettings&)> change) {
    // change() runs only when runDetached invokes the lambda, so it is applied to the settings the
    // controller holds at that moment, not at the time of the call.
    runDetached([change = std::move(change)](
                    AppController& controller) { return controller.updateSettings(change(controller.settings())); },
                what);
}

}  // namespace

// ---- Session length ----

std::int64_t clampTtl(std::int64_t seconds) { return std::clamp(seconds, ttlMinimum, ttlMaximum); }

// Direction 0 only clamps, and any negative or positive value is a single step. For example, 45
// with -1 gives 15, clamped to 30; 86390 with +1 gives 86420, clamped to 86400.
std::int64_t steppedTtl(std::int64_t current, int direction) {
    if (direction == 0) return clampTtl(current);
    return clampTtl(current + (direction < 0 ? -ttlStep : ttlStep));
}

const std::vector<std::int64_t>& ttlPresets() {
    // Built once, on the first call.
    static const std::vector<std::int64_t> presets{60, 300, 600, 1800, 3600};
    return presets;
}

int ttlPresetIndex(std::int64_t seconds) {
    const auto& presets = ttlPresets();
    const auto it = std::find(presets.begin(), presets.end(), seconds);
    // The match must be exact: 600 gives 2, while 900 gives -1.
    return it == presets.end() ? -1 : static_cast<int>(it - presets.begin());
}

// An inner width of 280 gives 5 columns; 279.9 gives 3.
int ttlPresetColumns(double innerWidth) { return innerWidth >= 280 ? 5 : 3; }

// ---- Bypass list ----

BypassAddition addBypassRule(const std::vector<std::string>& rules, const std::string& text) {
    // The duplicate check below compares the normalised form, so text that differs only in ways
    // normalisation removes counts as already present.
    const auto rule = normalizeBypassRule(text);
    if (!rule) return {false, false, rules};
    // A valid rule that is already listed returns the input list unchanged, with changed false.
    if (std::find(rules.begin(), rules.end(), *rule) != rules.end()) return {true, false, rules};
    auto next = rules;
    next.push_back(*rule);
    return {true, true, std::move(next)};
}

std::vector<std::string> withoutBypassRule(const std::vector<std::string>& rules, const std::string& rule) {
    std::vector<std::string> next;
    // Comparison is exact and not normalised, and every equal entry is removed, not only the
    // first.
    std::copy_if(rules.begin(), rules.end(), std::back_inserter(next), [&](const auto& r) { return r != rule; });
    return next;
}

std::vector<std::string> sanitizedBypassList(const std::vector<std::string>& rules) {
    std::vector<std::string> out;
    for (const auto& entry : rules) {
        const auto rule = normalizeBypassRule(entry);
        // The first occurrence of a normalised rule wins, and later repeats are dropped.
        if (rule && std::find(out.begin(), out.end(), *rule) == out.end()) out.push_back(*rule);
    }
    return out;
}

// ---- Account ----

QString maskedApiKey(const std::string& key) {
    const QString k = q(key);
    // Four characters at each end: a key of eight or fewer would be shown whole.
    if (k.size() <= 8) return {};
    return k.left(4) + QStringLiteral("••••") + k.right(4);
}

// ---- Languages ----

const std::vector<LanguageRow>& languageRows() {
    // Order follows I18n::supported(). A supported code missing from the flag table gets an empty
    // flag.
    static const std::vector<LanguageRow> rows = [] {
        // Flags follow the languages' main countries; names come from the translations.
        static const std::pair<const char*, const char*> flags[] = {{"en", "us"}, {"es", "es"},   {"zh-Hans", "cn"},
                                                                    {"de", "de"}, {"fr", "fr"},   {"ja", "jp"},
                                                                    {"ko", "kr"}, {"pt-BR", "br"}};
        std::vector<LanguageRow> out;
        for (const auto& language : I18n::supported()) {
            QString flag;
            for (const auto& [code, f] : flags)
                if (language.code == QLatin1String(code)) flag = QLatin1String(f);
            out.push_back({language.code, language.name, flag});
        }
        return out;
    }();
    return rows;
}

QString languageName(const QString& code) {
    for (const auto& row : languageRows())
        if (row.code == code) return row.name;
    return QStringLiteral("English");
}

QString languageValue(const QString& setting, const QString& currentCode) {
    // An empty setting means automatic, and currentCode names the language in effect.
    if (setting.isEmpty())
        return trf(QStringLiteral("Automatic ({language})"), {{QStringLiteral("language"), languageName(currentCode)}});
    return languageName(setting);
}

QString deviceLanguage() {
    QList<QLocale> locales;
    // The system's UI languages are passed in their order of preference for I18n::pick to choose
    // from.
    for (const QString& name : QLocale::system().uiLanguages()) locales << QLocale(name);
    return I18n::pick(locales);
}

QString installedVersionText() {
    const PackageInfo package = PackageInfo::current();
    return trf(QStringLiteral("Version {version} ({build})"),
               {{QStringLiteral("version"), package.version}, {QStringLiteral("build"), package.buildNumber}});
}

// ---- SettingsLogic ----

int SettingsLogic::clampTtl(double seconds) const { return static_cast<int>(ui::clampTtl(wholeSeconds(seconds))); }

int SettingsLogic::stepTtl(double current, int direction) const {
    return static_cast<int>(steppedTtl(wholeSeconds(current), direction));
}

QVariantList SettingsLogic::ttlPresets() const {
    QVariantList out;
    for (const auto seconds : ui::ttlPresets())
        out << QVariantMap{{QStringLiteral("seconds"), static_cast<int>(seconds)},
                           {QStringLiteral("label"), formatDuration(seconds)}};
    return out;
}

int SettingsLogic::presetIndex(double seconds) const {
    // Fractional or non-finite values never match a preset. 299.6 gives -1 instead of being
    // rounded to the 300 preset.
    if (!std::isfinite(seconds) || seconds != std::floor(seconds)) return -1;
    return ttlPresetIndex(wholeSeconds(seconds));
}

QString SettingsLogic::normalizeRule(const QString& text) const {
    const auto rule = normalizeBypassRule(text.toStdString());
    return rule ? q(*rule) : QString();
}

QVariantMap SettingsLogic::addRule(const QStringList& rules, const QString& text) const {
    const auto result = addBypassRule(toStd(rules), text.toStdString());
    return {{QStringLiteral("valid"), result.valid},
            {QStringLiteral("changed"), result.changed},
            {QStringLiteral("rules"), toQt(result.rules)}};
}

QStringList SettingsLogic::removeRule(const QStringList& rules, const QString& rule) const {
    return toQt(withoutBypassRule(toStd(rules), rule.toStdString()));
}

QStringList SettingsLogic::sanitize(const QStringList& rules) const { return toQt(sanitizedBypassList(toStd(rules))); }

QString SettingsLogic::maskKey(const QString& key) const { return maskedApiKey(key.toStdString()); }

QVariantList SettingsLogic::languages() const {
    QVariantList out;
    for (const auto& row : languageRows())
        out << QVariantMap{
            {QStringLiteral("code"), row.code}, {QStringLiteral("name"), row.name}, {QStringLiteral("flag"), row.flag}};
    return out;
}

// ---- SettingsActions ----

SettingsActions::SettingsActions(QObject* parent) : QObject(parent) {
    // Either a new controller or a new revision may change the session, so both signals refresh
    // the account texts.
    AppScope* scope = AppScope::instance();
    connect(scope, &AppScope::controllerChanged, this, &SettingsActions::_refreshAccount);
    connect(scope, &AppScope::revisionChanged, this, &SettingsActions::_refreshAccount);
    _refreshAccount();
}

void SettingsActions::_refreshAccount() {
    QString title = vantrel::tr(QStringLiteral("API key"));
    QString masked;
    if (auto* controller = qobject_cast<AppController*>(AppScope::instance()->controller())) {
        if (const auto& session = controller->session()) {
            // An empty e-mail keeps the translated "API key" title.
            if (!session->user.email.empty()) title = q(session->user.email);
            masked = maskedApiKey(session->apiKey);
        }
    }
    // The signal is emitted only when a text actually changes, so revisions that leave the account
    // alone do not notify QML.
    if (title == _accountTitle && masked == _maskedKey) return;
    _accountTitle = title;
    _maskedKey = masked;
    Q_EMIT accountChanged();
}

void SettingsActions::setSessionMode(const QString& mode) {
    SessionMode value;
    if (mode == QLatin1String("sticky")) value = SessionMode::sticky;
    else if (mode == QLatin1String("rotating")) value = SessionMode::rotating;
    else return;
    updateSettings("storing the session mode",
                   [value](const ProxySettings& s) { return s.copyWith({.sessionMode = value}); });
}

void SettingsActions::setTtl(double seconds) {
    // Rounding and clamping happen before capture, so 10.2 is stored as 30.
    const std::int64_t value = ui::clampTtl(wholeSeconds(seconds));
    updateSettings("storing the session length",
                   [value](const ProxySettings& s) { return s.copyWith({.ttlSeconds = value}); });
}

void SettingsActions::setStrict(bool strict) {
    updateSettings("storing strict location",
                   [strict](const ProxySettings& s) { return s.copyWith({.strict = strict}); });
}

void SettingsActions::setAutoConnect(bool autoConnect) {
    updateSettings("storing connect on launch",
                   [autoConnect](const ProxySettings& s) { return s.copyWith({.autoConnect = autoConnect}); });
}

void SettingsActions::setBypassList(const QStringList& rules) {
    // The list is sanitised once, here, and the lambda stores exactly that list.
    auto list = sanitizedBypassList(toStd(rules));
    updateSettings("storing the bypass list",
                   [list = std::move(list)](const ProxySettings& s) { return s.copyWith({.bypassList = list}); });
}

void SettingsActions::setLanguage(const QString& code) {
    OptText value;
    // An empty code leaves the optional unset, which is what the controller receives for
    // automatic.
    if (!code.isEmpty()) value = code.toStdString();
    // The zero timer's context is the application object and the lambda captures only the value.
    // The change therefore still runs if this SettingsActions is destroyed by the view rebuild.
    QTimer::singleShot(0, QCoreApplication::instance(), [value] {
        runDetached([value](AppController& controller) { return controller.setLanguage(value); },
                    "changing the language");
    });
}

}  // namespace vantrel::ui
