#include "data/geo_catalog.h"

#include "data/format.h"
#include "platform/app_dirs.h"
#include "platform/work_pool.h"

#include <QCoroFuture>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace vantrel {

namespace {

[[noreturn]] void fail(const std::string& what) { throw GeoCatalogError("The geo catalog is invalid: " + what + "."); }

bool isDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The file as read, before slugs, shared carriers and the index are built. Member order
// inside an object is free in JSON, so a place is only built once it has been read whole.
struct RawCity {
    std::optional<std::string> name;
    std::optional<std::vector<std::int64_t>> isps;
};
struct RawRegion {
    std::optional<std::string> name;
    std::optional<std::vector<std::int64_t>> isps;
    std::optional<std::vector<RawCity>> cities;
};
struct RawCountry {
    std::optional<std::string> code;
    std::optional<std::string> name;
    std::optional<std::vector<std::int64_t>> isps;
    std::optional<std::vector<RawRegion>> regions;
    std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> cityRank;
};
struct RawCatalog {
    std::optional<std::vector<std::pair<std::int64_t, std::string>>> carrierNames;
    std::optional<std::vector<RawCountry>> countries;
};

// Streams the JSON into RawCatalog without building a document tree: the tree of a catalog
// this size costs more memory and time than everything built from it.
class Reader : public nlohmann::json_sax<nlohmann::json> {
public:
    RawCatalog out;

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("a flag"); }
    bool number_float(double, const std::string&) override { return scalar("a fraction"); }
    bool binary(binary_t&) override { return scalar("binary"); }
    bool number_integer(number_integer_t v) override { return integer(v); }
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<number_unsigned_t>(INT64_MAX)) return scalar("a number out of range");
        return integer(static_cast<std::int64_t>(v));
    }

    bool string(string_t& v) override {
        if (_stack.empty() || skipping()) return scalar("text");
        const Ctx c = top();
        if (c == Ctx::carrierNames) {
            std::int64_t number = 0;
            const auto [end, ec] = std::from_chars(_key.data(), _key.data() + _key.size(), number);
            if (!isDigits(_key) || ec != std::errc() || end != _key.data() + _key.size()) {
                fail("carrier key \"" + _key + "\" is not a number");
            }
            out.carrierNames->emplace_back(number, std::move(v));
            return true;
        }
        if (c == Ctx::country && (_key == "code" || _key == "name")) {
            (_key == "code" ? country().code : country().name) = std::move(v);
            return true;
        }
        if (c == Ctx::region && _key == "name") return region().name = std::move(v), true;
        if (c == Ctx::city && _key == "name") return city().name = std::move(v), true;
        return scalar("text");
    }

    bool start_object(std::size_t) override {
        if (skipping()) return push(Ctx::skip);
        if (_stack.empty()) return push(Ctx::root);
        switch (top()) {
            case Ctx::root:
                if (_key == "isps") return out.carrierNames.emplace(), push(Ctx::carrierNames);
                break;
            case Ctx::countries: return out.countries->emplace_back(), push(Ctx::country);
            case Ctx::regions: return country().regions->emplace_back(), push(Ctx::region);
            case Ctx::cities: return region().cities->emplace_back(), push(Ctx::city);
            default: break;
        }
        return unexpected("an object");
    }

    bool key(string_t& k) override {
        _key = std::move(k);
        return true;
    }

    bool end_object() override {
        const Ctx c = top();
        _stack.pop_back();
        auto need = [&](bool present, const char* name) {
            if (!present) fail(where(c) + " has no \"" + name + "\"");
        };
        if (c == Ctx::root) {
            need(out.carrierNames.has_value(), "isps");
            need(out.countries.has_value(), "countries");
        } else if (c == Ctx::country) {
            const RawCountry& x = out.countries->back();
            need(x.code.has_value(), "code");
            need(x.name.has_value(), "name");
            need(x.isps.has_value(), "isps");
            need(x.regions.has_value(), "regions");
            need(x.cityRank.has_value(), "cityRank");
        } else if (c == Ctx::region) {
            const RawRegion& x = country().regions->back();
            need(x.name.has_value(), "name");
            need(x.isps.has_value(), "isps");
            need(x.cities.has_value(), "cities");
        } else if (c == Ctx::city) {
            const RawCity& x = region().cities->back();
            need(x.name.has_value(), "name");
            need(x.isps.has_value(), "isps");
        }
        return true;
    }

    bool start_array(std::size_t) override {
        if (skipping()) return push(Ctx::skip);
        if (_stack.empty()) fail("the top level is not an object");
        const Ctx c = top();
        if (c == Ctx::root && _key == "countries") return out.countries.emplace(), push(Ctx::countries);
        if (_key == "isps" && (c == Ctx::country || c == Ctx::region || c == Ctx::city)) {
            auto& list = c == Ctx::country ? country().isps : c == Ctx::region ? region().isps : city().isps;
            return list.emplace(), push(Ctx::carriers);
        }
        if (c == Ctx::country && _key == "regions") return country().regions.emplace(), push(Ctx::regions);
        if (c == Ctx::country && _key == "cityRank") return country().cityRank.emplace(), push(Ctx::rank);
        if (c == Ctx::region && _key == "cities") return region().cities.emplace(), push(Ctx::cities);
        if (c == Ctx::rank) {
            _pairSize = 0;
            return country().cityRank->emplace_back(), push(Ctx::rankPair);
        }
        return unexpected("an array");
    }

    bool end_array() override {
        const Ctx c = top();
        _stack.pop_back();
        if (c == Ctx::rankPair && _pairSize != 2) fail(where(Ctx::country) + " cityRank holds a non-pair");
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        fail(std::string("not JSON (") + e.what() + ")");
    }

