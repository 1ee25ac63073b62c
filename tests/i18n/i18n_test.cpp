/*
 * Tests the I18n layer: choosing a language from a list of locales, loading catalogs from a folder
 * with change reporting and fallbacks to English, refusing any code not on the supported list,
 * substituting placeholders and translating "head: reason" messages part by part. The fixture
 * points the catalog folder at a temporary directory and loads English before and after each test,
 * so tests do not see each other's language. A final test reads the shipped catalogs and checks
 * that their keys and placeholders agree.
 */
#include "i18n/i18n.h"

#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

using namespace vantrel;

namespace {

struct I18nTest : ::testing::Test {
    test::TempDir dir;
    // SetUp loads English even though a test may have left another language loaded, so each test
    // starts from "en".
    void SetUp() override {
        std::filesystem::create_directory(dir / "catalogs");
        I18n::setCatalogDir(dir.qpath() + "/catalogs");
        I18n::loadNow(QStringLiteral("en"));
    }
    void TearDown() override {
        I18n::loadNow(QStringLiteral("en"));
        I18n::setCatalogDir({});
    }
    // Writes a file relative to the temporary folder, replacing any earlier content; the stream is
    // flushed when the temporary is destroyed at the end of the statement.
    void write(const std::string& relative, const std::string& text) { std::ofstream(dir / relative) << text; }
};

}  // namespace

// The cases show that pick goes by language and skips unsupported ones: Taiwanese or Hong Kong
// Chinese gives zh-Hans, Portugal gives pt-BR, Italian is passed over for German, and an empty
// list gives English.
TEST(I18nPick, FirstMatchingLanguage) {
    using L = QLocale;
    const std::pair<QList<QLocale>, QString> cases[] = {
        {{L(L::Chinese, L::Taiwan), L(L::English)}, "zh-Hans"},
        {{L(L::Chinese, L::TraditionalHanScript, L::HongKong)}, "zh-Hans"},
        {{L(L::Portuguese, L::Portugal)}, "pt-BR"},
        {{L(L::Italian), L(L::German)}, "de"},
        {{L(L::Italian)}, "en"},
        {{L(L::English, L::UnitedKingdom), L(L::French)}, "en"},
        {{L(L::Korean, L::SouthKorea)}, "ko"},
        {{L("iw_IL"), L("ja_JP")}, "ja"},  // an old subtag maps to its current language, still unsupported
        {{}, "en"},
    };
    // The expected code is streamed so a failure names its case.
    for (const auto& [locales, code] : cases) EXPECT_EQ(I18n::pick(locales), code) << code.toStdString();
}

TEST_F(I18nTest, LoadReportsChangesAndFallsBackToEnglish) {
    write("catalogs/de.json", R"({"{n} days ago":"vor {n} Tagen","Connect":"Verbinden"})");
    QSignalSpy changes(&I18n::instance(), &I18n::codeChanged);

    // loadNow reports true only when something changes: English is already loaded by SetUp, and
    // loading "de" twice changes it once, emitting one signal.
    EXPECT_FALSE(I18n::loadNow(QStringLiteral("en")));
    EXPECT_TRUE(I18n::loadNow(QStringLiteral("de")));
    EXPECT_FALSE(I18n::loadNow(QStringLiteral("de")));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(I18n::instance().code(), "de");
    EXPECT_EQ(I18n::locale().language(), QLocale::German);
    // The German catalog entry is looked up first, then {n} is filled in.
    EXPECT_EQ(trf("{n} days ago", {{"n", 3}}), "vor 3 Tagen");
    // A text missing from the catalog comes back unchanged.
    EXPECT_EQ(tr("Not in the catalog"), "Not in the catalog");

    // One value that is not text empties the whole catalog; the code stays and a later load retries.
    write("catalogs/fr.json", R"({"Connect":"Se connecter","Count":3})");
    EXPECT_TRUE(I18n::loadNow(QStringLiteral("fr")));
    EXPECT_EQ(I18n::instance().code(), "fr");
    EXPECT_EQ(I18n::locale().language(), QLocale::French);
    EXPECT_EQ(tr("Connect"), "Connect");
    write("catalogs/fr.json", R"({"Connect":"Se connecter"})");
    // Loading the same code again succeeds and now returns true, but no codeChanged signal fires
    // because the code stayed "fr", so the count stays 2.
    EXPECT_TRUE(I18n::loadNow(QStringLiteral("fr")));
    EXPECT_EQ(tr("Connect"), "Se connecter");
    EXPECT_EQ(changes.count(), 2);

    // Invalid JSON, an array instead of an object and a null value each leave the English text;
    // loading English in between makes every "ja" load a real change.
    for (const char* broken : {"{", "[]", R"({"a":null})"}) {
        write("catalogs/ja.json", broken);
        I18n::loadNow(QStringLiteral("ja"));
        EXPECT_EQ(tr("Connect"), "Connect") << broken;
        I18n::loadNow(QStringLiteral("en"));
    }
    // A supported code without a catalog file still loads and reports true, with every text left
    // in English.
    EXPECT_TRUE(I18n::loadNow(QStringLiteral("ko")));  // no file at all
    EXPECT_EQ(tr("Connect"), "Connect");

    // No code: picked from the given locales.
    EXPECT_TRUE(I18n::loadNow(std::nullopt, QList<QLocale>{QLocale(QLocale::German, QLocale::Austria)}));
    // Austrian German picks "de" because pick goes by language.
    EXPECT_EQ(I18n::instance().code(), "de");
}

