/*
 * Converts residential targets, search hits and ISP addresses between the data layer's structs and
 * QVariantMaps for QML, and applies the draft-editing rules to the structs. Each `LocationLogic`
 * method decodes its map arguments with the *FromMap functions, calls the free function of the
 * same name, and encodes the result with targetMap, hitMap or ipMap. What QML sees is therefore
 * defined by that map round trip. Absent parts travel as empty strings or a false hasAsn, and a
 * target map with no parts at all decodes to `ResidentialTarget::random()`.
 */
#include "ui/screens/location/location_logic.h"

#include "data/api.h"
#include "data/format.h"
#include "i18n/i18n.h"

#include <QHash>

#include <algorithm>

namespace vantrel::ui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& text) { return text.toStdString(); }
QString str(const QVariantMap& map, const char* key) { return map.value(QLatin1String(key)).toString(); }

// Null entries are skipped, and carriers are matched on number only, never on name.
bool hasCarrier(const std::vector<GeoAsnPtr>& carriers, std::int64_t asn) {
    return std::any_of(carriers.begin(), carriers.end(), [&](const GeoAsnPtr& c) { return c && c->asn == asn; });
}

}  // namespace

// ---- Maps ----

QVariantMap targetMap(const ResidentialTarget& t) {
    // An absent part becomes "", and a missing carrier becomes hasAsn false with asn 0.
    return {
        {QStringLiteral("countryCode"), t.country ? q(t.country->code) : QString()},
        {QStringLiteral("countryName"), t.country ? q(t.country->name) : QString()},
        {QStringLiteral("regionSlug"), t.region ? q(t.region->slug) : QString()},
        {QStringLiteral("regionName"), t.region ? q(t.region->name) : QString()},
        {QStringLiteral("citySlug"), t.city ? q(t.city->slug) : QString()},
        {QStringLiteral("cityName"), t.city ? q(t.city->name) : QString()},
        {QStringLiteral("cityRegion"), t.city && t.city->regionSlug ? q(*t.city->regionSlug) : QString()},
        {QStringLiteral("hasAsn"), t.asn.has_value()},
        {QStringLiteral("asn"), t.asn ? static_cast<qint64>(t.asn->asn) : qint64(0)},
        {QStringLiteral("asnName"), t.asn ? q(t.asn->name) : QString()},
    };
}

ResidentialTargetPtr targetFromMap(const QVariantMap& map) {
    std::optional<GeoCountry> country;
    std::optional<GeoRegion> region;
    std::optional<GeoCity> city;
    std::optional<GeoAsn> asn;
    // Whether a part is present depends only on its code or slug. A name without a code is
    // dropped, and a code with an empty name is kept with that empty name.
    if (!str(map, "countryCode").isEmpty())
        country = GeoCountry{s(str(map, "countryCode")), s(str(map, "countryName"))};
    if (!str(map, "regionSlug").isEmpty()) region = GeoRegion{s(str(map, "regionSlug")), s(str(map, "regionName"))};
    if (!str(map, "citySlug").isEmpty()) {
        // The city's region slug stays unset when cityRegion is "".
        OptText regionSlug;
        if (!str(map, "cityRegion").isEmpty()) regionSlug = s(str(map, "cityRegion"));
        city = GeoCity{s(str(map, "citySlug")), s(str(map, "cityName")), regionSlug};
    }
    // hasAsn alone decides, so hasAsn true with asn 0 yields a carrier numbered 0.
    if (map.value(QStringLiteral("hasAsn")).toBool())
        asn = GeoAsn{map.value(QStringLiteral("asn")).toLongLong(), s(str(map, "asnName"))};
    // A map with no parts, including an empty map, stands for the random location rather than a
    // target with every part empty.
    if (!country && !region && !city && !asn) return ResidentialTarget::random();
    // The parts are not checked against each other, so for example a city without a country is
    // kept as given.
    return std::make_shared<const ResidentialTarget>(country, region, city, asn);
}

