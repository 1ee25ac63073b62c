#pragma once
// The location pickers' decisions as plain functions: how the residential draft changes when a
// place, carrier or chip is chosen, which recent targets are offered, which carriers a filter
// finds, what a search hit means, and how ISP addresses are filtered and grouped. QML reaches
// them through `LocationLogic`; the picker models call them directly.
#include "data/geo_catalog.h"
#include "data/models.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace vantrel::ui {

// ---- Targets as QML values ----
//
// A residential target map has countryCode, countryName, regionSlug, regionName, citySlug,
// cityName, cityRegion (the city's region slug), hasAsn, asn (0 without), asnName; absent
// parts are "" (and hasAsn false). An ISP address map has id, country, city ("" without),
// hasAsn, asn, isp, seq, seqOf, label.

QVariantMap targetMap(const ResidentialTarget& target);
/// The target a map describes; parts with an empty code or slug are absent.
ResidentialTargetPtr targetFromMap(const QVariantMap& map);
QVariantMap ipMap(const IspIp& ip);
IspIp ipFromMap(const QVariantMap& map);

QVariantMap countryMap(const GeoCountry& country);
QVariantMap regionMap(const GeoRegion& region);
QVariantMap cityMap(const GeoCity& city);
GeoCountry countryFromMap(const QVariantMap& map);
GeoRegion regionFromMap(const QVariantMap& map);
GeoCity cityFromMap(const QVariantMap& map);

/// The pool named as the membership map names it ("full", "country", "nonGeo"); full otherwise.
ResidentialPool poolFromName(const QString& name);

// ---- The residential draft ----

/// The draft moved to a place: the draft's carrier is kept only when the catalog lists it for
/// that place (country, country/region or country/region/city); without a catalog it is dropped.
ResidentialTargetPtr placeTarget(const GeoCatalog* catalog, const ResidentialTarget& draft, const GeoCountry& country,
                                 const std::optional<GeoRegion>& region = {}, const std::optional<GeoCity>& city = {});

/// A carrier row's tap: the place given with this carrier, or without a carrier when the draft
/// already has this one (a second tap deselects).
ResidentialTargetPtr carrierTarget(const ResidentialTarget& draft, const GeoCountry& country,
                                   const std::optional<GeoRegion>& region, const std::optional<GeoCity>& city,
                                   const GeoAsn& carrier);

enum class ChipKind { country, region, city, carrier };
/// The draft after a chip's "Remove": the country chip clears everything, the state chip takes
/// the city with it, the city and carrier chips remove only themselves.
ResidentialTargetPtr withoutChip(const ResidentialTarget& draft, ChipKind chip);

/// The "Recent" rows: the recent targets limited to the pool, without places already listed
/// (the random location counts as listed: it has its own row), at most `limit`.
std::vector<ResidentialTargetPtr> recentRows(const std::vector<ResidentialTargetPtr>& recent, ResidentialPool pool,
                                             std::size_t limit = 3);

/// A list filter from the field's text: trimmed and lower-cased.
QString listFilter(const QString& fieldText);
/// A name is shown when the filter is empty or its lower-cased form contains the filter.
bool nameMatches(const QString& name, const QString& filter);
/// A carrier is shown when its name matches, or when the filter without a leading "as" before
/// a digit is not empty and starts the carrier's number ("as79" and "79" find AS7922).
bool carrierMatches(const GeoAsn& carrier, const QString& filter);

/// The target a search hit stands for: its country, region, city and carrier as present.
ResidentialTargetPtr hitToTarget(const GeoSearchResult& hit);

/// How a search hit is shown: {kind, title, subtitle, pill, icon, countryCode}.
QVariantMap hitView(const GeoSearchResult& hit);
QVariantMap hitMap(const GeoSearchResult& hit);
GeoSearchResult hitFromMap(const QVariantMap& map);

/// The chips of the selection bar, in order: {kind ("country" | "region" | "city" |
/// "carrier"), label, countryCode}.
QVariantList selectionChips(const ResidentialTarget& draft);

// ---- ISP addresses ----

/// An address passes the country filter ("all" or its code) and, with a query (trimmed,
/// lower-cased), its label, its city or "as" and its number contains the query.
bool ipMatches(const IspIp& ip, const QString& countryFilter, const QString& query);

struct IspGroup {
    QString key;      ///< country, "|", city or ""
    QString country;  ///< lower-case code
    QString title;    ///< the city, or the upper-case country code
    std::vector<IspIp> ips;
};
/// The matching addresses grouped by country and city, groups in order of first appearance,
/// addresses in list order within a group.
std::vector<IspGroup> ispGroups(const std::vector<IspIp>& ips, const QString& countryFilter, const QString& query);

/// The functions above for QML, over target, hit and address maps.
class LocationLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    /// `placeTarget` with the process's geo catalog (none loaded yet: the carrier is dropped).
    Q_INVOKABLE QVariantMap placeTarget(const QVariantMap& draft, const QVariantMap& country,
                                        const QVariantMap& region = {}, const QVariantMap& city = {}) const;
    Q_INVOKABLE QVariantMap carrierTarget(const QVariantMap& draft, const QVariantMap& country,
                                          const QVariantMap& region, const QVariantMap& city, int asn,
                                          const QString& name) const;
    /// chip: "country", "region", "city" or "carrier".
    Q_INVOKABLE QVariantMap withoutChip(const QVariantMap& draft, const QString& chip) const;
    /// Recent target maps as the "Recent" rows list them.
    Q_INVOKABLE QVariantList recentRows(const QVariantList& recent, const QString& pool) const;
    Q_INVOKABLE bool carrierMatches(int asn, const QString& name, const QString& fieldText) const;
    Q_INVOKABLE bool nameMatches(const QString& name, const QString& fieldText) const;
    /// The target map of a search hit map {kind, country: {code, name}, region?, city?, asn?}.
    Q_INVOKABLE QVariantMap hitTarget(const QVariantMap& hit) const;
    Q_INVOKABLE QVariantMap hitView(const QVariantMap& hit) const;
    /// The catalog's search as hit maps (empty while the catalog is not loaded).
    Q_INVOKABLE QVariantList search(const QString& query) const;
    Q_INVOKABLE QVariantList chips(const QVariantMap& draft) const;
    Q_INVOKABLE bool sameTarget(const QVariantMap& a, const QVariantMap& b) const;
    /// {title, subtitle} of a residential target map.
    Q_INVOKABLE QVariantMap describe(const QVariantMap& target) const;
    /// Groups of the matching addresses: {key, country, title, count, ips: [address map + place,
    /// selected]}; `selectedId` is the id of the saved address.
    Q_INVOKABLE QVariantList ispGroups(const QVariantList& ips, const QString& countryFilter, const QString& query,
                                       const QString& selectedId) const;
    /// Address maps numbered within their (country, city, carrier) group, as the service
    /// client numbers them.
    Q_INVOKABLE QVariantList numberIps(const QVariantList& ips) const;
};

}  // namespace vantrel::ui
