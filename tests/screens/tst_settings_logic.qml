import QtQuick
import QtTest
import Vantrel.Screens

// The settings screen's decisions: session length bounds, steps and presets, the bypass
// editor's rules, the masked key and the language rows.
TestCase {
    name: "SettingsLogic"

    function test_step_data() {
        return [
            { tag: "minus above the floor", ttl: 600, direction: -1, stored: 570 },
            { tag: "plus", ttl: 600, direction: 1, stored: 630 },
            { tag: "minus from 45 stops at 30", ttl: 45, direction: -1, stored: 30 },
            { tag: "minus at 30 stays", ttl: 30, direction: -1, stored: 30 },
            { tag: "plus 10 below the top stops at the top", ttl: 86390, direction: 1, stored: 86400 },
            { tag: "plus at the top stays", ttl: 86400, direction: 1, stored: 86400 },
            { tag: "a stored value below the floor comes back in range", ttl: 5, direction: 1, stored: 35 },
            { tag: "a stored value above the top comes back in range", ttl: 100000, direction: -1, stored: 86400 },
        ]
    }
    function test_step(d) {
        compare(SettingsLogic.stepTtl(d.ttl, d.direction), d.stored)
    }

    function test_clamp_data() {
        return [
            { tag: "in range", value: 600, stored: 600 },
            { tag: "below", value: 0, stored: 30 },
            { tag: "negative", value: -90, stored: 30 },
            { tag: "above", value: 90000, stored: 86400 },
            { tag: "fraction", value: 299.6, stored: 300 },
        ]
    }
    function test_clamp(d) {
        compare(SettingsLogic.clampTtl(d.value), d.stored)
    }

    function test_presets() {
        const presets = SettingsLogic.ttlPresets()
        compare(presets.map(p => p.seconds), [60, 300, 600, 1800, 3600])
        compare(presets.map(p => p.label), ["1 min", "5 min", "10 min", "30 min", "1 h"])
    }

    function test_presetHighlight_data() {
        return [
            { tag: "600 is 10 min", ttl: 600, index: 2 },
            { tag: "570 is none", ttl: 570, index: -1 },
            { tag: "first", ttl: 60, index: 0 },
            { tag: "last", ttl: 3600, index: 4 },
            { tag: "near a preset is none", ttl: 600.5, index: -1 },
        ]
    }
    function test_presetHighlight(d) {
        compare(SettingsLogic.presetIndex(d.ttl), d.index)
    }

    function test_presetColumns() {
        compare(SettingsLogic.presetColumns(280), 5)
        compare(SettingsLogic.presetColumns(279.5), 3)
        compare(SettingsLogic.presetColumns(600), 5)
    }

    readonly property var rules: ["localhost", "*.local", "10.0.0.0/8"]

    function test_addRule_data() {
        return [
            { tag: "scheme, port, path and capitals", text: "  HTTPS://Shop.Example.COM:8443/cart?id=1#top ",
              valid: true, changed: true, added: "shop.example.com" },
            { tag: "wildcard", text: "*.Corp.Example", valid: true, changed: true, added: "*.corp.example" },
            { tag: "network with a leading zero prefix", text: "192.168.0.0/08", valid: true, changed: true, added: "192.168.0.0/8" },
            { tag: "address", text: "203.0.113.7", valid: true, changed: true, added: "203.0.113.7" },
            { tag: "already listed", text: "LOCALHOST", valid: true, changed: false },
            { tag: "words and punctuation", text: "not a host!", valid: false, changed: false },
            { tag: "empty", text: "   ", valid: false, changed: false },
            { tag: "prefix too long", text: "10.0.0.0/33", valid: false, changed: false },
            { tag: "octet too large", text: "300.1.1.1", valid: false, changed: false },
            { tag: "bare star", text: "*", valid: false, changed: false },
            { tag: "underscore", text: "my_host.lan", valid: false, changed: false },
        ]
    }
    function test_addRule(d) {
        const result = SettingsLogic.addRule(rules, d.text)
        compare(result.valid, d.valid)
        compare(result.changed, d.changed)
        compare(result.rules, d.changed ? rules.concat([d.added]) : rules, "a refused or known rule leaves the list as it was")
    }

    function test_removeRule() {
        compare(SettingsLogic.removeRule(["a.com", "b.com", "a.com", "c.com"], "a.com"), ["b.com", "c.com"])
        compare(SettingsLogic.removeRule(["a.com"], "x.com"), ["a.com"])
    }

    function test_sanitize() {
        compare(SettingsLogic.sanitize(["Foo.COM", "bad host", "foo.com", "10.0.0.0/08", "*.local"]),
                ["foo.com", "10.0.0.0/8", "*.local"])
    }

    function test_maskKey_data() {
        return [
            { tag: "none", key: "", shown: "" },
            { tag: "seven characters", key: "abc1234", shown: "" },
            { tag: "eight characters would be shown whole", key: "abcd1234", shown: "" },
            { tag: "twelve characters", key: "vk_9Zx2Qm7Lp", shown: "vk_9••••m7Lp" },
            { tag: "long", key: "sk-live-0123456789abcdefXYZW", shown: "sk-l••••XYZW" },
        ]
    }
    function test_maskKey(d) {
        compare(SettingsLogic.maskKey(d.key), d.shown)
    }

    function test_languages() {
        const rows = SettingsLogic.languages()
        compare(rows.map(r => r.code), ["en", "es", "zh-Hans", "de", "fr", "ja", "ko", "pt-BR"])
        compare(rows.map(r => r.flag), ["us", "es", "cn", "de", "fr", "jp", "kr", "br"])
        compare(rows.map(r => r.name), ["English", "Español", "简体中文", "Deutsch", "Français", "日本語", "한국어", "Português (Brasil)"])
    }

    function test_languageValue_data() {
        return [
            { tag: "automatic names the language in effect", setting: "", current: "de", value: "Automatic (Deutsch)" },
            { tag: "chosen", setting: "ja", current: "en", value: "日本語" },
            { tag: "unknown code", setting: "it", current: "en", value: "English" },
        ]
    }
    function test_languageValue(d) {
        compare(SettingsLogic.languageValue(d.setting, d.current), d.value)
    }

    function test_installedVersion() {
        verify(/^Version [0-9][^ ]* \([^ )]+\)$/.test(SettingsLogic.installedVersion()), SettingsLogic.installedVersion())
    }
}
