// Prints how long the strict JSON reader takes on envelopes of the largest size the feed
// accepts, shaped to cost the most: as many distinct keys as fit in one object, long keys that
// differ only at their end, keys spread over many small objects, and a repeated key at the very
// end (refused). Each runs on the UI thread before the signature check, and again at every
// start from the stored copy, so the target is under 50 ms per envelope. Peers measured in the
// same run on the same text: the lenient decoder into an ordered map (what a plain decode of the
// document costs) and into a sorted map (order not kept).
// Usage: vantrel_strict_json_bench [rounds]
#include "update/strict_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kEnvelopeLimit = 262144;  // the feed's envelope size limit
constexpr double kTargetMs = 50;

// The members a real envelope has, so that the hostile ones look the part.
const std::string kHead = R"({"keyId":"k1","payloadBase64":"e30=","signatureBase64":"AAAA")";

std::string base36(std::size_t n) {
    std::string out;
    do {
        out.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
        n /= 36;
    } while (n);
    std::reverse(out.begin(), out.end());
    return out;
}

struct Shape {
    std::string name;
    std::string text;
    std::size_t keys = 0;
    bool refused = false;
};

// Appends members made by `member(i)` while the envelope stays within the limit.
Shape fill(std::string name, const std::function<std::string(std::size_t)>& member, std::string tail = "}") {
    Shape s{std::move(name), kHead, 3};
    for (std::size_t i = 0;; ++i) {
        std::string m(1, ',');
        m += member(i);
        if (s.text.size() + m.size() + tail.size() > kEnvelopeLimit - 1) break;
        s.text += m;
        ++s.keys;
    }
    s.text += tail;
    return s;
}

std::vector<Shape> shapes() {
    std::vector<Shape> out;
    const auto shortKey = [](std::size_t i) {
        std::string m(1, '"');
        m += base36(i);
        m += "\":0";
        return m;
    };
    out.push_back(fill("short distinct keys", shortKey));
    out.push_back(fill("long keys, same prefix", [](std::size_t i) {
        std::string m(1, '"');
        m.append(96, 'k');
        m += base36(i);
        m += "\":0";
        return m;
    }));
    out.push_back(fill("many small objects", [](std::size_t i) {
        std::string o(1, '"');
        o += base36(i);
        o += "\":{";
        for (std::size_t k = 0; k < 8; ++k) {
            o += k ? ",\"" : "\"";
            o += base36(k);
            o += "\":0";
        }
        o += '}';
        return o;
    }));
    // The duplicate of the first key comes last: everything is read before the refusal.
    Shape dup = fill("repeated key at the end", shortKey, ",\"0\":0}");
    dup.refused = true;
    out.push_back(std::move(dup));
    return out;
}

double millisecondsOf(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double median = 0;
    double max = 0;
};

Figures measure(int rounds, const std::function<void()>& run) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) times.push_back(millisecondsOf(run));
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("strict JSON on envelopes up to %zu bytes, %d rounds each (median / max, ms)\n\n", kEnvelopeLimit,
                rounds);
    std::printf("%-26s %7s %6s  %19s  %19s  %19s\n", "envelope", "bytes", "keys", "strictJson", "lenient, ordered",
                "lenient, sorted");
    double worst = 0;
    bool wrong = false;
    for (const Shape& s : shapes()) {
        const Figures strict = measure(rounds, [&] {
            bool refused = false;
            try {
                if (vantrel::strictJson(s.text).empty()) wrong = true;
            } catch (const vantrel::JsonFormatError&) {
                refused = true;
            }
            if (refused != s.refused) wrong = true;
        });
        std::size_t sink = 0;  // keeps the decoded values alive until measured
        const Figures ordered = measure(rounds, [&] { sink += nlohmann::ordered_json::parse(s.text).size(); });
        const Figures sorted = measure(rounds, [&] { sink += nlohmann::json::parse(s.text).size(); });
        if (sink == 0) wrong = true;
        worst = std::max(worst, strict.max);
        std::printf("%-26s %7zu %6zu  %8.2f / %8.2f  %8.2f / %8.2f  %8.2f / %8.2f\n", s.name.c_str(), s.text.size(),
                    s.keys, strict.median, strict.max, ordered.median, ordered.max, sorted.median, sorted.max);
    }
    std::printf("\nslowest strictJson: %.2f ms, target under %.0f ms: %s\n", worst, kTargetMs,
                worst < kTargetMs ? "met" : "MISSED");
    if (wrong) std::printf("a shape was accepted or refused against expectation\n");
    return wrong ? 1 : 0;
}
