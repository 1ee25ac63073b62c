#pragma once
// The offline catalog of places the residential pool can target: countries, regions, ranked
// cities and carriers per place, with a search over their names. Read once per process from
// the shipped asset "geo/catalog.json".
#include "data/models.h"

#include <QCoroTask>
#include <QFuture>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel {

/// Kinds of search hits; the order is the order of the result list.
enum class GeoHitKind { country, region, city, asn };

/// One search hit: always a country; a region hit adds the region, a city hit region and city,
/// a carrier hit the carrier.
struct GeoSearchResult {
    GeoHitKind kind = GeoHitKind::country;
    GeoCountry country;
    std::optional<GeoRegion> region;
    std::optional<GeoCity> city;
    GeoAsnPtr asn;
};

/// The catalog could not be read or parsed; the message names the cause.
class GeoCatalogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GeoCatalog;
using GeoCatalogPtr = std::shared_ptr<const GeoCatalog>;

/// The parsed catalog. Immutable and shared; lookups never fail.
class GeoCatalog {
public:
    /// The process's catalog: the first call starts reading `path` (default: the shipped asset)
    /// on a background thread; every later call shares that pending or finished result,
    /// including a failure (GeoCatalogError), whatever path it passes.
    static QCoro::Task<GeoCatalogPtr> load(std::optional<std::filesystem::path> path = std::nullopt);
    /// The loaded catalog, or null until the first load has succeeded.
    static GeoCatalogPtr instance();
    /// The shipped asset's path.
    static std::filesystem::path assetPath();

    /// Parses catalog JSON text. Throws GeoCatalogError.
    static GeoCatalogPtr parse(std::string_view jsonText);
    /// Reads and parses a catalog file. Throws GeoCatalogError.
    static GeoCatalogPtr readFile(const std::filesystem::path& path);

    /// All countries, in file order.
    const std::vector<GeoCountry>& countries() const { return _countries; }
    /// The country's regions, or an empty list.
    const std::vector<GeoRegion>& regions(std::string_view countryCode) const;
    /// The country's ranked cities; with a region slug only that region's.
    std::vector<GeoCity> cities(std::string_view countryCode,
                                const std::optional<std::string>& region = std::nullopt) const;
    /// Carriers of the country, of a region, or of a city of a region (a city without a region
    /// is ignored); an empty list for an unknown place.
    const std::vector<GeoAsnPtr>& isps(std::string_view countryCode,
                                       const std::optional<std::string>& region = std::nullopt,
                                       const std::optional<std::string>& city = std::nullopt) const;
    /// The carrier name the catalog knows for a number.
    std::optional<std::string> carrierName(std::int64_t asn) const;
    /// Up to 50 hits: names starting with the query before names containing it, countries
    /// before regions, cities and carriers; "7922" and "as7922" find carrier 7922.
    std::vector<GeoSearchResult> search(std::string_view query) const;

    static constexpr std::size_t maxSearchResults = 50;

private:
    friend class GeoCatalogBuilder;

    // A run of bytes in _text.
    struct Span {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    // The search index, one position per entry, kept as parallel arrays so that a search scans
    // only the lower-cased names, packed back to back.
    struct Index {
        std::string names;                 // every name, lower-cased, concatenated
        std::vector<std::uint32_t> start;  // entry i is names[start[i], start[i + 1])
        std::vector<GeoHitKind> kind;
        std::vector<std::uint32_t> ref;           // region, city or carrier position, by kind
        std::vector<std::uint32_t> countryEntry;  // position of each country's entry; its others follow
        std::vector<std::uint32_t> carriers;      // positions of the carrier entries
        std::string numbers;                      // each carrier entry's number in decimal, concatenated
        std::vector<std::uint32_t> numberStart;   // carrier entry k is numbers[numberStart[k], numberStart[k + 1])
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    template <typename V>
    using TextMap = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

    GeoCatalog() = default;
    std::string_view text(Span s) const { return std::string_view(_text).substr(s.at, s.size); }
    const GeoRegion& regionAt(std::size_t country, std::uint32_t region) const {
        return _regions[country][region - _firstRegion[country]];
    }
    std::uint32_t regionOfCity(std::uint32_t city) const;
    std::size_t countryOfEntry(std::size_t entry) const;
    GeoCity cityAt(std::size_t country, std::uint32_t city) const;
    GeoSearchResult hitAt(std::size_t entry) const;

    std::string _text;  // names of regions, cities and carriers
    std::vector<GeoCountry> _countries;
    TextMap<std::uint32_t> _countryByCode;         // the last country of each code
    std::vector<std::vector<GeoRegion>> _regions;  // per country
    std::vector<std::uint32_t> _firstRegion;       // per country: position of its first region
    // Cities are the bulk of the catalog: only their names are kept, as views into _text; their
    // slugs and regions are derived when a GeoCity is asked for.
    std::vector<Span> _cities;                                 // every city's name, in file order
    std::vector<std::uint32_t> _regionFirstCity;               // per region, in file order: its first city
    std::vector<std::uint32_t> _ranked;                        // positions in _cities, country after country
    std::vector<Span> _rankedOf;                               // per country: its run of _ranked
    std::vector<GeoAsnPtr> _asns;                              // one per carrier number, sharing one block
    TextMap<std::vector<GeoAsnPtr>> _carriers;                 // by place key; places without carriers absent
    std::vector<std::pair<std::int64_t, Span>> _carrierNames;  // sorted by number
    Index _index;
};

/// Loads one catalog file once on a background thread and shares the result (also a failure)
/// with every caller. `GeoCatalog::load` uses one for the process.
class GeoCatalogLoader {
public:
    explicit GeoCatalogLoader(std::filesystem::path path);
    /// The catalog, or the stored GeoCatalogError.
    QCoro::Task<GeoCatalogPtr> load();
    /// The catalog once loaded successfully, else null.
    GeoCatalogPtr instance() const { return _instance; }

private:
    struct Outcome {
        GeoCatalogPtr catalog;
        std::exception_ptr error;
    };
    std::filesystem::path _path;
    std::optional<QFuture<Outcome>> _future;
    GeoCatalogPtr _instance;
};

}  // namespace vantrel
