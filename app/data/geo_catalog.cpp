/*
 * Loads a catalog of countries, regions, cities and carrier numbers from a JSON file, and answers
 * lookups and name searches over it. GeoCatalogBuilder receives the parser's events one at a time,
 * checks the file's shape and fills the catalog's flat tables. Its finish step then turns carrier
 * numbers into shared records, keys carrier lists by place, and packs every searchable name into
 * one lowered text. GeoCatalogLoader reads the file once on the work pool and hands the same
 * result to every caller, and GeoCatalog::load and instance reach it through one loader per
 * process. Cities and regions are numbered across the whole catalog, and regionOfCity and
 * countryOfEntry map those positions back by binary search.
 */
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

// Every load error passes through here, so each message starts with the same prefix. No parser
// callback ever reports failure by returning false; each either returns true or throws.
[[noreturn]] void fail(const std::string& what) { throw GeoCatalogError("The geo catalog is invalid: " + what + "."); }

// Empty text does not count as a number, so a bare "as" query or an empty carrier key is never
// taken as digits.
bool isDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

void appendLowered(std::string& out, std::string_view s) {
    // Text with any byte at or above 0x80 goes through QString, so letters outside ASCII are
    // lowered by Unicode rules. Pure ASCII takes the byte loop, which changes only A to Z.
    if (!std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out += QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
        return;
    }
    for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

std::string lowered(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    appendLowered(out, s);
    return out;
}

// One loader per process. The first GeoCatalog::load creates it and it lasts until exit; instance
// reads it without creating it.
std::unique_ptr<GeoCatalogLoader>& processLoader() {
    static std::unique_ptr<GeoCatalogLoader> loader;
    return loader;
}

}  // namespace