private:
    enum class Ctx {
        root,
        carrierNames,
        countries,
        country,
        regions,
        region,
        cities,
        city,
        carriers,
        rank,
        rankPair,
        skip
    };

    std::vector<Ctx> _stack;
    std::string _key;
    int _pairSize = 0;

    Ctx top() const { return _stack.back(); }
    bool push(Ctx c) {
        _stack.push_back(c);
        return true;
    }
    bool skipping() const { return !_stack.empty() && _stack.back() == Ctx::skip; }
    // Members this reader does not know are passed over whole.
    bool unknownMember() const {
        const Ctx c = top();
        return c == Ctx::root || c == Ctx::country || c == Ctx::region || c == Ctx::city;
    }

    RawCountry& country() { return out.countries->back(); }
    RawRegion& region() { return country().regions->back(); }
    RawCity& city() { return region().cities->back(); }

    bool integer(std::int64_t v) {
        if (_stack.empty() || skipping()) return scalar("a number");
        const Ctx c = top();
        if (c == Ctx::carriers) {
            const Ctx owner = _stack[_stack.size() - 2];
            auto& list = owner == Ctx::country ? country().isps : owner == Ctx::region ? region().isps : city().isps;
            list->push_back(v);
            return true;
        }
        if (c == Ctx::rankPair) {
            auto& pair = country().cityRank->back();
            if (_pairSize == 0) pair.first = v;
            if (_pairSize == 1) pair.second = v;
            ++_pairSize;
            return true;
        }
        return scalar("a number");
    }

    bool scalar(const char* what) {
        if (skipping()) return true;
        return unexpected(what, false);
    }

    // A value where the reader expects something else: passed over as an unknown member,
    // otherwise an error. Containers passed over are skipped up to their end.
    bool unexpected(const char* what, bool container = true) {
        if (_stack.empty()) fail("the top level is not an object");
        const Ctx c = top();
        if (unknownMember()) {
            // An unknown member's value: skip it; a known one of the wrong type is an error.
            static const std::set<std::string_view> known[] = {{"isps", "countries"},
                                                               {"code", "name", "isps", "regions", "cityRank"},
                                                               {"name", "isps", "cities"},
                                                               {"name", "isps"}};
            const auto& names = known[c == Ctx::root ? 0 : c == Ctx::country ? 1 : c == Ctx::region ? 2 : 3];
            if (!names.count(_key)) return container ? push(Ctx::skip) : true;
            fail(where(c) + " member \"" + _key + "\" is " + what + ", of the wrong type");
        }
        if (c == Ctx::carrierNames) fail("the name of carrier \"" + _key + "\" is " + what + ", not text");
        const char* expected = c == Ctx::carriers   ? "a carrier number (an integer)"
                               : c == Ctx::rankPair ? "a cityRank position (an integer)"
                               : c == Ctx::rank     ? "a cityRank pair"
                                                    : "an object";
        fail(where(c) + " holds " + what + " where " + expected + " belongs");
    }

    std::string where(Ctx c) const {
        if (c == Ctx::root || c == Ctx::carrierNames || !out.countries || out.countries->empty()) return "the catalog";
        const RawCountry& x = out.countries->back();
        std::string s = x.code ? "country " + *x.code : "country #" + std::to_string(out.countries->size() - 1);
        if (c == Ctx::country || c == Ctx::rank || c == Ctx::rankPair || !x.regions || x.regions->empty()) return s;
        s += " region #" + std::to_string(x.regions->size() - 1);
        const RawRegion& r = x.regions->back();
        if (c == Ctx::region || !r.cities || r.cities->empty()) return s;
        return s + " city #" + std::to_string(r.cities->size() - 1);
    }
};

