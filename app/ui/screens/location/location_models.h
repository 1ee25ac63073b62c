#pragma once
// The location pickers' state for QML: a keyed loader for lists from the service, the link to
// the controller's saved and recent targets, the residential picker's draft and levels, and
// the rows of a list as a view model.
#include "data/models.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace vantrel {
class AppController;
}

namespace vantrel::ui {

/// A value loaded for a key: loads when first complete, and again only when the key changes
/// (compared by equality); a result overtaken by a newer key is dropped. `data` is the loaded
/// value, undefined before it arrives and after a failure; `loading` is true until the current
/// load has finished either way.
class AsyncValue : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariant key READ key WRITE setKey NOTIFY keyChanged)
    /// The load, for QML: "countries" (any key), "searchGeo" (key: the query), "regions"
    /// (key: country code), "cities" (key: country code, or code "/" region slug), "ispIps"
    /// (key: membership id). Lists of maps (see location_logic.h).
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QVariant data READ data NOTIFY dataChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    /// Loads started so far.
    Q_PROPERTY(int loadCount READ loadCount NOTIFY loadingChanged)

public:
    using Load = std::function<QCoro::Task<QVariant>(QVariant key)>;

    explicit AsyncValue(QObject* parent = nullptr);
    ~AsyncValue() override;

    /// A load of the owner's own (C++ owners); replaces `source`.
    void setLoad(Load load) { _load = std::move(load); }

    QVariant key() const { return _key; }
    void setKey(const QVariant& key);
    QString source() const { return _source; }
    void setSource(const QString& source);
    QVariant data() const { return _data; }
    bool loading() const { return _loading; }
    int loadCount() const { return _loadCount; }

    void classBegin() override { _complete = false; }
    void componentComplete() override;

    /// The named load of `source` for `key`.
    static QCoro::Task<QVariant> loadSource(QString source, QVariant key);

Q_SIGNALS:
    void keyChanged();
    void sourceChanged();
    void dataChanged();
    void loadingChanged();
    /// The current load finished (also after a failure).
    void settled();

private:
    void _start();

    QVariant _key;
    QString _source;
    QVariant _data;
    bool _loading = false;
    bool _complete = true;
    bool _started = false;
    int _loadCount = 0;
    int _generation = 0;
    Load _load;
};

/// A membership's saved target and the recent targets as the controller has them, and saving a
/// new target. Without a published controller (previews, tests) `saved` and `recent` are
/// whatever was assigned and every save fails.
class TargetSaver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString membershipId READ membershipId WRITE setMembershipId NOTIFY membershipIdChanged)
    /// The stored target fitted to the plan: {kind: "none"} when none is stored, a residential
    /// target map with kind "residential", or an ISP address map with kind "isp".
    Q_PROPERTY(QVariantMap saved READ saved WRITE setSaved NOTIFY savedChanged)
    /// Residential target maps, most recent first.
    Q_PROPERTY(QVariantList recent READ recent WRITE setRecent NOTIFY recentChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit TargetSaver(QObject* parent = nullptr);
    ~TargetSaver() override;

    QString membershipId() const { return _membershipId; }
    void setMembershipId(const QString& id);
    QVariantMap saved() const { return _saved; }
    void setSaved(const QVariantMap& saved);
    QVariantList recent() const { return _recent; }
    void setRecent(const QVariantList& recent);
    bool busy() const { return _busy; }

    /// Saves a residential target map.
    Q_INVOKABLE void saveResidential(const QVariantMap& target);
    /// Saves an ISP address map.
    Q_INVOKABLE void saveIsp(const QVariantMap& ip);
    /// Saves a target (C++ owners). Ignored while a save is running.
    void save(TargetPtr target);

    /// The saved target (null when none is stored).
    TargetPtr savedTarget() const;

Q_SIGNALS:
    void membershipIdChanged();
    void savedChanged();
    void recentChanged();
    void busyChanged();
    /// The target was saved; `title` describes it.
    void stored(const QString& title, const QVariantMap& target);
    /// The save failed; the message is fit to show.
    void failed(const QString& message);

private:
    void _refresh();
    void _setBusy(bool busy);

    QString _membershipId;
    QVariantMap _saved{{QStringLiteral("kind"), QStringLiteral("none")}};
    QVariantList _recent;
    bool _busy = false;
    int _generation = 0;
    QPointer<AppController> _controller;
    QMetaObject::Connection _changes;
};