// Streams the JSON straight into the catalog's compact tables, without a document tree or a
// copy of the file's structure: names go into one text buffer, carrier lists into one array of
// numbers, places into flat records. Member order inside an object is free in JSON, so what
// depends on a whole place (required members, slugs of regions, city ranks, the search index,
// the carrier lists by place key) is settled once the place or the file has been read.
class GeoCatalogBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    // The catalog is filled in place while parsing. finish moves it out, which leaves the builder
    // without one.
    GeoCatalogBuilder() : _c(new GeoCatalog()) {}

    std::shared_ptr<GeoCatalog> finish();

    // Nulls, flags, fractions and binary values have no place in the catalog. They are passed over
    // inside unknown members and fail the load anywhere else.
    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("a flag"); }
    bool number_float(double, const std::string&) override { return scalar("a fraction"); }
    bool binary(binary_t&) override { return scalar("binary"); }
    bool number_integer(number_integer_t v) override { return integer(v); }
    // Values beyond the signed 64-bit range are treated like any other unwanted value, so every
    // number kept fits std::int64_t.
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<number_unsigned_t>(INT64_MAX)) return scalar("a number out of range");
        return integer(static_cast<std::int64_t>(v));
    }

    bool string(string_t& v) override {
        // Text inside a skipped member is ignored by scalar. A text that is the whole document
        // fails there.
        if (_stack.empty() || skipping()) return scalar("text");
        const Ctx c = top();
        // Inside the top-level "isps" object, the member key is the carrier number and the text is
        // its name. The key must be plain decimal digits that fit int64: "123" passes, while "-5",
        // "+5" and a twenty-digit key fail. Names are kept in file order and sorted only in
        // finish.
        if (c == Ctx::carrierNames) {
            std::int64_t number = 0;
            const auto [end, ec] = std::from_chars(_key.data(), _key.data() + _key.size(), number);
            if (!isDigits(_key) || ec != std::errc() || end != _key.data() + _key.size()) {
                fail("carrier key \"" + _key + "\" is not a number");
            }
            _carrierNames.emplace_back(number, keep(v));
            return true;
        }
        // Country code and name are held as std::string because finish moves them into GeoCountry.
        // Region and city names go straight into the text buffer as spans. A second value for a
        // member replaces the first.
        if (c == Ctx::country && (_key == "code" || _key == "name")) {
            (_key == "code" ? country().code : country().name) = std::move(v);
            return seen(country().seen, _key == "code" ? code : name);
        }
        if (c == Ctx::region && _key == "name") return region().name = keep(v), seen(region().seen, name);
        if (c == Ctx::city && _key == "name") return city().name = keep(v), seen(city().seen, name);
        return scalar("text");
    }

    // Objects are accepted in only four places: the whole document, the top-level "isps" member,
    // and elements of the countries, regions and cities arrays. A new country or region notes how
    // many regions and cities exist so far, which is where its own run starts.
    bool start_object(std::size_t) override {
        if (skipping()) return push(Ctx::skip);
        if (_stack.empty()) return push(Ctx::root);
        switch (top()) {
            case Ctx::root:
                if (_key == "isps") {
                    _carrierNames.clear();
                    _seen |= isps;
                    return push(Ctx::carrierNames);
                }
                break;
            case Ctx::countries:
                // Clearing _rank here keeps one country's cityRank pairs out of the next country.
                _countries.push_back({.firstRegion = count(_regions), .firstCity = count(_c->_cities)});
                _rank.clear();
                return push(Ctx::country);
            case Ctx::regions: _regions.push_back({.firstCity = count(_c->_cities)}); return push(Ctx::region);
            case Ctx::cities:
                // The city gets an empty span in the catalog now and its name span in finish.
                // _cityPlaces grows beside it, so the two stay index for index.
                _c->_cities.emplace_back();
                _cityPlaces.emplace_back();
                return push(Ctx::city);
            default: break;
        }
        return unexpected("an object");
    }

    bool key(string_t& k) override {
        _key = std::move(k);
        return true;
    }

    // Required members are checked only when the object closes, since JSON puts no order on
    // members. Closing a country resolves its cityRank, and closing a region fixes where its
    // cities end. Skipped and carrier-name objects are only popped.
    bool end_object() override {
        const Ctx c = top();
        auto need = [&](unsigned members, unsigned member, const char* name) {
            if (!(members & member)) fail(where() + " has no \"" + name + "\"");
        };
        if (c == Ctx::root) {
            need(_seen, isps, "isps");
            need(_seen, countries, "countries");
        } else if (c == Ctx::country) {
            const Country& x = country();
            need(x.seen, code, "code");
            need(x.seen, name, "name");
            need(x.seen, isps, "isps");
            need(x.seen, regions, "regions");
            need(x.seen, cityRank, "cityRank");
            // Runs after the country's regions array has closed, because it reads each region's
            // endCity.
            rank();
        } else if (c == Ctx::region) {
            need(region().seen, name, "name");
            need(region().seen, isps, "isps");
            need(region().seen, cities, "cities");
            region().endCity = count(_c->_cities);
        } else if (c == Ctx::city) {
            need(city().seen, name, "name");
            need(city().seen, isps, "isps");
        }
        _stack.pop_back();
        return true;
    }

    bool start_array(std::size_t) override {
        if (skipping()) return push(Ctx::skip);
        if (_stack.empty()) fail("the top level is not an object");
        const Ctx c = top();
        // A member given twice counts as given once, with its last value.
        if (c == Ctx::root && _key == "countries") {
            // Starting the countries array over drops every country, region, city and rank read so
            // far, so only the last such array counts.
            _countries.clear();
            _regions.clear();
            _c->_cities.clear();
            _cityPlaces.clear();
            _c->_ranked.clear();
            _c->_rankedOf.clear();
            _seen |= countries;
            return push(Ctx::countries);
        }
        if (_key == "isps" && (c == Ctx::country || c == Ctx::region || c == Ctx::city)) {
            Place& place = c == Ctx::country ? country() : c == Ctx::region ? static_cast<Place&>(region()) : city();
            // A repeated "isps" member starts a new run at the end of _refs, and the place's span
            // covers only that run.
            place.isps = {count(_refs), 0};
            seen(place.seen, isps);
            return push(Ctx::carriers);
        }
        if (c == Ctx::country && _key == "regions") {
            // A repeated "regions" array cuts back to where the country began, dropping the
            // regions and cities the earlier array added.
            _regions.resize(country().firstRegion);
            dropCitiesFrom(country().firstCity);
            seen(country().seen, regions);
            return push(Ctx::regions);
        }
        if (c == Ctx::country && _key == "cityRank") {
            _rank.clear();
            seen(country().seen, cityRank);
            return push(Ctx::rank);
        }
        if (c == Ctx::region && _key == "cities") {
            // A repeated "cities" array likewise drops the cities the region's earlier array
            // added.
            dropCitiesFrom(region().firstCity);
            seen(region().seen, cities);
            return push(Ctx::cities);
        }
        // Each element of cityRank is an array of its own, read as one [region, city] pair.
        if (c == Ctx::rank) {
            _pairSize = 0;
            _rank.emplace_back();
            return push(Ctx::rankPair);
        }
        return unexpected("an array");
    }

    bool end_array() override {
        const Ctx c = top();
        // _pairSize counts every integer in the pair, so [1] and [1, 2, 3] both fail here.
        if (c == Ctx::rankPair && _pairSize != 2) fail(where() + " cityRank holds a non-pair");
        _stack.pop_back();
        return true;
    }

    // Reached for input that is not JSON, such as empty text. The parser's own message is kept
    // inside the error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        fail(std::string("not JSON (") + e.what() + ")");
    }