QVariantMap ipMap(const IspIp& ip) {
    return {
        {QStringLiteral("id"), q(ip.id)},
        {QStringLiteral("country"), q(ip.country)},
        {QStringLiteral("city"), ip.city ? q(*ip.city) : QString()},
        {QStringLiteral("hasAsn"), ip.asn.has_value()},
        {QStringLiteral("asn"), ip.asn ? static_cast<qint64>(*ip.asn) : qint64(0)},
        {QStringLiteral("isp"), q(ip.isp)},
        {QStringLiteral("seq"), static_cast<qint64>(ip.seq)},
        {QStringLiteral("seqOf"), static_cast<qint64>(ip.seqOf)},
        {QStringLiteral("label"), q(ip.label())},
    };
}

IspIp ipFromMap(const QVariantMap& map) {
    IspIp ip;
    ip.id = s(str(map, "id"));
    ip.country = s(str(map, "country"));
    if (!str(map, "city").isEmpty()) ip.city = s(str(map, "city"));
    if (map.value(QStringLiteral("hasAsn")).toBool()) ip.asn = map.value(QStringLiteral("asn")).toLongLong();
    ip.isp = s(str(map, "isp"));
    // The count defaults to 1 only when the key is missing; a present value that is not a number
    // converts to 0.
    ip.seq = map.contains(QStringLiteral("seq")) ? map.value(QStringLiteral("seq")).toLongLong() : 1;
    ip.seqOf = map.contains(QStringLiteral("seqOf")) ? map.value(QStringLiteral("seqOf")).toLongLong() : 1;
    return ip;
}

QVariantMap countryMap(const GeoCountry& c) {
    return {{QStringLiteral("code"), q(c.code)}, {QStringLiteral("name"), q(c.name)}};
}
QVariantMap regionMap(const GeoRegion& r) {
    return {{QStringLiteral("slug"), q(r.slug)}, {QStringLiteral("name"), q(r.name)}};
}
QVariantMap cityMap(const GeoCity& c) {
    return {{QStringLiteral("slug"), q(c.slug)},
            {QStringLiteral("name"), q(c.name)},
            {QStringLiteral("regionSlug"), c.regionSlug ? q(*c.regionSlug) : QString()}};
}
GeoCountry countryFromMap(const QVariantMap& m) { return {s(str(m, "code")), s(str(m, "name"))}; }
GeoRegion regionFromMap(const QVariantMap& m) { return {s(str(m, "slug")), s(str(m, "name"))}; }
GeoCity cityFromMap(const QVariantMap& m) {
    OptText region;
    if (!str(m, "regionSlug").isEmpty()) region = s(str(m, "regionSlug"));
    return {s(str(m, "slug")), s(str(m, "name")), region};
}

// Any other name, including "", selects the full pool.
ResidentialPool poolFromName(const QString& name) {
    if (name == QLatin1String("country")) return ResidentialPool::country;
    if (name == QLatin1String("nonGeo")) return ResidentialPool::nonGeo;
    return ResidentialPool::full;
}

// ---- Draft ----

ResidentialTargetPtr placeTarget(const GeoCatalog* catalog, const ResidentialTarget& draft, const GeoCountry& country,
                                 const std::optional<GeoRegion>& region, const std::optional<GeoCity>& city) {
    std::optional<GeoAsn> asn;
    // With no draft carrier or no catalog, the result has no carrier. Otherwise the catalog's
    // carriers for the new place are searched by number; for example, draft carrier 7922 survives
    // only if that place's list contains 7922.
    if (draft.asn && catalog) {
        const auto& carriers = catalog->isps(country.code, region ? std::optional(region->slug) : std::nullopt,
                                             city ? std::optional(city->slug) : std::nullopt);
        if (hasCarrier(carriers, draft.asn->asn)) asn = draft.asn;
    }
    return std::make_shared<const ResidentialTarget>(country, region, city, asn);
}