// Each round loads "de" first, so the checks show a refused code falls back to English rather than
// keeping the previous language.
TEST_F(I18nTest, OnlySupportedCodesNameAFile) {
    // Catalogs that an unchecked code would reach, inside and outside the catalog folder.
    write("catalogs/xx.json", R"({"Connect":"XX"})");
    // A catalog outside the catalogs folder, reachable only through a path in the code.
    write("evil.json", R"({"Connect":"EVIL"})");
    write("catalogs/de.json", R"({"Connect":"Verbinden"})");
    for (const char* code : {"xx", "../evil", "de/../xx", "DE", "de.json", "", "en-US"}) {
        I18n::loadNow(QStringLiteral("de"));
        I18n::loadNow(QString::fromUtf8(code));
        EXPECT_EQ(tr("Connect"), "Connect") << code;
        EXPECT_EQ(I18n::instance().code(), "en") << code;
    }
}

// Whole doubles print without decimals (1.0 gives "1"), extra arguments are ignored, an unknown
// placeholder stays as written, and 64-bit numbers are not truncated.
TEST_F(I18nTest, PlaceholdersAndNestedReasons) {
    EXPECT_EQ(trf("{n} days ago", {{"n", 3}}), "3 days ago");
    EXPECT_EQ(trf("{a} of {b}, {a}", {{"a", 1.0}, {"b", 2.5}, {"unused", "x"}}), "1 of 2.5, 1");
    EXPECT_EQ(trf("{missing} stays", {}), "{missing} stays");
    EXPECT_EQ(trf("{n} GB", {{"n", qint64(5'000'000'000)}}), "5000000000 GB");

    write("catalogs/de.json", R"({
        "Could not change the proxy settings: {reason}": "Die Proxy-Einstellungen konnten nicht geändert werden: {reason}",
        "gsettings failed: {reason}": "gsettings ist fehlgeschlagen: {reason}",
        "Timed out.": "Zeitüberschreitung.",
        "Whole message: kept": "Ganze Nachricht"})");
    // The cases show trNative translating at ": " boundaries: a head with {reason} is translated
    // and the rest translated recursively, a whole-message entry wins over splitting, an
    // untranslatable reason is kept as is, and an unknown or empty head leaves the whole text
    // unchanged.
    I18n::loadNow(QStringLiteral("de"));
    EXPECT_EQ(
        trNative("Could not change the proxy settings: gsettings failed: Timed out."),
        "Die Proxy-Einstellungen konnten nicht geändert werden: gsettings ist fehlgeschlagen: Zeitüberschreitung.");
    EXPECT_EQ(trNative("Whole message: kept"), "Ganze Nachricht");
    EXPECT_EQ(trNative("Could not change the proxy settings: No such key 'x'"),
              "Die Proxy-Einstellungen konnten nicht geändert werden: No such key 'x'");
    EXPECT_EQ(trNative("Unknown head: Timed out."), "Unknown head: Timed out.");
    EXPECT_EQ(trNative(": Timed out."), ": Timed out.");
    EXPECT_EQ(trNative("Timed out."), "Zeitüberschreitung.");
}

// The shipped catalogs: one per non-English language, all with the same texts, each value
// text and carrying exactly the placeholders of its key.
TEST(ShippedCatalogs, CompleteAndConsistent) {
    const auto folder = test::sourceDir() / "assets" / "i18n";
    std::set<std::string> reference;
    bool first = true;
    // English has no catalog; its texts are the keys.
    for (const auto& lang : I18n::supported()) {
        if (lang.code == "en") continue;
        SCOPED_TRACE(lang.code.toStdString());
        std::ifstream in(folder / (lang.code.toStdString() + ".json"));
        ASSERT_TRUE(in) << "missing catalog";
        // Parsing without exceptions yields a discarded value on bad JSON, which fails the object
        // check instead of throwing.
        const auto json = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(json.is_object());
        std::set<std::string> keys;
        // Placeholder names are compared as sorted lists, so order may differ but each must appear
        // as often, e.g. "{a} of {b}" and "{b} von {a}" both give [{a}, {b}].
        static const QRegularExpression placeholder(QStringLiteral("\\{[A-Za-z0-9_]+\\}"));
        for (const auto& [key, value] : json.items()) {
            ASSERT_TRUE(value.is_string()) << key;
            keys.insert(key);
            auto names = [](const QString& s) {
                QStringList out;
                for (auto it = placeholder.globalMatch(s); it.hasNext();) out << it.next().captured();
                out.sort();
                return out;
            };
            EXPECT_EQ(names(QString::fromStdString(key)), names(QString::fromStdString(value.get<std::string>())))
                << key;
        }
        // The first catalog's keys become the reference that every later catalog must match
        // exactly.
        if (first) reference = keys;
        EXPECT_EQ(keys, reference);
        first = false;
    }
}