private:
    using Span = GeoCatalog::Span;
    // What the reader is inside, one entry per open object or array. The top of _stack decides how
    // each event is read.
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
    // Required members, noted as they are read.
    enum Member : unsigned { code = 1, name = 2, isps = 4, regions = 8, cityRank = 16, cities = 32, countries = 64 };
    // What every place shares: its run of carrier numbers and the required members seen so far.
    struct Place {
        Span isps;  // run of _refs
        unsigned seen = 0;
    };
    struct Country : Place {
        std::string code;
        std::string name;
        std::uint32_t firstRegion = 0;  // position in _regions
        std::uint32_t firstCity = 0;    // position in the catalog's cities
    };
    struct Region : Place {
        Span name;
        // firstCity up to endCity is the region's run in the catalog's cities. endCity is set when
        // the region closes.
        std::uint32_t firstCity = 0;
        std::uint32_t endCity = 0;
    };
    struct City : Place {
        Span name;
    };

    std::shared_ptr<GeoCatalog> _c;
    std::vector<Ctx> _stack;
    // The name of the member read last. The value events that follow use it to learn which member
    // they belong to.
    std::string _key;
    unsigned _seen = 0;  // members of the top level
    // Integers seen in the open cityRank pair; only the first two are stored.
    int _pairSize = 0;
    std::vector<std::pair<std::int64_t, Span>> _carrierNames;  // in file order
    std::vector<std::int64_t> _refs;                           // every carrier list, back to back
    std::vector<Country> _countries;
    std::vector<Region> _regions;
    std::vector<City> _cityPlaces;                             // beside the catalog's cities: what only the build needs
    std::vector<std::pair<std::int64_t, std::int64_t>> _rank;  // the open country's cityRank
    std::optional<std::string> _rankError;                     // reported once the file is read

    static std::uint32_t count(const auto& list) { return static_cast<std::uint32_t>(list.size()); }
    static bool seen(unsigned& members, unsigned member) {
        members |= member;
        return true;
    }
    // Appends to the catalog's single text buffer and returns where the text sits. Spans hold
    // offsets, not pointers, so they stay valid as the buffer grows.
    Span keep(std::string_view text) {
        const Span s{count(_c->_text), static_cast<std::uint32_t>(text.size())};
        _c->_text += text;
        return s;
    }
    // Keeps the catalog's cities and _cityPlaces the same length, index for index.
    void dropCitiesFrom(std::uint32_t first) {
        _c->_cities.resize(first);
        _cityPlaces.resize(first);
    }

    Ctx top() const { return _stack.back(); }
    bool push(Ctx c) {
        _stack.push_back(c);
        return true;
    }
    bool skipping() const { return !_stack.empty() && _stack.back() == Ctx::skip; }
    // Scans the whole stack, so where() can tell whether a country, region or city is open at any
    // depth.
    bool inside(Ctx c) const { return std::find(_stack.begin(), _stack.end(), c) != _stack.end(); }
    // Members this reader does not know are passed over whole.
    bool unknownMember() const {
        // Only objects with named members can hold unknown ones. Array elements have no name, so
        // anything unexpected inside an array fails.
        const Ctx c = top();
        return c == Ctx::root || c == Ctx::country || c == Ctx::region || c == Ctx::city;
    }

    Country& country() { return _countries.back(); }
    Region& region() { return _regions.back(); }
    City& city() { return _cityPlaces.back(); }

    // Numbers are kept in only two places, carrier lists and cityRank pairs; anywhere else they go
    // to scalar.
    bool integer(std::int64_t v) {
        if (_stack.empty() || skipping()) return scalar("a number");
        const Ctx c = top();
        if (c == Ctx::carriers) {
            // The entry below carriers on the stack is the place whose "isps" array is open, which
            // is the last country, region or city pushed.
            const Ctx owner = _stack[_stack.size() - 2];
            Place& place = owner == Ctx::country  ? country()
                           : owner == Ctx::region ? static_cast<Place&>(region())
                                                  : city();
            // Nothing else enters _refs while the array is open, so growing the size keeps the
            // place's span covering exactly its numbers.
            _refs.push_back(v);
            ++place.isps.size;
            return true;
        }
        if (c == Ctx::rankPair) {
            auto& pair = _rank.back();
            if (_pairSize == 0) pair.first = v;
            if (_pairSize == 1) pair.second = v;
            ++_pairSize;
            return true;
        }
        return scalar("a number");
    }

    // The open country's cityRank as positions among all cities. A position out of range fails
    // the load, but only once the whole file has been read, so that a fault in the file's
    // structure further on is the one reported.
    void rank() {
        // Example: a country whose regions sit at positions 4 to 6 of _regions, whose second
        // region holds cities 10 to 13. The pair [1, 2] passes and becomes city 12. The pair [3,
        // 0] is out of range, because the country has only three regions.
        const Country& co = country();
        const std::uint32_t regionCount = count(_regions) - co.firstRegion;
        const auto at = count(_c->_ranked);
        for (const auto& [r, k] : _rank) {
            if (r < 0 || r >= regionCount || k < 0 ||
                k >= _regions[co.firstRegion + r].endCity - _regions[co.firstRegion + r].firstCity) {
                // Only the first bad pair gets a message; later bad pairs are dropped without one.
                if (!_rankError) {
                    _rankError = "country " + co.code + " cityRank names [" + std::to_string(r) + ", " +
                                 std::to_string(k) + "], which does not exist";
                }
                continue;
            }
            _c->_ranked.push_back(_regions[co.firstRegion + r].firstCity + static_cast<std::uint32_t>(k));
        }
        // The country's span is the run of _ranked added by this call.
        _c->_rankedOf.resize(_countries.size());
        _c->_rankedOf.back() = {at, count(_c->_ranked) - at};
        _rank.clear();
    }

    // Inside a skipped value every scalar is accepted. Elsewhere a scalar is never a container, so
    // nothing is pushed for it.
    bool scalar(const char* what) {
        if (skipping()) return true;
        return unexpected(what, false);
    }

    // A value where the reader expects something else: passed over as an unknown member,
    // otherwise an error. Containers passed over are skipped up to their end.
    bool unexpected(const char* what, bool container = true) {
        // Reached when the document itself is a scalar.
        if (_stack.empty()) fail("the top level is not an object");
        const Ctx c = top();
        if (unknownMember()) {
            // An unknown member's value: skip it; a known one of the wrong type is an error.
            static const std::set<std::string_view> known[] = {{"isps", "countries"},
                                                               {"code", "name", "isps", "regions", "cityRank"},
                                                               {"name", "isps", "cities"},
                                                               {"name", "isps"}};
            // The sets are chosen by the kind of the open object: root, country, region or city.
            const auto& names = known[c == Ctx::root ? 0 : c == Ctx::country ? 1 : c == Ctx::region ? 2 : 3];
            // An unknown container is skipped whole: skip is pushed, so its contents are ignored
            // until its end pops it. An unknown scalar is simply dropped.
            if (!names.count(_key)) return container ? push(Ctx::skip) : true;
            fail(where() + " member \"" + _key + "\" is " + what + ", of the wrong type");
        }
        if (c == Ctx::carrierNames) fail("the name of carrier \"" + _key + "\" is " + what + ", not text");
        const char* expected = c == Ctx::carriers   ? "a carrier number (an integer)"
                               : c == Ctx::rankPair ? "a cityRank position (an integer)"
                               : c == Ctx::rank     ? "a cityRank pair"
                                                    : "an object";
        fail(where() + " holds " + what + " where " + expected + " belongs");
    }

    // The open place, for error messages: "the catalog", "country us", "country us region #2
    // city #0".
    std::string where() const {
        // Region and city numbers count from zero within the open country and region, so the third
        // region of country us is "country us region #2". Before its code has been read, a country
        // is named by its position among all countries.
        if (!inside(Ctx::country)) return "the catalog";
        const Country& co = _countries.back();
        std::string s = co.seen & code ? "country " + co.code : "country #" + std::to_string(_countries.size() - 1);
        if (!inside(Ctx::region)) return s;
        s += " region #" + std::to_string(_regions.size() - 1 - co.firstRegion);
        if (!inside(Ctx::city)) return s;
        return s + " city #" + std::to_string(_c->_cities.size() - 1 - _regions.back().firstCity);
    }
};