ResidentialTargetPtr carrierTarget(const ResidentialTarget& draft, const GeoCountry& country,
                                   const std::optional<GeoRegion>& region, const std::optional<GeoCity>& city,
                                   const GeoAsn& carrier) {
    // Only the number is compared, so tapping a carrier with the draft's number but another name
    // still deselects. The place always comes from the arguments, never from the draft.
    const bool again = draft.asn && draft.asn->asn == carrier.asn;
    return std::make_shared<const ResidentialTarget>(country, region, city,
                                                     again ? std::nullopt : std::optional(carrier));
}

ResidentialTargetPtr withoutChip(const ResidentialTarget& draft, ChipKind chip) {
    using R = std::optional<GeoRegion>;
    using C = std::optional<GeoCity>;
    using A = std::optional<GeoAsn>;
    // Each lambda supplies the replacement value for a part. Per the header's contract, parts
    // passed as nullptr or left out are kept, so removing the region also clears the city, while
    // removing the carrier keeps the whole place.
    switch (chip) {
        case ChipKind::country: return ResidentialTarget::random();
        case ChipKind::region: return draft.copyWith([] { return R{}; }, [] { return C{}; });
        case ChipKind::city: return draft.copyWith(nullptr, [] { return C{}; });
        case ChipKind::carrier: return draft.copyWith(nullptr, nullptr, [] { return A{}; });
    }
    // Reached only for a value outside the enum; it returns the draft copied without replacements.
    return draft.copyWith();
}

std::vector<ResidentialTargetPtr> recentRows(const std::vector<ResidentialTargetPtr>& recent, ResidentialPool pool,
                                             std::size_t limit) {
    // The random target is seeded first so that recent entries equal to it count as already seen.
    // It is erased before returning.
    std::vector<ResidentialTargetPtr> listed{ResidentialTarget::random()};
    for (const auto& target : recent) {
        // The size includes the seed, so with limit 3 the loop stops once three real rows exist
        // (size 4), leaving at most `limit` rows.
        if (listed.size() > limit) break;
        if (!target) continue;
        // Duplicates are detected after clamping, so two recent targets that differ only in parts
        // the pool drops collapse into one row.
        auto clamped = clampTarget(target, pool);
        const bool seen = std::any_of(listed.begin(), listed.end(),
                                      [&](const ResidentialTargetPtr& l) { return sameTarget(l, clamped); });
        if (!seen) listed.push_back(std::move(clamped));
    }
    listed.erase(listed.begin());
    return listed;
}

QString listFilter(const QString& fieldText) { return fieldText.trimmed().toLower(); }

bool nameMatches(const QString& name, const QString& filter) {
    // The filter is expected to be lower-cased already (see `listFilter`); an empty filter shows
    // every name.
    return filter.isEmpty() || name.toLower().contains(filter);
}

bool carrierMatches(const GeoAsn& carrier, const QString& filter) {
    if (nameMatches(q(carrier.name), filter)) return true;
    QString digits = filter;
    // "as79" becomes "79", but "as" alone and "asx" stay as typed, and those strings can never
    // prefix a number. Only a prefix is checked: "7" finds every carrier whose number starts with
    // 7, while "22" does not find 7922.
    if (digits.size() > 2 && digits.startsWith(QLatin1String("as")) && digits.at(2).isDigit()) digits = digits.mid(2);
    return !digits.isEmpty() && QString::number(carrier.asn).startsWith(digits);
}

ResidentialTargetPtr hitToTarget(const GeoSearchResult& hit) {
    std::optional<GeoAsn> asn;
    // The hit holds its carrier through a pointer, and the target gets its own copy of the value.
    if (hit.asn) asn = *hit.asn;
    return std::make_shared<const ResidentialTarget>(hit.country, hit.region, hit.city, asn);
}

