/*
 * Backs the location picker screen with models for the UI layer, each holding its state as variant
 * maps and lists. The picker keeps a browse level (countries, one country, one region), a search
 * text and a draft residential target. Each change of level or debounced query becomes a string
 * key that the owned AsyncValue loads. Its settled signal makes the picker rebuild its row maps,
 * and KeyedRows turns those rows into list-model change signals. TargetSaver mirrors the
 * controller's saved and recent targets for one membership and writes new targets. The picker
 * applies the draft only after the saver reports the write as stored.
 */
#include "ui/screens/location/location_models.h"

#include "data/api.h"
#include "data/format.h"
#include "data/geo_catalog.h"
#include "i18n/i18n.h"
#include "platform/logging.h"
#include "state/app_controller.h"
#include "ui/screens/location/location_logic.h"
#include "vantrel_app.h"

#include <array>
#include <utility>

namespace vantrel::ui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& text) { return text.toStdString(); }

// Yields null when nothing is published or when the published controller is not an AppController,
// since qobject_cast returns null in both cases.
AppController* publishedController() { return qobject_cast<AppController*>(AppScope::instance()->controller()); }

// The geo lists are the catalog's: the service client answers them from it without a request.
// Without a published controller (previews, tests) the catalog answers directly.
std::shared_ptr<VantrelApi> currentApi() {
    AppController* controller = publishedController();
    return controller ? controller->api() : nullptr;
}

// Each of these loaders goes through the client when a controller is published. Otherwise it
// awaits GeoCatalog::load() and answers from the catalog, so the result has the same element type
// on either path.
QCoro::Task<std::vector<GeoCountry>> loadCountries() {
    if (auto api = currentApi()) {
        auto result = co_await api->countries();
        co_return result;
    }
    const GeoCatalogPtr catalog = co_await GeoCatalog::load();
    std::vector<GeoCountry> result = catalog->countries();
    co_return result;
}

QCoro::Task<std::vector<GeoRegion>> loadRegions(std::string code) {
    if (auto api = currentApi()) {
        auto result = co_await api->regions(code);
        co_return result;
    }
    const GeoCatalogPtr catalog = co_await GeoCatalog::load();
    std::vector<GeoRegion> result = catalog->regions(code);
    co_return result;
}

// A null region asks for the cities of the whole country. That is how the country level lists
// every city in one load.
QCoro::Task<std::vector<GeoCity>> loadCities(std::string code, OptText region) {
    if (auto api = currentApi()) {
        auto result = co_await api->cities(code, region);
        co_return result;
    }
    const GeoCatalogPtr catalog = co_await GeoCatalog::load();
    std::vector<GeoCity> result = catalog->cities(code, region);
    co_return result;
}

QCoro::Task<std::vector<GeoSearchResult>> loadSearch(std::string query) {
    if (auto api = currentApi()) {
        auto result = co_await api->searchGeo(query);
        co_return result;
    }
    const GeoCatalogPtr catalog = co_await GeoCatalog::load();
    std::vector<GeoSearchResult> result = catalog->search(query);
    co_return result;
}

// Applies toMap to each item in order and returns a list of the same length. An empty vector gives
// an empty list.
template <typename T, typename F>
QVariantList mapped(const std::vector<T>& items, F toMap) {
    QVariantList out;
    out.reserve(static_cast<qsizetype>(items.size()));
    for (const auto& item : items) out.append(toMap(item));
    return out;
}

/// "code" or "code/slug" into its parts.
std::pair<std::string, OptText> placeKey(const QString& key) {
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash < 0) return {s(key), std::nullopt};
    return {s(key.left(slash)), s(key.mid(slash + 1))};
}

// Writes type and key after the caller's fields, so those two always override any same-named
// entries passed in.
QVariantMap row(const QString& type, const QString& key, QVariantMap fields = {}) {
    fields[QStringLiteral("type")] = type;
    fields[QStringLiteral("key")] = key;
    return fields;
}

// Placeholder rows get keys from the prefix and the index. Three rows with prefix "popular:" get
// "popular:0", "popular:1" and "popular:2", which stay distinct from the real rows' keys.
void skeletons(QVariantList& rows, int count, const QString& prefix) {
    for (int i = 0; i < count; ++i)
        rows.append(row(QStringLiteral("skeleton"), prefix + QString::number(i), {{QStringLiteral("index"), i}}));
}

QVariantMap tab(const char* value, const QString& label, int count) {
    return {{QStringLiteral("value"), QLatin1String(value)},
            {QStringLiteral("label"), label},
            {QStringLiteral("count"), count}};
}

// A variant that is not a list converts to an empty list, so invalid or still-loading data yields
// an empty vector, not an error.
template <typename T>
std::vector<T> fromList(const QVariant& list, T (*fromMap)(const QVariantMap&)) {
    std::vector<T> out;
    for (const QVariant& v : list.toList()) out.push_back(fromMap(v.toMap()));
    return out;
}

/// Both lists have the same row keys in the same order.
bool sameKeys(const QVariantList& a, const QVariantList& b) {
    // Compares only the "key" entries. Rows whose other fields changed still count as the same,
    // and KeyedRows relies on that to choose between a reset and in-place updates.
    if (a.size() != b.size()) return false;
    const QString key = QStringLiteral("key");
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i).toMap().value(key) != b.at(i).toMap().value(key)) return false;
    return true;
}

// Popular rows follow this order, not the catalog's order. A code that is missing from the loaded
// list is simply skipped.
constexpr std::array<const char*, 5> popularCodes{"us", "gb", "de", "fr", "ca"};
// The first 18 rows, indexes 0 to 17, get animate set to true in _rebuild.
constexpr int animatedRows = 18;

}  // namespace

// ---- AsyncValue ----

AsyncValue::AsyncValue(QObject* parent) : QObject(parent) {}

// Dropping the generation drops a load still running when the value goes away.
AsyncValue::~AsyncValue() { ++_generation; }