// Runs once, after the parse. It reports a held cityRank error, then builds the sorted carrier
// names, the shared carrier records, the carrier lists keyed by place, and the search index. The
// order matters because each step reads what the previous one left.
std::shared_ptr<GeoCatalog> GeoCatalogBuilder::finish() {
    if (_rankError) fail(*_rankError);
    GeoCatalog& c = *_c;

    // Carrier names by number; of a number given twice the last name counts.
    std::stable_sort(_carrierNames.begin(), _carrierNames.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The stable sort keeps file order among equal numbers, so overwriting here keeps the name
    // given last. For example, {7: a, 3: b, 7: c} ends as {3: b, 7: c}.
    for (const auto& entry : _carrierNames) {
        if (!c._carrierNames.empty() && c._carrierNames.back().first == entry.first) {
            c._carrierNames.back() = entry;
        } else {
            c._carrierNames.push_back(entry);
        }
    }
    // Swapping with an empty vector releases its memory, which clear alone would not.
    decltype(_carrierNames)().swap(_carrierNames);

    // One GeoAsn per carrier number, all in one block that every pointer shares.
    std::vector<std::uint32_t> asnOf(_refs.size());  // each entry of _refs as a position in _asns
    {
        // Each distinct number gets the next free position the first time it is met. For _refs 30,
        // 10, 30, the positions are 30 -> 0 and 10 -> 1, and asnOf is 0, 1, 0. The size is read
        // before the insert, so it is the size before this number joins.
        std::unordered_map<std::int64_t, std::uint32_t> positions;
        for (std::size_t i = 0; i < _refs.size(); ++i) {
            asnOf[i] = positions.try_emplace(_refs[i], count(positions)).first->second;
        }
        auto block = std::make_shared<std::vector<GeoAsn>>(positions.size());
        for (const auto& [number, at] : positions) {
            GeoAsn& asn = (*block)[at];
            asn.asn = number;
            // The names were settled above, which carrierName needs. A number without a name is
            // shown as "AS" followed by its digits, for example "AS123".
            auto name = c.carrierName(number);
            asn.name = name ? std::move(*name) : "AS" + std::to_string(number);
        }
        c._asns.reserve(block->size());
        for (GeoAsn& asn : *block) c._asns.emplace_back(block, &asn);
    }
    // Turns a place's run of _refs into its carrier records, in file order with repeats kept.
    auto carriers = [&](Span s) {
        std::vector<GeoAsnPtr> out;
        out.reserve(s.size);
        for (std::uint32_t i = s.at; i < s.at + s.size; ++i) out.push_back(c._asns[asnOf[i]]);
        return out;
    };

    // The search index, sized up front: growing by doubling would leave slack behind.
    std::size_t entries = c._cities.size() + _regions.size(), nameBytes = 0;
    for (const Country& co : _countries) entries += 1 + co.isps.size, nameBytes += co.name.size();
    for (const Region& r : _regions) nameBytes += r.name.size;
    for (const City& cy : _cityPlaces) nameBytes += cy.name.size;
    for (const Country& co : _countries) {
        for (std::uint32_t i = co.isps.at; i < co.isps.at + co.isps.size; ++i)
            nameBytes += c._asns[asnOf[i]]->name.size();
    }
    GeoCatalog::Index& index = c._index;
    index.names.reserve(nameBytes);
    index.start.reserve(entries + 1);
    index.kind.reserve(entries);
    index.countryEntry.reserve(_countries.size());
    index.ref.reserve(entries);
    // start and numberStart begin with 0, so entry i spans start[i] to start[i+1]; each holds one
    // more offset than it has entries.
    index.start.push_back(0);
    index.numberStart.push_back(0);
    // Adds one search entry, with its lowered name appended to names. A carrier entry also records
    // its position and its number's digits, so search can match numbers without reading the
    // records.
    auto entry = [&](std::string_view name, GeoHitKind kind, std::uint32_t ref) {
        appendLowered(index.names, name);
        index.start.push_back(count(index.names));
        if (kind == GeoHitKind::asn) {
            index.carriers.push_back(count(index.kind));
            index.numbers += std::to_string(c._asns[ref]->asn);
            index.numberStart.push_back(count(index.numbers));
        }
        index.kind.push_back(kind);
        index.ref.push_back(ref);
    };

    c._countries.reserve(_countries.size());
    c._regions.reserve(_countries.size());
    c._firstRegion.reserve(_countries.size());
    c._rankedOf.resize(_countries.size());
    c._regionFirstCity.reserve(_regions.size());
    for (const Region& r : _regions) c._regionFirstCity.push_back(r.firstCity);
    // Entries are laid out country by country: the country, its carriers, then each region
    // followed by its cities. Each country's entries therefore form one run, which countryOfEntry
    // relies on.
    for (std::size_t ci = 0; ci < _countries.size(); ++ci) {
        Country& co = _countries[ci];
        const GeoCountry& country = c._countries.emplace_back(GeoCountry{std::move(co.code), std::move(co.name)});
        // If a code appears twice, it maps to the later country.
        c._countryByCode[country.code] = static_cast<std::uint32_t>(ci);
        index.countryEntry.push_back(count(index.kind));
        // A country entry's ref is 0; hitAt takes the country from the entry's position, not from
        // ref.
        entry(country.name, GeoHitKind::country, 0);

        auto countryCarriers = carriers(co.isps);
        for (std::uint32_t i = co.isps.at; i < co.isps.at + co.isps.size; ++i) {
            entry(c._asns[asnOf[i]]->name, GeoHitKind::asn, asnOf[i]);
        }
        // Places without carriers are not stored: an unknown key reads as an empty list too.
        if (!countryCarriers.empty()) c._carriers[country.code] = std::move(countryCarriers);

        // A country's regions run up to where the next country's begin; the last country's regions
        // run to the end.
        const std::uint32_t endRegion = ci + 1 < _countries.size() ? _countries[ci + 1].firstRegion : count(_regions);
        std::vector<GeoRegion>& regions = c._regions.emplace_back();
        regions.reserve(endRegion - co.firstRegion);
        for (std::uint32_t ri = co.firstRegion; ri < endRegion; ++ri) {
            const Region& ro = _regions[ri];
            const std::string_view regionName = c.text(ro.name);
            const GeoRegion& region = regions.emplace_back(GeoRegion{slugify(regionName), std::string(regionName)});
            // Region and city refs are positions among all regions and cities, not positions
            // within the country.
            entry(region.name, GeoHitKind::region, ri);
            // Carrier lists are keyed "code/region-slug" and "code/region-slug/city-slug", the
            // same keys isps builds from its arguments.
            const std::string regionKey = country.code + "/" + region.slug;
            if (auto list = carriers(ro.isps); !list.empty()) c._carriers[regionKey] = std::move(list);
            for (std::uint32_t k = ro.firstCity; k < ro.endCity; ++k) {
                // Until here the catalog's entry for the city is empty; during the parse its name
                // span lives in _cityPlaces.
                c._cities[k] = _cityPlaces[k].name;
                entry(c.text(c._cities[k]), GeoHitKind::city, k);
                if (auto list = carriers(_cityPlaces[k].isps); !list.empty()) {
                    c._carriers[regionKey + "/" + slugify(c.text(c._cities[k]))] = std::move(list);
                }
            }
        }
        c._firstRegion.push_back(co.firstRegion);
    }
    // The tables are final here, so spare capacity left over from growth during the parse is
    // released.
    c._text.shrink_to_fit();
    c._cities.shrink_to_fit();
    c._ranked.shrink_to_fit();
    index.names.shrink_to_fit();
    index.carriers.shrink_to_fit();
    index.numbers.shrink_to_fit();
    index.numberStart.shrink_to_fit();
    return std::move(_c);
}

// Example: with region starts 0, 3, 3, 5, city 3 first meets a larger start at position 3, so
// region 2 is returned; region 1, which also starts at 3, holds no cities. The first region starts
// at 0 because cities are added only inside regions.
std::uint32_t GeoCatalog::regionOfCity(std::uint32_t city) const {
    // The last region starting at or before the city: regions without cities start where the
    // next one does.
    const auto it = std::upper_bound(_regionFirstCity.begin(), _regionFirstCity.end(), city);
    return static_cast<std::uint32_t>(it - _regionFirstCity.begin() - 1);
}

// Example: if the countries' first entries are at 0, 40 and 95, entry 50 belongs to country 1.
// Entry 0 is always the first country's entry, so the subtraction never goes below zero.
std::size_t GeoCatalog::countryOfEntry(std::size_t entry) const {
    const auto& starts = _index.countryEntry;
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), entry) - starts.begin() - 1);
}