QVariantMap hitView(const GeoSearchResult& hit) {
    // Only the country name goes through `tr`; region, city and carrier names are shown as stored.
    const QString country = tr(q(hit.country.name));
    QString title, subtitle, pill, icon, kind;
    switch (hit.kind) {
        case GeoHitKind::country:
            kind = QStringLiteral("country");
            title = country;
            subtitle = tr(QStringLiteral("Any city"));
            pill = tr(QStringLiteral("Country"));
            icon = QStringLiteral("globe");
            break;
        case GeoHitKind::region:
            kind = QStringLiteral("region");
            // A region hit without a region falls back to the country as its title; the city and
            // carrier cases below do the same.
            title = hit.region ? q(hit.region->name) : country;
            subtitle = country;
            pill = tr(QStringLiteral("State"));
            icon = QStringLiteral("map");
            break;
        case GeoHitKind::city: {
            kind = QStringLiteral("city");
            title = hit.city ? q(hit.city->name) : country;
            QStringList place;
            if (hit.region) place << q(hit.region->name);
            place << country;
            subtitle = place.join(QStringLiteral(", "));
            pill = tr(QStringLiteral("City"));
            icon = QStringLiteral("pin");
            break;
        }
        case GeoHitKind::asn:
            kind = QStringLiteral("asn");
            title = hit.asn ? q(hit.asn->name) : country;
            // A carrier 7922 hit reads "AS7922 · " followed by the country; a hit without a
            // carrier shows AS0.
            subtitle = QStringLiteral("AS%1 · %2").arg(hit.asn ? hit.asn->asn : 0).arg(country);
            pill = tr(QStringLiteral("ISP"));
            icon = QStringLiteral("network");
            break;
    }
    return {{QStringLiteral("kind"), kind},         {QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), subtitle}, {QStringLiteral("pill"), pill},
            {QStringLiteral("icon"), icon},         {QStringLiteral("countryCode"), q(hit.country.code)}};
}

QVariantMap hitMap(const GeoSearchResult& hit) {
    // The array is indexed by the enum's value, so its order must follow GeoHitKind's, and the
    // names must match the strings `hitFromMap` parses.
    static const char* kinds[] = {"country", "region", "city", "asn"};
    QVariantMap m{{QStringLiteral("kind"), QLatin1String(kinds[static_cast<int>(hit.kind)])},
                  {QStringLiteral("country"), countryMap(hit.country)}};
    if (hit.region) m[QStringLiteral("region")] = regionMap(*hit.region);
    if (hit.city) m[QStringLiteral("city")] = cityMap(*hit.city);
    if (hit.asn)
        m[QStringLiteral("asn")] = QVariantMap{{QStringLiteral("asn"), static_cast<qint64>(hit.asn->asn)},
                                               {QStringLiteral("name"), q(hit.asn->name)}};
    return m;
}

GeoSearchResult hitFromMap(const QVariantMap& m) {
    GeoSearchResult hit;
    const QString kind = str(m, "kind");
    // Unknown or missing kinds decode as a country hit.
    hit.kind = kind == QLatin1String("region") ? GeoHitKind::region
               : kind == QLatin1String("city") ? GeoHitKind::city
               : kind == QLatin1String("asn")  ? GeoHitKind::asn
                                               : GeoHitKind::country;
    // A missing country entry converts to an empty map, which yields an empty code and name.
    hit.country = countryFromMap(m.value(QStringLiteral("country")).toMap());
    if (m.contains(QStringLiteral("region"))) hit.region = regionFromMap(m.value(QStringLiteral("region")).toMap());
    if (m.contains(QStringLiteral("city"))) hit.city = cityFromMap(m.value(QStringLiteral("city")).toMap());
    // The carrier is rebuilt as a new shared value from its number and name.
    if (m.contains(QStringLiteral("asn"))) {
        const QVariantMap a = m.value(QStringLiteral("asn")).toMap();
        hit.asn =
            std::make_shared<const GeoAsn>(GeoAsn{a.value(QStringLiteral("asn")).toLongLong(), s(str(a, "name"))});
    }
    return hit;
}

