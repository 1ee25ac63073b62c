/*
 * Parses semantic versions, orders them, and reads manifest XML. SemVer::parse removes build
 * metadata at the first '+', then the pre-release at the first '-' of what remains, and requires
 * three numeric parts; the identifier helpers validate each dotted list. compare orders the core
 * numbers and then uses compareIdentifiers on both lists. parseManifest loads the document with
 * pugixml and matches element names on their local part only, and readManifestFile reads a whole
 * file and passes its text to parseManifest.
 */
#include "manifest.h"

#include "failure.h"

#include <pugixml.hpp>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::updater {
namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifierChars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<unsigned long long> number(std::string_view s) {
    // Leading zeros are refused except for "0" itself: "0" gives 0, while "01" and "" give none.
    if (!allDigits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned long long v = 0;
    for (char c : s) {
        unsigned digit = static_cast<unsigned>(c - '0');
        // Overflow is tested before multiplying: with v = 1844674407370955161 and digit 6,
        // (ULLONG_MAX - 6) / 10 is 1844674407370955160, so 18446744073709551616 is refused, while
        // a final digit 5 still fits exactly.
        if (v > (ULLONG_MAX - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// Splits on every dot and checks each part, so "a..b", a leading or trailing dot, or an empty
// string gives none. The flag is true for build metadata and false for pre-release, where "01" is
// refused; "0a" is kept because it is not all digits.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numericLeadingZeroAllowed) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!identifierChars(part)) return std::nullopt;
        if (!numericLeadingZeroAllowed && allDigits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
        out.emplace_back(part);
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

// Keeps at least one character, so "000" becomes "0" and "007" becomes "7". This lets digit
// strings of any length be compared without converting them.
std::string_view stripZeros(std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
}

// Numeric identifiers sort numerically and below alphanumeric ones; others sort as ASCII.
std::strong_ordering compareIdentifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = allDigits(a[i]), bn = allDigits(b[i]);
        if (an && bn) {
            auto x = stripZeros(a[i]), y = stripZeros(b[i]);
            // Once leading zeros are stripped, the longer digit string is the larger number: "10"
            // beats "9" by size before any character is compared.
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto c = x.compare(y); c != 0) return c <=> 0;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i].compare(b[i]); c != 0) {
            return c <=> 0;
        }
    }
    // When one list is a prefix of the other, the longer list sorts higher: alpha is below
    // alpha.1.
    return a.size() <=> b.size();
}

std::string childText(const pugi::xml_node& parent, const char* name) {
    for (auto child : parent.children()) {
        std::string_view n = child.name();
        // Matches on the local name, so "nu:id" matches "id". The first matching child wins, and
        // child_value gives the text of its first text child.
        if (auto colon = n.rfind(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
        if (n == name) return child.child_value();
    }
    return {};
}

std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    // For an all-blank string, the first erase clears it and find_last_not_of returns npos; npos +
    // 1 wraps to 0, so the result is empty.
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    // Build metadata is removed first, so a '-' inside it, as in 1.0.0+build-5, is not read as the
    // start of a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto b = identifiers(text.substr(plus + 1), true);
        if (!b) return std::nullopt;
        v.build = std::move(*b);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto p = identifiers(text.substr(dash + 1), false);
        if (!p) return std::nullopt;
        v.preRelease = std::move(*p);
        text = text.substr(0, dash);
    }
    size_t firstDot = text.find('.');
    size_t secondDot = firstDot == std::string_view::npos ? firstDot : text.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos) return std::nullopt;
    auto ma = number(text.substr(0, firstDot));
    auto mi = number(text.substr(firstDot + 1, secondDot - firstDot - 1));
    auto pa = number(text.substr(secondDot + 1));
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

std::string SemVer::str() const {
    std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    auto join = [&s](char lead, const std::vector<std::string>& ids) {
        // The first identifier of each list follows its lead character and later ones follow a
        // dot: preRelease {alpha, 1} with build {7} gives 1.2.3-alpha.1+7.
        for (size_t i = 0; i < ids.size(); ++i) (s += i == 0 ? lead : '.') += ids[i];
    };
    join('-', preRelease);
    join('+', build);
    return s;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A version without a pre-release is above one with it, so 1.0.0 > 1.0.0-rc.1. Build metadata
    // works the other way round: having none sorts first, so 1.0.0 < 1.0.0+1.
    if (a.preRelease.empty() != b.preRelease.empty())
        return a.preRelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compareIdentifiers(a.preRelease, b.preRelease); c != 0) return c;
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compareIdentifiers(a.build, b.build);
}

Manifest parseManifest(std::string_view xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
        throw Failure("Invalid manifest");
    // Namespaced manifests are common; match on local names only.
    pugi::xml_node root = doc.document_element();
    std::string_view rootName = root.name();
    if (auto colon = rootName.rfind(':'); colon != std::string_view::npos) rootName.remove_prefix(colon + 1);
    if (rootName != "package") throw Failure("Invalid manifest");
    pugi::xml_node metadata;
    for (auto child : root.children()) {
        std::string_view n = child.name();
        if (auto colon = n.rfind(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
        // There is no break here, so when several metadata children exist, the last one is used.
        if (n == "metadata") metadata = child;
    }
    if (!metadata) throw Failure("Invalid manifest");
    Manifest m;
    m.id = trim(childText(metadata, "id"));
    std::string version = trim(childText(metadata, "version"));
    // Checked after trimming, so an element holding only whitespace counts as missing. The os and
    // architecture fields may be empty.
    if (m.id.empty() || version.empty()) throw Failure("Manifest lacks id or version");
    auto parsed = SemVer::parse(version);
    if (!parsed) throw Failure("Invalid manifest version");
    m.version = std::move(*parsed);
    m.os = trim(childText(metadata, "os"));
    m.machineArchitecture = trim(childText(metadata, "machineArchitecture"));
    return m;
}

Manifest readManifestFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("open manifest");
    std::string text;
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried. errno is saved across close so that
        // throwErrno reports the read's error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            errno = e;
            throwErrno("read manifest");
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return parseManifest(text);
}

}  // namespace vantrel::updater