// Once a load has started, an equal key does nothing. Before componentComplete the key is only
// stored, and componentComplete starts the first load. After completion, any differing key, or the
// first key, starts a new load.
void AsyncValue::setKey(const QVariant& key) {
    if (_started && key == _key) return;
    const bool changed = key != _key;
    _key = key;
    if (changed) Q_EMIT keyChanged();
    if (_complete) _start();
}

// Changing the source does not reload. The default loader captures _source when _start runs, so
// the new source applies from the next key change onward.
void AsyncValue::setSource(const QString& source) {
    if (source == _source) return;
    _source = source;
    Q_EMIT sourceChanged();
}

void AsyncValue::componentComplete() {
    _complete = true;
    if (!_started && _key.isValid()) _start();
}

// The key is read as a string for every source. The "cities" source expects "code" or "code/slug"
// and splits it with placeKey. An unknown source throws, and the runner in _start catches it as a
// failed load.
QCoro::Task<QVariant> AsyncValue::loadSource(QString source, QVariant key) {
    const QString k = key.toString();
    if (source == QLatin1String("countries")) {
        const auto list = co_await loadCountries();
        QVariant result = mapped(list, countryMap);
        co_return result;
    }
    if (source == QLatin1String("searchGeo")) {
        const auto list = co_await loadSearch(s(k));
        QVariant result = mapped(list, hitMap);
        co_return result;
    }
    if (source == QLatin1String("regions")) {
        const auto list = co_await loadRegions(s(k));
        QVariant result = mapped(list, regionMap);
        co_return result;
    }
    if (source == QLatin1String("cities")) {
        const auto place = placeKey(k);
        const auto list = co_await loadCities(place.first, place.second);
        QVariant result = mapped(list, cityMap);
        co_return result;
    }
    if (source == QLatin1String("ispIps")) {
        auto& controller = AppScope::read<AppController>();
        const auto list = co_await controller.api()->ispIps(s(k));
        QVariant result = mapped(list, ipMap);
        co_return result;
    }
    throw std::invalid_argument("Unknown list source: " + s(source));
}

// Each start bumps _generation. A load that finishes after a newer start, or after destruction,
// sees a different number and discards its result. So only the latest key's data is ever
// published.
void AsyncValue::_start() {
    _started = true;
    const int generation = ++_generation;
    ++_loadCount;
    // Data is cleared to an invalid variant for the whole load, and views treat an invalid value
    // as not loaded yet. dataChanged fires only if something was actually cleared.
    const bool hadData = _data.isValid();
    _data = QVariant();
    _loading = true;
    if (hadData) Q_EMIT dataChanged();
    Q_EMIT loadingChanged();

    // A loader set with setLoad takes precedence over the source dispatch.
    Load load = _load ? _load : Load([source = _source](QVariant key) { return loadSource(source, std::move(key)); });
    // The coroutine takes its inputs as parameters, not captures, so its frame keeps its own
    // copies after the temporary lambda is gone. The QPointer turns to null if the AsyncValue is
    // destroyed while the load is awaiting.
    [](QPointer<AsyncValue> self, int generation, Load load, QVariant key) -> QCoro::Task<void> {
        QVariant value;
        bool ok = false;
        try {
            value = co_await load(std::move(key));
            ok = true;
        } catch (const std::exception& e) {
            qCWarning(lcUi) << "list load failed:" << e.what();
        } catch (...) {
            qCWarning(lcUi) << "list load failed";
        }
        if (!self || self->_generation != generation) co_return;
        // A failed load settles with invalid data and loading false, so consumers see "not
        // loading, nothing loaded". settled fires on success and on failure alike.
        self->_data = ok ? value : QVariant();
        self->_loading = false;
        Q_EMIT self->dataChanged();
        Q_EMIT self->loadingChanged();
        Q_EMIT self->settled();
    }(this, generation, std::move(load), _key);
}

// ---- TargetSaver ----

TargetSaver::TargetSaver(QObject* parent) : QObject(parent) {
    // Without a published controller the saver never refreshes, and saved stays at its initial
    // value.
    _controller = publishedController();
    // Every controller change re-reads the saved and recent targets, including changes that this
    // saver's own save causes.
    if (_controller) _changes = connect(_controller, &AppController::changed, this, &TargetSaver::_refresh);
}

TargetSaver::~TargetSaver() { ++_generation; }

void TargetSaver::setMembershipId(const QString& id) {
    if (id == _membershipId) return;
    _membershipId = id;
    Q_EMIT membershipIdChanged();
    _refresh();
}

void TargetSaver::setSaved(const QVariantMap& saved) {
    if (saved == _saved) return;
    _saved = saved;
    Q_EMIT savedChanged();
}

void TargetSaver::setRecent(const QVariantList& recent) {
    if (recent == _recent) return;
    _recent = recent;
    Q_EMIT recentChanged();
}

// The saved map carries a "kind" of "none", "residential" or "isp" next to the target's own
// fields. savedTarget reads that tag to rebuild the right target type. A target of any other type
// is reported as "none".
void TargetSaver::_refresh() {
    if (!_controller) return;
    const TargetPtr target = _controller->targetFor(s(_membershipId));
    QVariantMap saved{{QStringLiteral("kind"), QStringLiteral("none")}};
    if (auto r = std::dynamic_pointer_cast<const ResidentialTarget>(target)) {
        saved = targetMap(*r);
        saved[QStringLiteral("kind")] = QStringLiteral("residential");
    } else if (auto i = std::dynamic_pointer_cast<const IspTarget>(target)) {
        saved = ipMap(i->ip);
        saved[QStringLiteral("kind")] = QStringLiteral("isp");
    }
    setSaved(saved);
    QVariantList recent;
    // Null entries in the recent list are dropped rather than mapped.
    for (const auto& t : _controller->recentTargets())
        if (t) recent.append(targetMap(*t));
    setRecent(recent);
}