QVariantList selectionChips(const ResidentialTarget& d) {
    QVariantList chips;
    // Only the country chip receives a country code; the other chips get "".
    auto chip = [&](const char* kind, const QString& label, const QString& code = {}) {
        chips.append(QVariantMap{{QStringLiteral("kind"), QLatin1String(kind)},
                                 {QStringLiteral("label"), label},
                                 {QStringLiteral("countryCode"), code}});
    };
    // Chips are appended in the order country, region, city, carrier, and a chip appears only for
    // a part the draft has.
    if (d.country) chip("country", tr(q(d.country->name)), q(d.country->code));
    if (d.region) chip("region", q(d.region->name));
    if (d.city) chip("city", q(d.city->name));
    if (d.asn) chip("carrier", q(d.asn->name));
    return chips;
}

// ---- ISP addresses ----

bool ipMatches(const IspIp& ip, const QString& countryFilter, const QString& query) {
    // The filter must equal the address's country exactly, with case mattering; only "all" passes
    // every address.
    if (countryFilter != QLatin1String("all") && countryFilter != q(ip.country)) return false;
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) return true;
    if (q(ip.label()).toLower().contains(needle)) return true;
    if (ip.city && q(*ip.city).toLower().contains(needle)) return true;
    // "as" followed by the number is searched as a substring, so "as7922", "92" and a bare "as"
    // all match carrier 7922. Addresses without a carrier never match this way.
    return ip.asn && QStringLiteral("as%1").arg(*ip.asn).contains(needle);
}

std::vector<IspGroup> ispGroups(const std::vector<IspIp>& ips, const QString& countryFilter, const QString& query) {
    std::vector<IspGroup> groups;
    // Maps each group key to its index in `groups`, so the groups keep the order in which their
    // keys first appear.
    QHash<QString, std::size_t> position;
    for (const IspIp& ip : ips) {
        if (!ipMatches(ip, countryFilter, query)) continue;
        const QString city = ip.city ? q(*ip.city) : QString();
        // Addresses without a city share one group per country, for example the key "de|", titled
        // with the upper-cased code.
        const QString key = q(ip.country) + QLatin1Char('|') + city;
        auto found = position.constFind(key);
        if (found == position.constEnd()) {
            position.insert(key, groups.size());
            // The fields are set in the order key, country, title, address list; a new group
            // starts with this address.
            groups.push_back({key, q(ip.country), ip.city ? city : q(ip.country).toUpper(), {ip}});
        } else {
            groups[*found].ips.push_back(ip);
        }
    }
    return groups;
}

// ---- LocationLogic ----

namespace {
// A map with an empty or missing slug, including the default {} that QML passes, means no region;
// `optCity` does the same for cities.
std::optional<GeoRegion> optRegion(const QVariantMap& m) {
    if (str(m, "slug").isEmpty()) return std::nullopt;
    return regionFromMap(m);
}
std::optional<GeoCity> optCity(const QVariantMap& m) {
    if (str(m, "slug").isEmpty()) return std::nullopt;
    return cityFromMap(m);
}
}  // namespace

QVariantMap LocationLogic::placeTarget(const QVariantMap& draft, const QVariantMap& country, const QVariantMap& region,
                                       const QVariantMap& city) const {
    // The catalog may be null while it is not loaded, in which case `placeTarget` drops the
    // draft's carrier.
    const auto catalog = GeoCatalog::instance();
    return targetMap(*ui::placeTarget(catalog.get(), *targetFromMap(draft), countryFromMap(country), optRegion(region),
                                      optCity(city)));
}

QVariantMap LocationLogic::carrierTarget(const QVariantMap& draft, const QVariantMap& country,
                                         const QVariantMap& region, const QVariantMap& city, int asn,
                                         const QString& name) const {
    // The carrier is built from the number and name QML passes; they are not checked against the
    // catalog.
    return targetMap(*ui::carrierTarget(*targetFromMap(draft), countryFromMap(country), optRegion(region),
                                        optCity(city), GeoAsn{asn, s(name)}));
}