/// The residential picker: the draft being composed, the level shown (countries, a country, a
/// region), tabs, the search field and its debounced query, and the rows of the current list.
///
/// A row map has `type` and `key`, and by type: "note" {text}; "random", "recent", "any",
/// "country", "hit", "place", "carrier" {title, subtitle, selected, chevron, countryCode, icon,
/// pill, pillIcon}; "label" {text, count (-1: unknown)}; "skeleton" {index}; "tabs" {tabs:
/// [{value, label, count}], value}; "intro" and "none" {text}; "empty" {title, message}.
class ResidentialPickerModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString membershipId READ membershipId WRITE setMembershipId NOTIFY membershipIdChanged)
    /// "full", "country" or "nonGeo".
    Q_PROPERTY(QString pool READ pool WRITE setPool NOTIFY poolChanged)
    Q_PROPERTY(vantrel::ui::TargetSaver* saver READ saver CONSTANT)
    /// Only countries can be chosen (a country or non-geo pool).
    Q_PROPERTY(bool countryOnly READ countryOnly NOTIFY poolChanged)
    /// "countries", "country" or "region".
    Q_PROPERTY(QString level READ level NOTIFY stateChanged)
    /// The last level change went deeper.
    Q_PROPERTY(bool forward READ forward NOTIFY stateChanged)
    /// Names the list shown: a new key is a new list.
    Q_PROPERTY(QString listKey READ listKey NOTIFY listKeyChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString searchHint READ searchHint NOTIFY stateChanged)
    Q_PROPERTY(QString fieldText READ fieldText NOTIFY stateChanged)
    Q_PROPERTY(QString query READ query NOTIFY stateChanged)
    /// "regions", "cities" or "isp".
    Q_PROPERTY(QString countryTab READ countryTab NOTIFY stateChanged)
    Q_PROPERTY(QString regionTab READ regionTab NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap draft READ draft NOTIFY draftChanged)
    /// Selection bar chips: {kind, label, countryCode}.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY draftChanged)
    /// The draft is the membership's saved target.
    Q_PROPERTY(bool draftIsSaved READ draftIsSaved NOTIFY draftChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY rowsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit ResidentialPickerModel(QObject* parent = nullptr);
    ~ResidentialPickerModel() override;

    enum class Level { countries, country, region };

    QString membershipId() const { return _saver->membershipId(); }
    void setMembershipId(const QString& id);
    QString pool() const { return _pool; }
    void setPool(const QString& pool);
    TargetSaver* saver() const { return _saver; }
    bool countryOnly() const;
    QString level() const;
    bool forward() const { return _forward; }
    QString listKey() const { return _listKey; }
    QString title() const;
    QString searchHint() const;
    QString fieldText() const { return _fieldText; }
    QString query() const { return _query; }
    QString countryTab() const { return _countryTab; }
    QString regionTab() const { return _regionTab; }
    QVariantMap draft() const;
    QVariantList chips() const;
    bool draftIsSaved() const;
    QVariantList rows() const { return _rows; }
    bool loading() const { return _list->loading(); }
    bool busy() const { return _saver->busy(); }

    void classBegin() override { _complete = false; }
    void componentComplete() override;

    /// The search field changed: the lists below the countries level filter at once; the
    /// countries level searches 180 ms after the last change.
    Q_INVOKABLE void setFieldText(const QString& text);
    /// One level up; at the countries level `backRequested` is emitted.
    Q_INVOKABLE void up();
    /// A tap on row `index` of `rows`.
    Q_INVOKABLE void activate(int index);
    /// Shows another tab of the current level.
    Q_INVOKABLE void setTab(const QString& tab);
    /// A chip's "Remove": "country", "region", "city" or "carrier".
    Q_INVOKABLE void removeChip(const QString& kind);
    /// The selection bar's button: saves the draft.
    Q_INVOKABLE void applyDraft();

    /// Time from the last edit to the countries search.
    static constexpr int debounceMs = 180;

Q_SIGNALS:
    void membershipIdChanged();
    void poolChanged();
    void stateChanged();
    void listKeyChanged();
    void draftChanged();
    void rowsChanged();
    void busyChanged();
    void backRequested();
    /// A target was saved; `title` describes it.
    void applied(const QString& title);
    /// A save failed; the picker and its draft stay as they were.
    void applyFailed(const QString& message);

private:
    void _start();
    void _go(Level level, std::optional<GeoCountry> country, std::optional<GeoRegion> region, bool forward);
    void _setDraft(ResidentialTargetPtr target);
    void _setPlace(const GeoCountry& country, const std::optional<GeoRegion>& region = {},
                   const std::optional<GeoCity>& city = {});
    void _apply(ResidentialTargetPtr target);
    void _updateKey();
    void _rebuild();
    QVariantList _countriesRows() const;
    QVariantList _searchRows() const;
    QVariantList _countryRows() const;
    QVariantList _regionRows() const;
    QVariantList _carrierRows(const GeoCountry& country, const std::optional<GeoRegion>& region,
                              const std::optional<GeoCity>& city) const;
    bool _draftIn(const GeoCountry& country) const;
    bool _draftIn(const GeoCountry& country, const GeoRegion& region) const;

    TargetSaver* _saver;
    QString _pool = QStringLiteral("full");
    bool _complete = true;
    bool _started = false;
    ResidentialTargetPtr _draft;
    ResidentialTargetPtr _pending;  // the target being saved
    Level _level = Level::countries;
    std::optional<GeoCountry> _country;
    std::optional<GeoRegion> _region;
    QString _countryTab = QStringLiteral("regions");
    QString _regionTab = QStringLiteral("cities");
    QString _fieldText;
    QString _query;
    bool _forward = true;
    QString _listKey;
    QTimer _debounce;
    AsyncValue* _list;
    QVariantList _rows;
};

/// A list's row maps as a view model; each row is the delegate's `modelData`. New rows with the
/// same `key`s in the same order change only the rows that differ, in place, so the view keeps
/// its delegates and its scroll position (a choice marks its row where the user is); other new
/// rows replace the list.
///
/// With `picker` set, the rows follow that picker's rows straight from C++ (a list of hundreds
/// of rows is not turned into script objects and back on every change); unset, the rows stay.
class KeyedRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(vantrel::ui::ResidentialPickerModel* picker READ picker WRITE setPicker NOTIFY pickerChanged)

public:
    explicit KeyedRows(QObject* parent = nullptr);

    QVariantList rows() const { return _rows; }
    void setRows(const QVariantList& rows);
    ResidentialPickerModel* picker() const { return _picker; }
    void setPicker(ResidentialPickerModel* picker);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void rowsChanged();
    void pickerChanged();

private:
    QVariantList _rows;
    QPointer<ResidentialPickerModel> _picker;
    QMetaObject::Connection _following;
};

}  // namespace vantrel::ui