// This is the reverse of _refresh. An unknown or missing kind gives null, so callers must handle
// the no-target case.
TargetPtr TargetSaver::savedTarget() const {
    const QString kind = _saved.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("residential")) return targetFromMap(_saved);
    if (kind == QLatin1String("isp")) return std::make_shared<const IspTarget>(ipFromMap(_saved));
    return nullptr;
}

void TargetSaver::_setBusy(bool busy) {
    if (busy == _busy) return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void TargetSaver::saveResidential(const QVariantMap& target) { save(targetFromMap(target)); }

void TargetSaver::saveIsp(const QVariantMap& ip) { save(std::make_shared<const IspTarget>(ipFromMap(ip))); }

// A second save while one is in flight is dropped, not queued, and so is a null target. The
// generation makes a result that arrives after destruction, or after a newer save, do nothing.
void TargetSaver::save(TargetPtr target) {
    if (_busy || !target) return;
    _setBusy(true);
    const int generation = ++_generation;
    [](QPointer<TargetSaver> self, int generation, std::string id, TargetPtr target) -> QCoro::Task<void> {
        bool ok = false;
        try {
            auto& controller = AppScope::read<AppController>();
            // The membership id is copied as a std::string when save is called, so the write goes
            // to the id current at that moment even if it changes mid-flight.
            co_await controller.setTarget(id, target);
            ok = true;
        } catch (const std::exception& e) {
            qCWarning(lcUi) << "saving the location failed:" << e.what();
        } catch (...) {
            qCWarning(lcUi) << "saving the location failed";
        }
        if (!self || self->_generation != generation) co_return;
        self->_setBusy(false);
        if (!ok) {
            Q_EMIT self->failed(vantrel::tr(QStringLiteral("Could not save this location. Try again.")));
            co_return;
        }
        QVariantMap map;
        if (auto r = std::dynamic_pointer_cast<const ResidentialTarget>(target)) map = targetMap(*r);
        else if (auto i = std::dynamic_pointer_cast<const IspTarget>(target)) map = ipMap(i->ip);
        // stored carries the describeTarget title and the target as a map (residential fields or
        // the IP map). Listeners can show a confirmation and adopt the stored value.
        Q_EMIT self->stored(describeTarget(target).title, map);
    }(this, generation, s(_membershipId), std::move(target));
}

// ---- ResidentialPickerModel ----

ResidentialPickerModel::ResidentialPickerModel(QObject* parent)
    : QObject(parent), _saver(new TargetSaver(this)), _draft(ResidentialTarget::random()), _list(new AsyncValue(this)) {
    // Typing restarts this single-shot timer, so only text that rests for debounceMs becomes
    // _query. Trimming means "  paris " and "paris" count as the same query and do not trigger a
    // reload.
    _debounce.setSingleShot(true);
    _debounce.setInterval(debounceMs);
    connect(&_debounce, &QTimer::timeout, this, [this] {
        const QString query = _fieldText.trimmed();
        if (query == _query) return;
        _query = query;
        Q_EMIT stateChanged();
        _updateKey();
    });
    // Keys come from _updateKey: "countries", "search:<query>", "country:<code>" and
    // "region:<code>/<slug>". The mid offsets skip the prefix: "search:" and "region:" are 7
    // characters, "country:" is 8.
    _list->setLoad([](QVariant key) -> QCoro::Task<QVariant> {
        const QString k = key.toString();
        if (k == QLatin1String("countries")) {
            const auto list = co_await loadCountries();
            QVariant result = mapped(list, countryMap);
            co_return result;
        }
        if (k.startsWith(QLatin1String("search:"))) {
            const auto list = co_await loadSearch(s(k.mid(7)));
            QVariant result = mapped(list, hitMap);
            co_return result;
        }
        if (k.startsWith(QLatin1String("country:"))) {
            const std::string code = s(k.mid(8));
            const auto regions = co_await loadRegions(code);
            // Regions and cities are loaded one after the other. The result is a map with both
            // lists, which _countryRows and activate read back by the "regions" and "cities"
            // names.
            const auto cities = co_await loadCities(code, std::nullopt);
            QVariant result = QVariantMap{{QStringLiteral("regions"), mapped(regions, regionMap)},
                                          {QStringLiteral("cities"), mapped(cities, cityMap)}};
            co_return result;
        }
        const auto place = placeKey(k.mid(7));  // "region:code/slug"
        const auto list = co_await loadCities(place.first, place.second);
        QVariant result = mapped(list, cityMap);
        co_return result;
    });
    // Rows are rebuilt only when a load settles, not when it starts. _updateKey is followed by
    // _rebuild at every call site, and that call shows the cleared, loading state.
    connect(_list, &AsyncValue::settled, this, &ResidentialPickerModel::_rebuild);
    connect(_saver, &TargetSaver::savedChanged, this, [this] { Q_EMIT draftChanged(); });
    connect(_saver, &TargetSaver::recentChanged, this, [this] {
        if (_level == Level::countries) _rebuild();
    });
    connect(_saver, &TargetSaver::busyChanged, this, &ResidentialPickerModel::busyChanged);
    // Only a save started by _apply leaves a pending target, and that target becomes the draft. A
    // stored signal without one is ignored.
    connect(_saver, &TargetSaver::stored, this, [this](const QString& title) {
        if (!_pending) return;
        auto target = std::move(_pending);
        _pending = nullptr;
        _setDraft(std::move(target));
        Q_EMIT applied(title);
    });
    connect(_saver, &TargetSaver::failed, this, [this](const QString& message) {
        _pending = nullptr;
        Q_EMIT applyFailed(message);
    });
    // Titles, hints and row text are all translated when read, so a language change re-emits them
    // and rebuilds the rows.
    connect(&I18n::instance(), &I18n::codeChanged, this, [this] {
        Q_EMIT stateChanged();
        Q_EMIT draftChanged();
        _rebuild();
    });
}

ResidentialPickerModel::~ResidentialPickerModel() = default;

void ResidentialPickerModel::setMembershipId(const QString& id) {
    if (id == _saver->membershipId()) return;
    _saver->setMembershipId(id);
    Q_EMIT membershipIdChanged();
}

// Before _start the pool is only stored. The first rebuild in _start reads it.
void ResidentialPickerModel::setPool(const QString& pool) {
    if (pool == _pool) return;
    _pool = pool;
    Q_EMIT poolChanged();
    if (_started) _rebuild();
}

void ResidentialPickerModel::componentComplete() {
    _complete = true;
    _start();
}

// Any pool other than the full one limits picking to whole countries. That hides drilling into
// regions, cities and ISPs, and filters search hits to countries.
bool ResidentialPickerModel::countryOnly() const { return poolFromName(_pool) != ResidentialPool::full; }

QString ResidentialPickerModel::level() const {
    switch (_level) {
        case Level::countries: return QStringLiteral("countries");
        case Level::country: return QStringLiteral("country");
        case Level::region: return QStringLiteral("region");
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

QString ResidentialPickerModel::title() const {
    if (_level == Level::region && _region) return q(_region->name);
    // Country names go through translation and region names do not, the same as in searchHint and
    // the row titles.
    if (_level == Level::country && _country) return vantrel::tr(q(_country->name));
    return vantrel::tr(QStringLiteral("Choose location"));
}

QString ResidentialPickerModel::searchHint() const {
    if (_level == Level::region && _region)
        return vantrel::trf(QStringLiteral("Search in {place}"), {{QStringLiteral("place"), q(_region->name)}});
    if (_level == Level::country && _country)
        return vantrel::trf(QStringLiteral("Search in {place}"),
                            {{QStringLiteral("place"), vantrel::tr(q(_country->name))}});
    return countryOnly() ? vantrel::tr(QStringLiteral("Search countries"))
                         : vantrel::tr(QStringLiteral("Search country, state, city or ISP"));
}

QVariantMap ResidentialPickerModel::draft() const { return targetMap(*_draft); }

QVariantList ResidentialPickerModel::chips() const { return selectionChips(*_draft); }

bool ResidentialPickerModel::draftIsSaved() const { return sameTarget(_draft, _saver->savedTarget()); }

// Runs once. The draft starts from the saved residential target, or a random one if there is none.
// Outside country-only pools the picker opens at that target's country or region. A saved ISP
// choice opens both tab sets on the ISP tab.
void ResidentialPickerModel::_start() {
    if (_started) return;
    _started = true;
    auto saved = std::dynamic_pointer_cast<const ResidentialTarget>(_saver->savedTarget());
    _draft = saved ? saved : ResidentialTarget::random();
    if (!countryOnly() && _draft->country) {
        _country = _draft->country;
        _region = _draft->region;
        _level = _region ? Level::region : Level::country;
    }
    if (_draft->asn) {
        _countryTab = QStringLiteral("isp");
        _regionTab = QStringLiteral("isp");
    }
    Q_EMIT stateChanged();
    Q_EMIT draftChanged();
    _updateKey();
    _rebuild();
}

// At the countries level the rows depend on the debounced query, so they wait for the timer. At
// deeper levels the text filters the already loaded lists, so the rows are rebuilt on every
// keystroke.
void ResidentialPickerModel::setFieldText(const QString& text) {
    if (text == _fieldText) return;
    _fieldText = text;
    Q_EMIT stateChanged();
    _debounce.start();
    if (_level != Level::countries) _rebuild();
}

// A null country keeps the current one, while region is always replaced, so going up from a region
// clears it. The search is reset and the timer stopped, so text typed for the old list does not
// carry over.
void ResidentialPickerModel::_go(Level level, std::optional<GeoCountry> country, std::optional<GeoRegion> region,
                                 bool forward) {
    _forward = forward;
    _level = level;
    if (country) _country = std::move(country);
    _region = std::move(region);
    _fieldText.clear();
    _query.clear();
    _debounce.stop();
    Q_EMIT stateChanged();
    _updateKey();
    _rebuild();
}

// At the top level, up is not handled here but passed on as backRequested.
void ResidentialPickerModel::up() {
    switch (_level) {
        case Level::region: _go(Level::country, std::nullopt, std::nullopt, false); break;
        case Level::country: _go(Level::countries, std::nullopt, std::nullopt, false); break;
        case Level::countries: Q_EMIT backRequested(); break;
    }
}

// The tab belongs to the current level: region level uses _regionTab, country level uses
// _countryTab. At the countries level there are no tabs and the call is ignored.
void ResidentialPickerModel::setTab(const QString& tab) {
    QString& current = _level == Level::region ? _regionTab : _countryTab;
    if (_level == Level::countries || current == tab) return;
    current = tab;
    Q_EMIT stateChanged();
    _rebuild();
}

// Any kind other than region, city or carrier is treated as country.
void ResidentialPickerModel::removeChip(const QString& kind) {
    const ChipKind chip = kind == QLatin1String("region")    ? ChipKind::region
                          : kind == QLatin1String("city")    ? ChipKind::city
                          : kind == QLatin1String("carrier") ? ChipKind::carrier
                                                             : ChipKind::country;
    _setDraft(withoutChip(*_draft, chip));
}

void ResidentialPickerModel::applyDraft() { _apply(_draft); }

void ResidentialPickerModel::_setDraft(ResidentialTargetPtr target) {
    _draft = std::move(target);
    Q_EMIT draftChanged();
    _rebuild();
}

void ResidentialPickerModel::_setPlace(const GeoCountry& country, const std::optional<GeoRegion>& region,
                                       const std::optional<GeoCity>& city) {
    const auto catalog = GeoCatalog::instance();
    _setDraft(placeTarget(catalog.get(), *_draft, country, region, city));
}

// _pending is set before save, so the stored or failed handler finds it even if that signal is
// emitted before save returns. When the saver is busy the target is dropped, and nothing is
// pending.
void ResidentialPickerModel::_apply(ResidentialTargetPtr target) {
    if (_saver->busy() || !target) return;
    _pending = target;
    _saver->save(std::move(target));
}

bool ResidentialPickerModel::_draftIn(const GeoCountry& country) const {
    // Countries match by code and regions by slug, never by name.
    return _draft->country && _draft->country->code == country.code;
}

bool ResidentialPickerModel::_draftIn(const GeoCountry& country, const GeoRegion& region) const {
    return _draftIn(country) && _draft->region && _draft->region->slug == region.slug;
}

// With country "de" the key is "country:de". With country "us" and a region slug "texas" it is
// "region:us/texas". A missing country or region leaves that part empty instead of skipping the
// key.
void ResidentialPickerModel::_updateKey() {
    QString key;
    switch (_level) {
        case Level::countries:
            key = _query.isEmpty() ? QStringLiteral("countries") : QStringLiteral("search:") + _query;
            break;
        case Level::country: key = QStringLiteral("country:") + (_country ? q(_country->code) : QString()); break;
        case Level::region:
            key = QStringLiteral("region:") + (_country ? q(_country->code) : QString()) + QLatin1Char('/') +
                  (_region ? q(_region->slug) : QString());
            break;
    }
    if (key == _listKey) return;
    // The view keeps the rows it shows for the leaving list before they are replaced.
    _listKey = key;
    Q_EMIT listKeyChanged();
    _list->setKey(key);
}

// Does nothing before _start, so early setters cannot build rows from default state.
void ResidentialPickerModel::_rebuild() {
    if (!_started) return;
    QVariantList rows;
    switch (_level) {
        case Level::countries: rows = _query.isEmpty() ? _countriesRows() : _searchRows(); break;
        case Level::country: rows = _countryRows(); break;
        case Level::region: rows = _regionRows(); break;
    }
    // Rows past the first few appear without an entrance.
    for (int i = 0; i < rows.size(); ++i) {
        QVariantMap r = rows[i].toMap();
        r[QStringLiteral("animate")] = i < animatedRows;
        rows[i] = r;
    }
    _rows = std::move(rows);
    Q_EMIT rowsChanged();
}

// The order is: an optional pool note, "Random location", the recent section if any, "Popular",
// then "All countries". While the country list is still loading, the popular and all sections show
// 3 and 6 skeleton rows.
QVariantList ResidentialPickerModel::_countriesRows() const {
    QVariantList rows;
    const ResidentialPool pool = poolFromName(_pool);
    if (auto note = poolLimitNote(pool))
        rows.append(row(QStringLiteral("note"), QStringLiteral("note"), {{QStringLiteral("text"), *note}}));
    rows.append(row(QStringLiteral("random"), QStringLiteral("random"),
                    {{QStringLiteral("title"), vantrel::tr(QStringLiteral("Random location"))},
                     {QStringLiteral("subtitle"), vantrel::tr(QStringLiteral("Best available IP, anywhere"))},
                     {QStringLiteral("selected"), !_draft->country},
                     {QStringLiteral("leading"), QStringLiteral("flag")},
                     {QStringLiteral("countryCode"), QString()}}));

    std::vector<ResidentialTargetPtr> recent;
    for (const QVariant& v : _saver->recent()) recent.push_back(targetFromMap(v.toMap()));
    // The draft targets in the saver's recent list are passed through recentRows with the pool,
    // and only what it returns is shown.
    const auto recentShown = recentRows(recent, pool);
    if (!recentShown.empty()) {
        rows.append(
            row(QStringLiteral("label"), QStringLiteral("label:recent"),
                {{QStringLiteral("text"), vantrel::tr(QStringLiteral("Recent"))}, {QStringLiteral("count"), -1}}));
        int i = 0;
        for (const auto& target : recentShown) {
            const auto d = describeTarget(target);
            rows.append(row(QStringLiteral("recent"), QStringLiteral("recent:%1").arg(i++),
                            {{QStringLiteral("title"), d.title},
                             {QStringLiteral("subtitle"), d.subtitle},
                             {QStringLiteral("leading"), QStringLiteral("flag")},
                             {QStringLiteral("countryCode"), target->country ? q(target->country->code) : QString()},
                             {QStringLiteral("trailingIcon"), QStringLiteral("history")},
                             {QStringLiteral("target"), targetMap(*target)}}));
        }
    }

    const bool loaded = _list->data().isValid();
    const auto countries = fromList<GeoCountry>(_list->data(), countryFromMap);
    // The same country can appear under Popular and under All. The "popular:" and "all:" key
    // prefixes keep the two rows apart for KeyedRows.
    auto countryRow = [&](const GeoCountry& c, const QString& key) {
        return row(QStringLiteral("country"), key,
                   {{QStringLiteral("title"), vantrel::tr(q(c.name))},
                    {QStringLiteral("selected"), _draft->country && _draft->country->code == c.code},
                    {QStringLiteral("leading"), QStringLiteral("flag")},
                    {QStringLiteral("countryCode"), q(c.code)},
                    {QStringLiteral("trailingIcon"), countryOnly() ? QString() : QStringLiteral("chevronRight")},
                    {QStringLiteral("country"), countryMap(c)}});
    };

    rows.append(row(QStringLiteral("label"), QStringLiteral("label:popular"),
                    {{QStringLiteral("text"), vantrel::tr(QStringLiteral("Popular"))}, {QStringLiteral("count"), -1}}));
    if (_list->loading() && !loaded) {
        skeletons(rows, 3, QStringLiteral("popular:"));
    } else {
        for (const char* code : popularCodes)
            for (const auto& c : countries)
                if (c.code == code) rows.append(countryRow(c, QStringLiteral("popular:") + q(c.code)));
    }
    rows.append(row(QStringLiteral("label"), QStringLiteral("label:all"),
                    {{QStringLiteral("text"), vantrel::tr(QStringLiteral("All countries"))},
                     {QStringLiteral("count"), loaded ? static_cast<int>(countries.size()) : -1}}));
    if (_list->loading() && !loaded) {
        skeletons(rows, 6, QStringLiteral("all:"));
    } else {
        for (const auto& c : countries) rows.append(countryRow(c, QStringLiteral("all:") + q(c.code)));
    }
    return rows;
}

QVariantList ResidentialPickerModel::_searchRows() const {
    QVariantList rows;
    std::vector<GeoSearchResult> hits;
    for (const QVariant& v : _list->data().toList()) {
        GeoSearchResult hit = hitFromMap(v.toMap());
        // Country-only pools drop every non-country hit before the empty check, so a query that
        // matched only cities shows "No matches".
        if (countryOnly() && hit.kind != GeoHitKind::country) continue;
        hits.push_back(std::move(hit));
    }
    // Data is invalid while a search loads, so hits is empty then and skeletons show instead of
    // "No matches".
    if (_list->loading() && hits.empty()) {
        skeletons(rows, 4, QStringLiteral("hit:"));
        return rows;
    }
    if (hits.empty()) {
        rows.append(
            row(QStringLiteral("empty"), QStringLiteral("empty"),
                {{QStringLiteral("title"), vantrel::tr(QStringLiteral("No matches"))},
                 {QStringLiteral("message"),
                  vantrel::trf(QStringLiteral("Nothing found for “{query}”. Try a country, state, city or ISP."),
                               {{QStringLiteral("query"), _query}})}}));
        return rows;
    }
    int i = 0;
    for (const auto& hit : hits) {
        QVariantMap r = hitView(hit);
        r[QStringLiteral("leading")] = QStringLiteral("flag");
        r[QStringLiteral("pillIcon")] = r.value(QStringLiteral("icon"));
        r[QStringLiteral("selected")] = false;
        // Each hit carries its target as a map, and activate applies that map directly without
        // drilling down.
        r[QStringLiteral("target")] = targetMap(*hitToTarget(hit));
        rows.append(row(QStringLiteral("hit"), QStringLiteral("hit:%1").arg(i++), r));
    }
    return rows;
}

QVariantList ResidentialPickerModel::_countryRows() const {
    QVariantList rows;
    if (!_country) return rows;
    const GeoCountry& c = *_country;
    // Local filtering uses the raw field text at once, unlike the countries level, which waits for
    // the debounced query.
    const QString filter = listFilter(_fieldText);
    const bool in = _draftIn(c);
    rows.append(row(QStringLiteral("any"), QStringLiteral("any"),
                    {{QStringLiteral("title"), vantrel::trf(QStringLiteral("Any location in {country}"),
                                                            {{QStringLiteral("country"), vantrel::tr(q(c.name))}})},
                     {QStringLiteral("subtitle"), vantrel::tr(QStringLiteral("Country-level targeting"))},
                     {QStringLiteral("selected"), in && !_draft->region && !_draft->city},
                     {QStringLiteral("leading"), QStringLiteral("flag")},
                     {QStringLiteral("countryCode"), q(c.code)}}));

    const QVariantMap data = _list->data().toMap();
    const bool loaded = _list->data().isValid();
    const auto regions = fromList<GeoRegion>(data.value(QStringLiteral("regions")), regionFromMap);
    const auto cities = fromList<GeoCity>(data.value(QStringLiteral("cities")), cityFromMap);
    rows.append(
        row(QStringLiteral("tabs"), QStringLiteral("tabs"),
            {{QStringLiteral("value"), _countryTab},
             {QStringLiteral("tabs"),
              QVariantList{tab("regions", vantrel::tr(QStringLiteral("States")), loaded ? int(regions.size()) : -1),
                           tab("cities", vantrel::tr(QStringLiteral("Cities")), loaded ? int(cities.size()) : -1),
                           tab("isp", vantrel::tr(QStringLiteral("ISP")), -1)}}}));
    // Skeletons replace every tab's content during a load, including the ISP tab, whose rows come
    // from the catalog and not from this load.
    if (_list->loading()) {
        skeletons(rows, 5, QStringLiteral("skeleton:"));
        return rows;
    }
    if (_countryTab == QLatin1String("regions")) {
        int shown = 0;
        for (const auto& r : regions) {
            if (!nameMatches(q(r.name), filter)) continue;
            ++shown;
            // The draft's city name is shown under its own region row.
            const bool here = in && _draft->region && _draft->region->slug == r.slug;
            rows.append(row(QStringLiteral("place"), QStringLiteral("region:") + q(r.slug),
                            {{QStringLiteral("title"), q(r.name)},
                             {QStringLiteral("subtitle"), here && _draft->city ? q(_draft->city->name) : QString()},
                             {QStringLiteral("selected"), here},
                             {QStringLiteral("leading"), QStringLiteral("icon")},
                             {QStringLiteral("icon"), QStringLiteral("map")},
                             {QStringLiteral("trailingIcon"), QStringLiteral("chevronRight")},
                             {QStringLiteral("region"), regionMap(r)}}));
        }
        if (shown == 0)
            rows.append(row(QStringLiteral("none"), QStringLiteral("none"),
                            {{QStringLiteral("text"), vantrel::tr(QStringLiteral("No states match your search."))}}));
    } else if (_countryTab == QLatin1String("cities")) {
        int shown = 0;
        for (const auto& city : cities) {
            if (!nameMatches(q(city.name), filter)) continue;
            ++shown;
            QString regionName;
            for (const auto& r : regions)
                if (city.regionSlug && r.slug == *city.regionSlug) regionName = q(r.name);
            // A city matches only when both slug and region agree. The draft region's slug, or
            // nullopt without one, is compared with the city's own region slug, so same-named
            // cities in different regions are told apart.
            const bool selected =
                in && _draft->city && _draft->city->slug == city.slug &&
                (_draft->region ? std::optional(_draft->region->slug) : std::nullopt) == city.regionSlug;
            rows.append(row(QStringLiteral("place"),
                            QStringLiteral("city:") + q(city.regionSlug.value_or("")) + QLatin1Char('/') + q(city.slug),
                            {{QStringLiteral("title"), q(city.name)},
                             {QStringLiteral("subtitle"), regionName},
                             {QStringLiteral("selected"), selected},
                             {QStringLiteral("leading"), QStringLiteral("icon")},
                             {QStringLiteral("icon"), QStringLiteral("pin")},
                             {QStringLiteral("city"), cityMap(city)}}));
        }
        if (shown == 0)
            rows.append(row(QStringLiteral("none"), QStringLiteral("none"),
                            {{QStringLiteral("text"), vantrel::tr(QStringLiteral("No cities match your search."))}}));
    } else {
        // Any tab value other than "regions" or "cities" shows ISPs. Draft region and city narrow
        // the list only when the draft is in this country.
        rows += _carrierRows(c, in ? _draft->region : std::nullopt, in ? _draft->city : std::nullopt);
    }
    return rows;
}

QVariantList ResidentialPickerModel::_regionRows() const {
    QVariantList rows;
    if (!_country || !_region) return rows;
    const GeoCountry& c = *_country;
    const GeoRegion& r = *_region;
    const QString filter = listFilter(_fieldText);
    const bool in = _draftIn(c, r);
    rows.append(row(QStringLiteral("any"), QStringLiteral("any"),
                    {{QStringLiteral("title"),
                      vantrel::trf(QStringLiteral("Any city in {place}"), {{QStringLiteral("place"), q(r.name)}})},
                     {QStringLiteral("subtitle"), vantrel::trf(QStringLiteral("State-level · {country}"),
                                                               {{QStringLiteral("country"), vantrel::tr(q(c.name))}})},
                     {QStringLiteral("selected"), in && !_draft->city},
                     {QStringLiteral("leading"), QStringLiteral("icon")},
                     {QStringLiteral("icon"), QStringLiteral("map")}}));
    const bool loaded = _list->data().isValid();
    const auto cities = fromList<GeoCity>(_list->data(), cityFromMap);
    rows.append(row(QStringLiteral("tabs"), QStringLiteral("tabs"),
                    {{QStringLiteral("value"), _regionTab},
                     {QStringLiteral("tabs"), QVariantList{tab("cities", vantrel::tr(QStringLiteral("Cities")),
                                                               loaded ? int(cities.size()) : -1),
                                                           tab("isp", vantrel::tr(QStringLiteral("ISP")), -1)}}}));
    if (_list->loading()) {
        skeletons(rows, 4, QStringLiteral("skeleton:"));
        return rows;
    }
    // Any tab value other than "isp" falls through to the city list.
    if (_regionTab == QLatin1String("isp")) {
        rows += _carrierRows(c, r, in ? _draft->city : std::nullopt);
        return rows;
    }
    int shown = 0;
    for (const auto& city : cities) {
        if (!nameMatches(q(city.name), filter)) continue;
        ++shown;
        rows.append(row(QStringLiteral("place"), QStringLiteral("city:") + q(city.slug),
                        {{QStringLiteral("title"), q(city.name)},
                         {QStringLiteral("subtitle"), QString()},
                         {QStringLiteral("selected"), in && _draft->city && _draft->city->slug == city.slug},
                         {QStringLiteral("leading"), QStringLiteral("icon")},
                         {QStringLiteral("icon"), QStringLiteral("pin")},
                         {QStringLiteral("city"), cityMap(city)}}));
    }
    if (shown == 0)
        rows.append(row(QStringLiteral("none"), QStringLiteral("none"),
                        {{QStringLiteral("text"), vantrel::tr(QStringLiteral("No cities match your search."))}}));
    return rows;
}

// The intro names the narrowest place given: city, then region, then the translated country. The
// "none" row comes after the intro when nothing matched, and otherwise the carriers follow.
QVariantList ResidentialPickerModel::_carrierRows(const GeoCountry& country, const std::optional<GeoRegion>& region,
                                                  const std::optional<GeoCity>& city) const {
    QVariantList rows;
    const QString place = city ? q(city->name) : region ? q(region->name) : vantrel::tr(q(country.name));
    rows.append(
        row(QStringLiteral("intro"), QStringLiteral("intro"),
            {{QStringLiteral("text"),
              vantrel::trf(QStringLiteral("ISPs available in {place}. Pick one to only get IPs from that provider."),
                           {{QStringLiteral("place"), place}})}}));
    const auto catalog = GeoCatalog::instance();
    const QString filter = listFilter(_fieldText);
    const bool in = _draftIn(country);
    int shown = 0;
    QVariantList carriers;
    // Without a catalog instance no carriers are listed, and only the intro and "none" rows show.
    if (catalog) {
        for (const auto& carrier : catalog->isps(country.code, region ? std::optional(region->slug) : std::nullopt,
                                                 city ? std::optional(city->slug) : std::nullopt)) {
            if (!carrier || !carrierMatches(*carrier, filter)) continue;
            ++shown;
            // The ASN number forms both the key and the subtitle. ASN 3320 gives key "asn:3320"
            // and subtitle "AS3320".
            carriers.append(row(QStringLiteral("carrier"), QStringLiteral("asn:%1").arg(carrier->asn),
                                {{QStringLiteral("title"), q(carrier->name)},
                                 {QStringLiteral("subtitle"), QStringLiteral("AS%1").arg(carrier->asn)},
                                 {QStringLiteral("selected"), in && _draft->asn && _draft->asn->asn == carrier->asn},
                                 {QStringLiteral("leading"), QStringLiteral("icon")},
                                 {QStringLiteral("icon"), QStringLiteral("network")},
                                 {QStringLiteral("asn"), static_cast<qint64>(carrier->asn)},
                                 {QStringLiteral("asnName"), q(carrier->name)},
                                 {QStringLiteral("region"), region ? regionMap(*region) : QVariantMap()},
                                 {QStringLiteral("city"), city ? cityMap(*city) : QVariantMap()}}));
        }
    }
    if (shown == 0)
        rows.append(row(QStringLiteral("none"), QStringLiteral("none"),
                        {{QStringLiteral("text"), vantrel::tr(QStringLiteral("No ISPs match your search."))}}));
    rows += carriers;
    return rows;
}

// Row types without a branch, such as labels, notes, tabs, skeletons, intro and "none", do nothing
// when activated. Only random, recent, hit and country-only choices save right away. Every other
// branch only changes the draft or the level.
void ResidentialPickerModel::activate(int index) {
    if (index < 0 || index >= _rows.size()) return;
    const QVariantMap r = _rows.at(index).toMap();
    const QString type = r.value(QStringLiteral("type")).toString();
    // A missing or empty slug means no region. This covers city rows, which have no "region"
    // field, and carrier rows, which store an empty map.
    auto optRegion = [](const QVariant& v) -> std::optional<GeoRegion> {
        const QVariantMap m = v.toMap();
        if (m.value(QStringLiteral("slug")).toString().isEmpty()) return std::nullopt;
        return regionFromMap(m);
    };
    auto optCity = [](const QVariant& v) -> std::optional<GeoCity> {
        const QVariantMap m = v.toMap();
        if (m.value(QStringLiteral("slug")).toString().isEmpty()) return std::nullopt;
        return cityFromMap(m);
    };

    if (type == QLatin1String("random")) {
        _apply(ResidentialTarget::random());
    } else if (type == QLatin1String("recent") || type == QLatin1String("hit")) {
        _apply(targetFromMap(r.value(QStringLiteral("target")).toMap()));
    } else if (type == QLatin1String("country")) {
        const GeoCountry c = countryFromMap(r.value(QStringLiteral("country")).toMap());
        if (countryOnly()) {
            _apply(std::make_shared<const ResidentialTarget>(c));
            return;
        }
        // Entering a different country resets the draft to that whole country. Re-entering the
        // draft's own country keeps its region, city or ISP.
        if (!_draftIn(c)) _setDraft(std::make_shared<const ResidentialTarget>(c));
        _go(Level::country, c, std::nullopt, true);
    } else if (type == QLatin1String("any")) {
        if (!_country) return;
        // At region level this targets the whole region, and at country level the whole country.
        if (_level == Level::region) _setPlace(*_country, _region);
        else _setPlace(*_country);
    } else if (type == QLatin1String("place")) {
        if (!_country) return;
        if (auto region = optRegion(r.value(QStringLiteral("region")))) {
            // Drilling into the draft's own region keeps its city. Entering another region resets
            // the draft to that region.
            if (!_draftIn(*_country, *region)) _setPlace(*_country, region);
            _go(Level::region, std::nullopt, region, true);
        } else if (auto city = optCity(r.value(QStringLiteral("city")))) {
            if (_level == Level::region) {
                _setPlace(*_country, _region, city);
                return;
            }
            // At country level the city's region is looked up among the loaded regions by slug.
            // Without a match the city is placed with no region.
            std::optional<GeoRegion> cityRegion;
            const auto regions =
                fromList<GeoRegion>(_list->data().toMap().value(QStringLiteral("regions")), regionFromMap);
            for (const auto& candidate : regions)
                if (city->regionSlug && candidate.slug == *city->regionSlug) cityRegion = candidate;
            _setPlace(*_country, cityRegion, city);
        }
    } else if (type == QLatin1String("carrier")) {
        if (!_country) return;
        // The ASN and its name come from the row. carrierTarget merges them with the current
        // draft, and the result stays a draft until applyDraft.
        const GeoAsn carrier{r.value(QStringLiteral("asn")).toLongLong(),
                             s(r.value(QStringLiteral("asnName")).toString())};
        _setDraft(carrierTarget(*_draft, *_country, optRegion(r.value(QStringLiteral("region"))),
                                optCity(r.value(QStringLiteral("city"))), carrier));
    }
}

// ---- KeyedRows ----

KeyedRows::KeyedRows(QObject* parent) : QAbstractListModel(parent) {}

// Equal lists do nothing. A change in row count, order or keys resets the model. Otherwise only
// the changed rows are signalled.
void KeyedRows::setRows(const QVariantList& rows) {
    if (rows == _rows) return;
    if (!sameKeys(rows, _rows)) {
        beginResetModel();
        _rows = rows;
        endResetModel();
        Q_EMIT rowsChanged();
        return;
    }
    const QVariantList old = std::exchange(_rows, rows);
    // Contiguous changed rows are grouped into one dataChanged each. With the same keys and rows
    // 2, 3 and 5 differing, it emits (2,3) and then (5,5).
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i) == old.at(i)) continue;
        qsizetype last = i;
        while (last + 1 < _rows.size() && _rows.at(last + 1) != old.at(last + 1)) ++last;
        Q_EMIT dataChanged(index(int(i)), index(int(last)));
        i = last;
    }
    Q_EMIT rowsChanged();
}

// The previous picker's connection is dropped first. Clearing the picker keeps the last rows in
// place instead of emptying the model.
void KeyedRows::setPicker(ResidentialPickerModel* picker) {
    if (picker == _picker) return;
    disconnect(_following);
    _picker = picker;
    if (picker) {
        _following = connect(picker, &ResidentialPickerModel::rowsChanged, this, [this] { setRows(_picker->rows()); });
        setRows(picker->rows());
    }
    Q_EMIT pickerChanged();
}

// A flat list: a valid parent has no children.
int KeyedRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant KeyedRows::data(const QModelIndex& index, int role) const {
    // Only Qt::UserRole returns data, and it returns the whole row map. Other roles and
    // out-of-range rows give an invalid variant.
    if (role != Qt::UserRole || !index.isValid() || index.row() >= _rows.size()) return {};
    return _rows.at(index.row());
}

// One role: the delegates read it as `modelData`.
QHash<int, QByteArray> KeyedRows::roleNames() const { return {{Qt::UserRole, "row"}}; }

}  // namespace vantrel::ui