QVariantMap LocationLogic::withoutChip(const QVariantMap& draft, const QString& chip) const {
    // Any unrecognised string falls back to the country chip, which clears the whole draft.
    const ChipKind kind = chip == QLatin1String("region")    ? ChipKind::region
                          : chip == QLatin1String("city")    ? ChipKind::city
                          : chip == QLatin1String("carrier") ? ChipKind::carrier
                                                             : ChipKind::country;
    return targetMap(*ui::withoutChip(*targetFromMap(draft), kind));
}

QVariantList LocationLogic::recentRows(const QVariantList& recent, const QString& pool) const {
    std::vector<ResidentialTargetPtr> targets;
    // Empty maps decode to the random target, which `recentRows` treats as already listed, so they
    // produce no row.
    for (const QVariant& v : recent) targets.push_back(targetFromMap(v.toMap()));
    QVariantList out;
    // The default limit of 3 applies, since QML cannot pass one.
    for (const auto& t : ui::recentRows(targets, poolFromName(pool))) out.append(targetMap(*t));
    return out;
}

bool LocationLogic::carrierMatches(int asn, const QString& name, const QString& fieldText) const {
    return ui::carrierMatches(GeoAsn{asn, s(name)}, listFilter(fieldText));
}

bool LocationLogic::nameMatches(const QString& name, const QString& fieldText) const {
    return ui::nameMatches(name, listFilter(fieldText));
}

QVariantMap LocationLogic::hitTarget(const QVariantMap& hit) const { return targetMap(*hitToTarget(hitFromMap(hit))); }

QVariantMap LocationLogic::hitView(const QVariantMap& hit) const { return ui::hitView(hitFromMap(hit)); }

QVariantList LocationLogic::search(const QString& query) const {
    QVariantList out;
    const auto catalog = GeoCatalog::instance();
    // Without a loaded catalog the result is an empty list rather than an error.
    if (!catalog) return out;
    for (const auto& hit : catalog->search(s(query))) out.append(hitMap(hit));
    return out;
}

QVariantList LocationLogic::chips(const QVariantMap& draft) const { return selectionChips(*targetFromMap(draft)); }

bool LocationLogic::sameTarget(const QVariantMap& a, const QVariantMap& b) const {
    // Both maps are decoded first, so two maps with no parts compare as two random targets.
    return vantrel::sameTarget(targetFromMap(a), targetFromMap(b));
}

QVariantMap LocationLogic::describe(const QVariantMap& target) const {
    const auto d = describeTarget(targetFromMap(target));
    return {{QStringLiteral("title"), d.title}, {QStringLiteral("subtitle"), d.subtitle}};
}

QVariantList LocationLogic::ispGroups(const QVariantList& ips, const QString& countryFilter, const QString& query,
                                      const QString& selectedId) const {
    std::vector<IspIp> list;
    for (const QVariant& v : ips) list.push_back(ipFromMap(v.toMap()));
    QVariantList out;
    for (const auto& group : ui::ispGroups(list, countryFilter, query)) {
        QVariantList rows;
        for (const auto& ip : group.ips) {
            QVariantMap row = ipMap(ip);
            row[QStringLiteral("place")] = ispIpPlace(ip);
            // An empty `selectedId` marks no row as selected, even an address whose id is "".
            row[QStringLiteral("selected")] = !selectedId.isEmpty() && q(ip.id) == selectedId;
            rows.append(row);
        }
        out.append(QVariantMap{{QStringLiteral("key"), group.key},
                               {QStringLiteral("country"), group.country},
                               {QStringLiteral("title"), group.title},
                               {QStringLiteral("count"), static_cast<int>(group.ips.size())},
                               {QStringLiteral("ips"), rows}});
    }
    return out;
}

QVariantList LocationLogic::numberIps(const QVariantList& ips) const {
    std::vector<IspIp> list;
    for (const QVariant& v : ips) list.push_back(ipFromMap(v.toMap()));
    QVariantList out;
    // The numbered addresses are re-encoded with `ipMap`, so each one's label reflects its new seq
    // and seqOf.
    for (const auto& ip : numberIspIps(list)) out.append(ipMap(ip));
    return out;
}

}  // namespace vantrel::ui