std::string lowered(const std::string& s) {
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (!ascii) return QString::fromStdString(s).toLower().toStdString();
    std::string out = s;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::unique_ptr<GeoCatalogLoader>& processLoader() {
    static std::unique_ptr<GeoCatalogLoader> loader;
    return loader;
}

}  // namespace

void GeoCatalog::addEntry(const std::string& name, GeoHitKind kind, std::size_t country, std::size_t region,
                          std::size_t city, GeoAsnPtr asn) {
    if (_index.start.empty()) _index.start.push_back(0);
    _index.names += lowered(name);
    _index.start.push_back(static_cast<std::uint32_t>(_index.names.size()));
    if (asn) {
        _index.carriers.push_back(static_cast<std::uint32_t>(_index.kind.size()));
        _index.asKey.push_back("as" + std::to_string(asn->asn));
    }
    _index.kind.push_back(kind);
    _index.country.push_back(static_cast<std::uint32_t>(country));
    _index.region.push_back(static_cast<std::uint32_t>(region));
    _index.city.push_back(static_cast<std::uint32_t>(city));
    _index.asn.push_back(std::move(asn));
}

GeoSearchResult GeoCatalog::hitAt(std::size_t i) const {
    GeoSearchResult hit{_index.kind[i], _countries[_index.country[i]], {}, {}, _index.asn[i]};
    if (hit.kind == GeoHitKind::region || hit.kind == GeoHitKind::city) hit.region = _allRegions[_index.region[i]];
    if (hit.kind == GeoHitKind::city) hit.city = _allCities[_index.city[i]];
    return hit;
}

