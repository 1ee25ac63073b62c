// Prints the catalog's load time and search latency (p50/p99/max) over a fixed query list.
// Usage: vantrel_geo_bench [catalog.json]
#include "data/geo_catalog.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

// What people type into the picker: country, region and city names and their first letters,
// carrier names and numbers, typos and text that matches nothing, in several scripts.
// clang-format off
const char* const kQueries[] = {
    "u", "un", "united", "united states", "us", "de", "ger", "germany", "fr", "france", "paris",
    "lon", "london", "new york", "new", "ny", "cal", "california", "texas", "tx", "flor", "florida",
    "miami", "chicago", "los angeles", "san", "san francisco", "sao paulo", "são paulo", "rio",
    "rio de janeiro", "br", "brazil", "mex", "mexico", "ciudad de méxico", "tokyo", "osaka", "jp",
    "japan", "kor", "korea", "seoul", "china", "beijing", "shanghai", "shenzhen", "hong kong",
    "taiwan", "taipei", "india", "mumbai", "delhi", "bangalore", "chennai", 
    "pakistan", "karachi", "indonesia", "jakarta", "viet", "vietnam", "hanoi",
    "ho chi minh", "thai", "thailand", "bangkok", "phil", "philippines", "manila", "malaysia",
    "kuala lumpur", "singapore", "australia", "sydney", "melbourne", "brisbane", "perth", "nz",
    "new zealand", "auckland", "canada", "toronto", "montreal", "vancouver", 
    "ontario", "british columbia", "spain", "madrid", "barcelona", "italy", "rome",
    "milan", "netherlands", "amsterdam", "belgium", "brussels",
    "switzerland", "zurich", "austria", "vienna", "poland", "warsaw",
    "kraków", "czech", "prague", "hungary", "budapest", "romania", "bucharest", "ukraine", "kyiv",
    "russia", "moscow", "saint petersburg", "turkey", "istanbul", "ankara", "greece", "athens",
    "sweden", "stockholm", "norway", "oslo", "denmark", "copenhagen", "finland", "helsinki",
    "ireland", "dublin", "portugal", "lisbon", "egypt", "cairo",
    "nigeria", "lagos", "kenya", "nairobi", "south africa", "johannesburg", "cape town", "morocco",
    "casablanca", "israel", "tel aviv", "saudi", "riyadh", "dubai", "uae", "qatar", "iran",
    "tehran", "argentina", "buenos aires", "chile", "santiago", "colombia", "bogotá", "peru",
    "lima", "venezuela", "cuba", "comcast", "verizon", "at&t", "t-mobile",
    "vodafone", "telekom", "deutsche telekom", "orange", "telefonica", "claro", "movistar", "airtel",
    "jio", "china mobile", "softbank", "kddi", "rostelecom", "7922", "as7922", "AS7018", "3320",
    "as3215", "209", "as1", "12", "  berlin  ", "BAYERN", "x", "q", "zz", "qwerty", "llanfair",
    "st. john's", "val-d'oise", "köln", "münchen", "москва", "東京", "서울",
};
// clang-format on
static_assert(std::size(kQueries) == 200);

// Minor page faults so far: on virtual machines a fault can cost tens of microseconds, which
// then dominates the first load (the heap is fresh; later parses reuse freed memory).
long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // RUSAGE_SELF sums every thread of the process, so the difference taken around the load also
    // counts the faults of the thread that parses in the background.
    return usage.ru_minflt;
}

// Converting to double keeps fractions; for example 1500 ns becomes 1.5 us rather than 1.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

template <typename T>
T percentile(std::vector<T> v, double p) {
    std::sort(v.begin(), v.end());
    // The index is p times the size, truncated and clamped to the last entry. With 4000 samples, p
    // = 0.99 picks index 3960 and p = 1.0 gives 4000, clamped to 3999, the maximum. With 10 loads,
    // p = 0.5 picks index 5, the upper of the two middle values.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Without an argument the catalog path is the one fixed at build time in VANTREL_GEO_CATALOG.
    const std::filesystem::path path = argc > 1 ? argv[1] : VANTREL_GEO_CATALOG;
    try {
        // The application's path: read and parse on a background thread, awaited on this one.
        const long faultsBefore = pageFaults();
        const auto start = Clock::now();
        GeoCatalogPtr catalog;
        std::exception_ptr error;
        // waitFor runs the coroutine and processes events until it finishes. A failure inside it
        // is caught there and carried out in `error`, then rethrown below so the outer catch
        // prints it and returns 1.
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            try {
                catalog = co_await GeoCatalog::load(path);
            } catch (...) {
                error = std::current_exception();
            }
        }());
        if (error) std::rethrow_exception(error);
        // The figure covers the hand-off to the background thread and the wait for it, not only
        // the parse.
        const auto firstLoad = Clock::now() - start;
        const long firstFaults = pageFaults() - faultsBefore;

        std::vector<Clock::duration> loads;
        for (int i = 0; i < 10; ++i) {
            const auto t0 = Clock::now();
            // Each repeat runs on this thread and its result is dropped; only the time is kept,
            // reported below as the minimum and the median of the ten.
            GeoCatalog::readFile(path);
            loads.push_back(Clock::now() - t0);
        }

        constexpr int rounds = 20;
        // One entry per query (200): the slowest of its 20 rounds, so a query that is slow every
        // time stands out from a single slow sample.
        std::vector<Clock::duration> perQuery;  // worst of the rounds per query
        std::vector<Clock::duration> all;
        std::size_t hits = 0;
        for (const char* q : kQueries) {
            Clock::duration worst{};
            for (int r = 0; r < rounds; ++r) {
                const auto t0 = Clock::now();
                // Hits are summed over every round, so each query's result count is added 20
                // times.
                hits += catalog->search(q).size();
                const auto d = Clock::now() - t0;
                all.push_back(d);
                worst = std::max(worst, d);
            }
            perQuery.push_back(worst);
        }

        std::size_t regions = 0, cities = 0;
        // Region and city totals are gathered per country code, only for the report line.
        for (const auto& c : catalog->countries()) {
            regions += catalog->regions(c.code).size();
            cities += catalog->cities(c.code).size();
        }
        // The pass mark below compares the first load alone, not the repeated parses, with 150 ms.
        const double loadMs = ms(firstLoad);
        const double p99 = us(percentile(all, 0.99));
        std::printf("catalog: %s (%zu countries, %zu regions, %zu ranked cities)\n", path.c_str(),
                    catalog->countries().size(), regions, cities);
        std::printf("load (background, first call): %.1f ms, %ld page faults   target < 150 ms: %s\n", loadMs,
                    firstFaults, loadMs < 150 ? "met" : "MISSED");
        std::printf("parse (10 runs): min %.1f ms, median %.1f ms\n", ms(percentile(loads, 0.0)),
                    ms(percentile(loads, 0.5)));
        std::printf(
            "search (%zu queries x %d rounds, %zu hits): p50 %.1f us, p99 %.1f us, max %.1f us"
            "   target p99 < 1000 us: %s\n",
            std::size(kQueries), rounds, hits, us(percentile(all, 0.5)), p99, us(percentile(all, 1.0)),
            p99 < 1000 ? "met" : "MISSED");
        // Over the 200 per-query worsts, p99 is index 198, the second slowest query.
        std::printf("search, slowest round per query: p50 %.1f us, p99 %.1f us\n", us(percentile(perQuery, 0.5)),
                    us(percentile(perQuery, 0.99)));
    } catch (const std::exception& e) {
        // Any std::exception, including one rethrown from the background load, is printed to
        // stderr and ends the run with status 1.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