// The region slug comes from the region holding the city, found by its position.
GeoCity GeoCatalog::cityAt(std::size_t country, std::uint32_t city) const {
    const std::string_view name = text(_cities[city]);
    return GeoCity{slugify(name), std::string(name), regionAt(country, regionOfCity(city)).slug};
}

// The entry's position gives its country. ref gives the region, city or carrier, depending on the
// kind.
GeoSearchResult GeoCatalog::hitAt(std::size_t i) const {
    const std::size_t country = countryOfEntry(i);
    const std::uint32_t ref = _index.ref[i];
    GeoSearchResult hit{_index.kind[i], _countries[country], {}, {}, nullptr};
    switch (hit.kind) {
        case GeoHitKind::country: break;
        case GeoHitKind::region: hit.region = regionAt(country, ref); break;
        case GeoHitKind::city:
            hit.region = regionAt(country, regionOfCity(ref));
            hit.city = cityAt(country, ref);
            break;
        case GeoHitKind::asn: hit.asn = _asns[ref]; break;
    }
    return hit;
}

// Every problem in the text surfaces as a GeoCatalogError thrown from the builder's callbacks or
// from finish, so any catalog returned has passed every check.
GeoCatalogPtr GeoCatalog::parse(std::string_view jsonText) {
    GeoCatalogBuilder builder;
    nlohmann::json::sax_parse(jsonText, &builder);
    return builder.finish();
}

