/*
 * Implements the preferences store twice. One keeps an INI file through QSettings and syncs it on
 * every call, so writes of other instances are seen and file errors surface as StoreError. The
 * other is a plain map for tests. Keys are escaped on the way into QSettings and unescaped when
 * listed.
 */
#include "platform/preferences.h"

#include <QSettings>
#include <map>

namespace vantrel {
namespace {

// QSettings reads "/" and "\" in a key as group separators and folds repeated ones, so a key
// such as a cache key with a path in it would not come back as written. Escape them (and the
// escape character) before they reach QSettings.
QString encodeKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        if (c == u'%') out += QStringLiteral("%25");
        else if (c == u'/') out += QStringLiteral("%2F");
        else if (c == u'\\') out += QStringLiteral("%5C");
        else out += c;
    }
    return out;
}

// Undoes encodeKey, with "%25" replaced last: the key "%2F" is stored as "%252F", and replacing
// "%25" first would turn it into "%2F" and then into "/".
QString decodeKey(const QString& key) {
    QString out = key;
    out.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    out.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    out.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return out;
}

class SettingsPreferences final : public PreferencesStore {
public:
    // An empty name picks the per-user INI location from fixed organisation and application names;
    // any other name is used as the file's path.
    explicit SettingsPreferences(const QString& file)
        : _settings(file.isEmpty() ? new QSettings(QSettings::IniFormat, QSettings::UserScope,
                                                   QStringLiteral("vantrel"), QStringLiteral("preferences"))
                                   : new QSettings(file, QSettings::IniFormat)) {}

    std::optional<QString> get(const QString& key) override {
        _refresh();
        QVariant v = _settings->value(encodeKey(key));
        // An invalid QVariant means the key is absent, while an empty string is still a stored
        // value.
        if (!v.isValid()) return std::nullopt;
        return v.toString();
    }

    void set(const QString& key, const QString& value) override {
        _refresh();
        _settings->setValue(encodeKey(key), value);
        _commit();
    }

    void remove(const QString& key) override {
        _refresh();
        _settings->remove(encodeKey(key));
        _commit();
    }

    QStringList keys() override {
        _refresh();
        QStringList out;
        // Escaped keys hold no group separators, so each key QSettings lists decodes back to the
        // caller's key.
        for (const QString& k : _settings->allKeys()) out << decodeKey(k);
        return out;
    }

private:
    // Picks up writes of other instances and processes, and reports an unreadable file.
    void _refresh() {
        _settings->sync();
        _check();
    }
    void _commit() {
        _settings->sync();
        _check();
    }
    // Runs after every sync, so any get, set, remove or keys call throws StoreError once the file
    // is unreadable or malformed.
    void _check() {
        switch (_settings->status()) {
            case QSettings::NoError: return;
            case QSettings::AccessError:
                throw StoreError("The preferences file cannot be read or written: " +
                                 _settings->fileName().toStdString());
            case QSettings::FormatError:
                throw StoreError("The preferences file is malformed: " + _settings->fileName().toStdString());
        }
    }

    std::unique_ptr<QSettings> _settings;
};

// Keeps values in memory, with no escaping and no errors; keys come back in the map's sorted
// order.
class MemoryPreferences final : public PreferencesStore {
public:
    std::optional<QString> get(const QString& key) override {
        auto it = _values.find(key);
        if (it == _values.end()) return std::nullopt;
        return it->second;
    }
    void set(const QString& key, const QString& value) override { _values[key] = value; }
    void remove(const QString& key) override { _values.erase(key); }
    QStringList keys() override {
        QStringList out;
        for (const auto& [k, v] : _values) out << k;
        return out;
    }

private:
    std::map<QString, QString> _values;
};

}  // namespace

std::shared_ptr<PreferencesStore> desktopPreferences(const QString& file) {
    return std::make_shared<SettingsPreferences>(file);
}

std::shared_ptr<PreferencesStore> memoryPreferences() { return std::make_shared<MemoryPreferences>(); }

}  // namespace vantrel