GeoCatalogPtr GeoCatalog::parse(std::string_view jsonText) {
    Reader reader;
    nlohmann::json::sax_parse(jsonText, &reader);
    RawCatalog& raw = reader.out;

    std::shared_ptr<GeoCatalog> catalog(new GeoCatalog());
    GeoCatalog& c = *catalog;
    for (auto& [number, name] : *raw.carrierNames) c._carrierNames[number] = std::move(name);

    std::unordered_map<std::int64_t, GeoAsnPtr> shared;
    auto carriers = [&](const std::vector<std::int64_t>& numbers) {
        std::vector<GeoAsnPtr> out;
        out.reserve(numbers.size());
        for (const std::int64_t number : numbers) {
            GeoAsnPtr& asn = shared[number];
            if (!asn) {
                auto name = c._carrierNames.find(number);
                asn = std::make_shared<const GeoAsn>(
                    GeoAsn{number, name != c._carrierNames.end() ? name->second : "AS" + std::to_string(number)});
            }
            out.push_back(asn);
        }
        return out;
    };

    // Sized up front: growing these by doubling would briefly hold two copies of each.
    std::size_t regionCount = 0, cityCount = 0, entryCount = 0, nameBytes = 0;
    for (const RawCountry& co : *raw.countries) {
        entryCount += 1 + co.isps->size();
        nameBytes += co.name->size() + 16 * co.isps->size();
        regionCount += co.regions->size();
        for (const RawRegion& ro : *co.regions) {
            cityCount += ro.cities->size();
            nameBytes += ro.name->size();
            for (const RawCity& cy : *ro.cities) nameBytes += cy.name->size();
        }
    }
    entryCount += regionCount + cityCount;
    c._countries.reserve(raw.countries->size());
    c._allRegions.reserve(regionCount);
    c._allCities.reserve(cityCount);
    c._index.names.reserve(nameBytes);
    c._index.start.reserve(entryCount + 1);
    c._index.kind.reserve(entryCount);
    c._index.country.reserve(entryCount);
    c._index.region.reserve(entryCount);
    c._index.city.reserve(entryCount);
    c._index.asn.reserve(entryCount);
    for (std::size_t ci = 0; ci < raw.countries->size(); ++ci) {
        RawCountry& co = (*raw.countries)[ci];
        const GeoCountry& country = c._countries.emplace_back(GeoCountry{std::move(*co.code), std::move(*co.name)});
        c.addEntry(country.name, GeoHitKind::country, ci);

        auto countryCarriers = carriers(*co.isps);
        for (const GeoAsnPtr& asn : countryCarriers) c.addEntry(asn->name, GeoHitKind::asn, ci, 0, 0, asn);
        if (!countryCarriers.empty()) c._carriers[country.code] = std::move(countryCarriers);

        std::vector<GeoRegion> regions;
        std::vector<std::size_t> firstCity;  // position in _allCities of each region's first city
        regions.reserve(co.regions->size());
        for (RawRegion& ro : *co.regions) {
            GeoRegion region{slugify(*ro.name), std::move(*ro.name)};
            const std::size_t regionAt = c._allRegions.size();
            c._allRegions.push_back(region);
            c.addEntry(region.name, GeoHitKind::region, ci, regionAt);
            // Places without carriers are not stored: an unknown key reads as an empty list too.
            const std::string regionKey = country.code + "/" + region.slug;
            if (auto list = carriers(*ro.isps); !list.empty()) c._carriers[regionKey] = std::move(list);

            firstCity.push_back(c._allCities.size());
            for (RawCity& cy : *ro.cities) {
                const GeoCity& city =
                    c._allCities.emplace_back(GeoCity{slugify(*cy.name), std::move(*cy.name), region.slug});
                c.addEntry(city.name, GeoHitKind::city, ci, regionAt, c._allCities.size() - 1);
                if (auto list = carriers(*cy.isps); !list.empty()) {
                    c._carriers[regionKey + "/" + city.slug] = std::move(list);
                }
            }
            regions.push_back(std::move(region));
        }
        firstCity.push_back(c._allCities.size());

        std::vector<std::uint32_t> ranked;
        ranked.reserve(co.cityRank->size());
        for (const auto& [r, k] : *co.cityRank) {
            const auto region = static_cast<std::size_t>(r);
            if (r < 0 || region >= regions.size() || k < 0 ||
                static_cast<std::size_t>(k) >= firstCity[region + 1] - firstCity[region]) {
                fail("country " + country.code + " cityRank names [" + std::to_string(r) + ", " + std::to_string(k) +
                     "], which does not exist");
            }
            ranked.push_back(static_cast<std::uint32_t>(firstCity[region] + static_cast<std::size_t>(k)));
        }
        c._regions[country.code] = std::move(regions);
        c._cities[country.code] = std::move(ranked);
    }
    if (c._index.start.empty()) c._index.start.push_back(0);
    return catalog;
}

GeoCatalogPtr GeoCatalog::readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw GeoCatalogError("The geo catalog could not be read (" + path.string() + ": " + std::strerror(errno) +
                              ").");
    }
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in) throw GeoCatalogError("The geo catalog could not be read (" + path.string() + ").");
    return parse(text);
}

std::filesystem::path GeoCatalog::assetPath() {
    return std::filesystem::path(vantrel::assetPath(QStringLiteral("geo/catalog.json")).toStdString());
}

QCoro::Task<GeoCatalogPtr> GeoCatalog::load(std::optional<std::filesystem::path> path) {
    auto& loader = processLoader();
    if (!loader) loader = std::make_unique<GeoCatalogLoader>(path ? *path : assetPath());
    co_return co_await loader->load();
}

GeoCatalogPtr GeoCatalog::instance() {
    const auto& loader = processLoader();
    return loader ? loader->instance() : nullptr;
}

const std::vector<GeoRegion>& GeoCatalog::regions(std::string_view countryCode) const {
    static const std::vector<GeoRegion> none;
    auto it = _regions.find(countryCode);
    return it != _regions.end() ? it->second : none;
}

std::vector<GeoCity> GeoCatalog::cities(std::string_view countryCode, const std::optional<std::string>& region) const {
    std::vector<GeoCity> out;
    auto it = _cities.find(countryCode);
    if (it == _cities.end()) return out;
    out.reserve(it->second.size());
    for (std::uint32_t i : it->second) {
        const GeoCity& city = _allCities[i];
        if (!region || city.regionSlug == *region) out.push_back(city);
    }
    return out;
}