GeoCatalogPtr GeoCatalog::readFile(const std::filesystem::path& path) {
    // Opening at the end lets tellg report the file's size. tellg gives -1 on failure, hence the
    // clamp to 0 below.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw GeoCatalogError("The geo catalog could not be read (" + path.string() + ": " + std::strerror(errno) +
                              ").");
    }
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read fails the load instead of parsing part of the file.
    if (!in) throw GeoCatalogError("The geo catalog could not be read (" + path.string() + ").");
    return parse(text);
}

std::filesystem::path GeoCatalog::assetPath() {
    return std::filesystem::path(vantrel::assetPath(QStringLiteral("geo/catalog.json")).toStdString());
}

// Only the first call's path is used, because that call creates the process's loader. Later calls
// await that same loader, whatever path they pass.
QCoro::Task<GeoCatalogPtr> GeoCatalog::load(std::optional<std::filesystem::path> path) {
    auto& loader = processLoader();
    if (!loader) loader = std::make_unique<GeoCatalogLoader>(path ? *path : assetPath());
    co_return co_await loader->load();
}

// Null until load has been called at least once; after that, whatever the loader reports.
GeoCatalogPtr GeoCatalog::instance() {
    const auto& loader = processLoader();
    return loader ? loader->instance() : nullptr;
}

const std::vector<GeoRegion>& GeoCatalog::regions(std::string_view countryCode) const {
    // A reference to a static empty list stays valid for unknown codes.
    static const std::vector<GeoRegion> none;
    auto it = _countryByCode.find(countryCode);
    return it != _countryByCode.end() ? _regions[it->second] : none;
}

std::vector<GeoCity> GeoCatalog::cities(std::string_view countryCode, const std::optional<std::string>& region) const {
    std::vector<GeoCity> out;
    auto it = _countryByCode.find(countryCode);
    if (it == _countryByCode.end()) return out;
    const std::uint32_t country = it->second;
    // Only cities named in the country's cityRank are listed, in that order. A region filter keeps
    // the order and compares slugs.
    const Span ranked = _rankedOf[country];
    out.reserve(ranked.size);
    for (std::uint32_t k = ranked.at; k < ranked.at + ranked.size; ++k) {
        const std::uint32_t city = _ranked[k];
        if (!region || regionAt(country, regionOfCity(city)).slug == *region) out.push_back(cityAt(country, city));
    }
    return out;
}

const std::vector<GeoAsnPtr>& GeoCatalog::isps(std::string_view countryCode, const std::optional<std::string>& region,
                                               const std::optional<std::string>& city) const {
    static const std::vector<GeoAsnPtr> none;
    // A city given without a region is ignored, so the key falls back to the whole country.
    std::string key(countryCode);
    if (region) {
        key += "/" + *region;
        if (city) key += "/" + *city;
    }
    auto it = _carriers.find(key);
    return it != _carriers.end() ? it->second : none;
}

std::optional<std::string> GeoCatalog::carrierName(std::int64_t asn) const {
    // Binary search works because finish sorted the names and left one per number.
    auto it = std::lower_bound(_carrierNames.begin(), _carrierNames.end(), asn,
                               [](const auto& entry, std::int64_t n) { return entry.first < n; });
    if (it == _carrierNames.end() || it->first != asn) return std::nullopt;
    return std::string(text(it->second));
}