const std::vector<GeoAsnPtr>& GeoCatalog::carriersOf(const std::string& key) const {
    static const std::vector<GeoAsnPtr> none;
    auto it = _carriers.find(key);
    return it != _carriers.end() ? it->second : none;
}

const std::vector<GeoAsnPtr>& GeoCatalog::isps(std::string_view countryCode, const std::optional<std::string>& region,
                                               const std::optional<std::string>& city) const {
    std::string key(countryCode);
    if (region) {
        key += "/" + *region;
        if (city) key += "/" + *city;
    }
    return carriersOf(key);
}

std::optional<std::string> GeoCatalog::carrierName(std::int64_t asn) const {
    auto it = _carrierNames.find(asn);
    if (it == _carrierNames.end()) return std::nullopt;
    return it->second;
}

std::vector<GeoSearchResult> GeoCatalog::search(std::string_view query) const {
    const std::string q =
        lowered(QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size())).trimmed().toStdString());
    if (q.empty()) return {};

    std::string numberQuery;
    const std::string_view digits = std::string_view(q).starts_with("as") ? std::string_view(q).substr(2) : q;
    if (isDigits(digits)) numberQuery = "as" + std::string(digits);

    // Only the first results of each bucket can make the list, so each keeps at most that many.
    std::array<std::vector<std::uint32_t>, 8> buckets;
    for (auto& b : buckets) b.reserve(maxSearchResults);
    auto put = [&](std::size_t bucket, std::size_t i) {
        if (buckets[bucket].size() < maxSearchResults) buckets[bucket].push_back(static_cast<std::uint32_t>(i));
    };

    // Carrier numbers first: those entries rank as carriers whatever their names hold.
    std::vector<std::uint32_t> byNumber;
    if (!numberQuery.empty()) {
        for (std::size_t k = 0; k < _index.carriers.size(); ++k) {
            if (_index.asKey[k].starts_with(numberQuery)) byNumber.push_back(_index.carriers[k]);
        }
    }
    auto numberHit = byNumber.begin();

    // One pass of substring search over all names packed together; each occurrence is mapped
    // to its entry by walking the entry boundaries forward, and the first occurrence in an
    // entry decides between "starts with" and "contains".
    const std::string_view all = _index.names;
    const auto& start = _index.start;
    const std::size_t count = _index.kind.size();
    std::size_t entry = 0;
    std::size_t from = 0;
    while (entry < count) {
        const std::size_t at = all.find(q, from);
        if (at == std::string_view::npos) break;
        while (start[entry + 1] <= at) ++entry;
        const std::size_t next = start[entry + 1];
        if (at + q.size() <= next) {
            while (numberHit != byNumber.end() && *numberHit < entry) ++numberHit;
            if (numberHit == byNumber.end() || *numberHit != entry) {
                const auto kind = static_cast<std::size_t>(_index.kind[entry]);
                put(at == start[entry] ? kind : 4 + kind, entry);
            }
        }
        from = next;
        ++entry;
    }
    if (!byNumber.empty()) {
        // Merge with the carriers whose names start with the query, keeping catalog order.
        std::vector<std::uint32_t> merged;
        std::merge(byNumber.begin(), byNumber.end(), buckets[3].begin(), buckets[3].end(), std::back_inserter(merged));
        if (merged.size() > maxSearchResults) merged.resize(maxSearchResults);
        buckets[3] = std::move(merged);
    }

    std::vector<GeoSearchResult> out;
    out.reserve(maxSearchResults);
    for (const auto& bucket : buckets) {
        for (std::uint32_t i : bucket) {
            if (out.size() == maxSearchResults) return out;
            out.push_back(hitAt(i));
        }
    }
    return out;
}

GeoCatalogLoader::GeoCatalogLoader(std::filesystem::path path) : _path(std::move(path)) {}

QCoro::Task<GeoCatalogPtr> GeoCatalogLoader::load() {
    if (!_future) {
        _future = QtConcurrent::run(workPool(), [path = _path]() -> Outcome {
            try {
                return {GeoCatalog::readFile(path), nullptr};
            } catch (...) {
                return {nullptr, std::current_exception()};
            }
        });
    }
    const QFuture<Outcome> future = *_future;
    const Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    _instance = outcome.catalog;
    co_return outcome.catalog;
}

}  // namespace vantrel