std::vector<GeoSearchResult> GeoCatalog::search(std::string_view query) const {
    // The query and the names are lowered the same way, so matching ignores case, including
    // letters outside ASCII.
    const std::string q =
        lowered(QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size())).trimmed().toStdString());
    if (q.empty()) return {};

    // A carrier number, with or without "as": matched against the start of each carrier's number.
    const std::string_view digits = std::string_view(q).starts_with("as") ? std::string_view(q).substr(2) : q;
    const bool byNumberQuery = isDigits(digits);

    // Only the first results of each bucket can make the list, so each keeps at most that many.
    std::array<std::vector<std::uint32_t>, 8> buckets;
    // A bucket's index is the kind's value for a name that starts with the query, plus four for a
    // name that only contains it. Every starts-with hit therefore comes before every contains hit.
    for (auto& b : buckets) b.reserve(maxSearchResults);
    auto put = [&](std::size_t bucket, std::size_t i) {
        if (buckets[bucket].size() < maxSearchResults) buckets[bucket].push_back(static_cast<std::uint32_t>(i));
    };

    // Carrier numbers first: those entries rank as carriers whatever their names hold.
    std::vector<std::uint32_t> byNumber;
    // byNumber holds index positions in ascending order, because carriers were listed in entry
    // order. It is not capped; the merge below cuts it.
    if (byNumberQuery) {
        const std::string_view numbers = _index.numbers;
        const auto& start = _index.numberStart;
        for (std::size_t k = 0; k < _index.carriers.size(); ++k) {
            if (numbers.substr(start[k], start[k + 1] - start[k]).starts_with(digits)) {
                byNumber.push_back(_index.carriers[k]);
            }
        }
    }
    // numberHit moves forward along with the name pass, so each name hit is checked against
    // byNumber without a search.
    auto numberHit = byNumber.begin();

    // One pass of substring search over all names packed together; each occurrence is mapped
    // to its entry by walking the entry boundaries forward, and the first occurrence in an
    // entry decides between "starts with" and "contains".
    const std::string_view all = _index.names;
    const auto& start = _index.start;
    const std::size_t count = _index.kind.size();
    std::size_t entry = 0;
    std::size_t from = 0;
    // Example: names packed as "germanyberlin" with starts 0, 7, 13, and the query "ber". find
    // returns 7, entry moves to 1, and since 7 is that entry's start, the hit counts as
    // starts-with.
    while (entry < count) {
        const std::size_t at = all.find(q, from);
        if (at == std::string_view::npos) break;
        while (start[entry + 1] <= at) ++entry;
        const std::size_t next = start[entry + 1];
        // An occurrence that crosses into the next name is not a hit. No later occurrence in the
        // same entry could fit either, since it would start later and end later still.
        if (at + q.size() <= next) {
            while (numberHit != byNumber.end() && *numberHit < entry) ++numberHit;
            // An entry already matched by its number is not added a second time.
            if (numberHit == byNumber.end() || *numberHit != entry) {
                const auto kind = static_cast<std::size_t>(_index.kind[entry]);
                put(at == start[entry] ? kind : 4 + kind, entry);
            }
        }
        // Resuming at the entry's end keeps one hit per entry. find returns the leftmost
        // occurrence, so a name that starts with the query is always recognised as doing so.
        from = next;
        ++entry;
    }
    if (!byNumber.empty()) {
        // Merge with the carriers whose names start with the query, keeping catalog order.
        std::vector<std::uint32_t> merged;
        // Both lists are in ascending entry order, so the merge keeps catalog order. No entry is
        // in both, because number hits were kept out of the buckets.
        std::merge(byNumber.begin(), byNumber.end(), buckets[3].begin(), buckets[3].end(), std::back_inserter(merged));
        if (merged.size() > maxSearchResults) merged.resize(maxSearchResults);
        buckets[3] = std::move(merged);
    }

    std::vector<GeoSearchResult> out;
    out.reserve(maxSearchResults);
    // Buckets are emptied in order until maxSearchResults hits have been taken.
    for (const auto& bucket : buckets) {
        for (std::uint32_t i : bucket) {
            if (out.size() == maxSearchResults) return out;
            out.push_back(hitAt(i));
        }
    }
    return out;
}

GeoCatalogLoader::GeoCatalogLoader(std::filesystem::path path) : _path(std::move(path)) {}

// The first call starts the read on the work pool, and every call awaits the same future, so the
// file is read once. A failed read stays in the future too, and each later call rethrows that
// error without reading again.
QCoro::Task<GeoCatalogPtr> GeoCatalogLoader::load() {
    if (!_future) {
        // The path is captured by value so the task does not refer to the loader. Every exception
        // is caught and carried in the outcome, so each awaiting coroutine can rethrow it.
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
