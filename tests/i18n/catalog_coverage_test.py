#!/usr/bin/python3
"""Every text the interface translates is in each of the seven catalogs.

Scans app/ for translation calls whose text is a literal: in QML `I18n.tr("…")`,
`I18n.trf("…", …)` and `I18n.trNative("…")`; in C++ `tr(…)`, `trf(…)` and `trNative(…)` (also
as `vantrel::…`) given a string literal, adjacent literals, or one wrapped in `QStringLiteral`,
`QLatin1String` or `QString::fromUtf8`. Calls with any other argument are left alone.
A key is missing from a catalog when the catalog lacks it or maps it to an empty text; a
translation that drops or renames a "{placeholder}" of its key is reported too.

    catalog_coverage_test.py SOURCE_DIR
"""
import json
import os
import re
import sys

LANGUAGES = ("es", "zh-Hans", "de", "fr", "ja", "ko", "pt-BR")
CALLS = {"tr", "trf", "trNative"}
WRAPPERS = {"QStringLiteral", "QLatin1String", "QLatin1StringView", "QStringView", "QString::fromUtf8",
            "QString::fromLatin1", "QString"}
SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "?": "?",
                  "a": "\a", "b": "\b", "f": "\f", "v": "\v", "0": "\0", "`": "`", "$": "$"}
PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")


class Token:
    __slots__ = ("kind", "value", "line")

    def __init__(self, kind, value, line):
        self.kind, self.value, self.line = kind, value, line

    def __repr__(self):
        return f"{self.kind}:{self.value!r}"


def decode(body):
    """The text of a C++ or JavaScript string literal's body."""
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1] if i + 1 < len(body) else ""
        if e in ("u", "U") and (m := re.match(r"\{([0-9a-fA-F]+)\}", body[i + 2:])):
            out.append(chr(int(m.group(1), 16)))
            i += 2 + len(m.group(0))
        elif e in ("u", "U"):
            n = 4 if e == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + n], 16)))
            i += 2 + n
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif e in "01234567" and (m := re.match(r"[0-7]{1,3}", body[i + 1:])) and m.group(0) != "0":
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        elif e == "\n":  # a line continuation
            i += 2
        else:
            out.append(SIMPLE_ESCAPES.get(e, e))
            i += 2
    return "".join(out)


def tokens(text):
    """Identifiers (with `::` joined), string literals (decoded; raw strings too), other
    characters; comments and whitespace dropped."""
    i, line, n = 0, 1, len(text)
    out = []
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += text.count("\n", i, j)
            i = j
        elif m := re.compile(r'(?:u8|u|U|L)?R"([^(\s]{0,16})\(').match(text, i):
            end = text.find(")" + m.group(1) + '"', m.end())
            end = n if end < 0 else end
            out.append(Token("str", text[m.end():end], line))
            line += text.count("\n", i, end)
            i = end + len(m.group(1)) + 2
        elif c in "\"'`" or (m := re.compile(r'(?:u8|u|U|L)(?=["\'])').match(text, i)):
            if c not in "\"'`":
                i = m.end()
                c = text[i]
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            body = text[i + 1:j]
            kind = "str" if c != "`" or "${" not in body else "template"
            out.append(Token(kind, decode(body), line))
            line += body.count("\n")
            i = j + 1
        elif m := re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*").match(text, i):
            out.append(Token("id", m.group(0), line))
            i = m.end()
        elif text.startswith("->", i):
            out.append(Token("op", "->", line))
            i += 2
        else:
            out.append(Token("op", c, line))
            i += 1
    return out


def literal_at(toks, k, cpp):
    """The literal text of a call's first argument starting at toks[k], or None."""
    close = 0
    if cpp and k < len(toks) and toks[k].kind == "id" and toks[k].value in WRAPPERS \
            and k + 1 < len(toks) and toks[k + 1].value == "(":
        k += 2
        close = 1
    parts = []
    while k < len(toks) and toks[k].kind == "str" and (cpp or not parts):
        parts.append(toks[k].value)
        k += 1
    if not parts:
        return None
    for _ in range(close):
        if k >= len(toks) or toks[k].value != ")":
            return None
        k += 1
    if k >= len(toks) or toks[k].value not in (")", ","):
        return None
    return "".join(parts)


def keys_in(text, cpp):
    """(key, line) for each translation call with a literal text."""
    toks = tokens(text)
    found = []
    for k, t in enumerate(toks):
        if t.kind != "id" or k + 1 >= len(toks) or toks[k + 1].value != "(":
            continue
        if cpp:
            name = t.value[len("vantrel::"):] if t.value.startswith("vantrel::") else t.value
            if name not in CALLS:
                continue
            prev = toks[k - 1].value if k else ""
            if prev in (".", "->"):
                continue
        else:
            if t.value not in CALLS or k < 2 or toks[k - 1].value != "." or toks[k - 2].value != "I18n":
                continue
        key = literal_at(toks, k + 2, cpp)
        if key is not None:
            found.append((key, t.line))
    return found


def scan(app_dir):
    """{key: [file:line, …]} over the QML and C++ sources under app_dir."""
    keys = {}
    for folder, _, files in os.walk(app_dir):
        for f in sorted(files):
            cpp = f.endswith((".cpp", ".h", ".hpp", ".cc"))
            if not (cpp or f.endswith((".qml", ".js", ".mjs"))):
                continue
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8") as fh:
                text = fh.read()
            for key, line in keys_in(text, cpp):
                keys.setdefault(key, []).append(f"{os.path.relpath(path, os.path.dirname(app_dir))}:{line}")
    return keys


# Cases for the scanner itself, so that a change to it cannot quietly find nothing.
SCANNER_CASES = [
    # (source, is C++, keys expected)
    ('x = tr(QStringLiteral("Plans"));', True, ["Plans"]),
    ('vantrel::trf(QStringLiteral("Expired {date}"), {{"date", d}})', True, ["Expired {date}"]),
    ('tr("Your plan targets by country. "\n   "Full Geo adds more.")', True,
     ["Your plan targets by country. Full Geo adds more."]),
    ('tr("Can\\u2019t \\"quote\\"")', True, ["Can\u2019t \"quote\""]),
    ('// tr("commented")\n/* tr("block") */ tr(q(name)); tr("a" + b); obj.tr("member")', True, []),
    ('trNative(e.message()); trNative(QStringLiteral("Head: {reason}"))', True, ["Head: {reason}"]),
    ('text: I18n.tr("Connect")\nlabel: I18n.trf(\'{n} left\', {n: 3})', False, ["Connect", "{n} left"]),
    ('text: I18n.tr(model.label); t: I18n.tr("a" + x); u: tr("not ours")', False, []),
]


def check_scanner():
    bad = []
    for source, cpp, expected in SCANNER_CASES:
        got = [k for k, _ in keys_in(source, cpp)]
        if got != expected:
            bad.append(f"scanner: {source!r} gave {got}, expected {expected}")
    return bad


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    source = sys.argv[1]
    problems = check_scanner()
    if problems:
        print("\n".join(problems))
        return 1

    keys = scan(os.path.join(source, "app"))
    catalogs = {}
    for lang in LANGUAGES:
        with open(os.path.join(source, "assets", "i18n", f"{lang}.json"), encoding="utf-8") as f:
            catalogs[lang] = json.load(f)

    missing, placeholders = {}, []
    for key in sorted(keys):
        wanted = set(PLACEHOLDER.findall(key))
        for lang, catalog in catalogs.items():
            value = catalog.get(key)
            if not isinstance(value, str) or not value.strip():
                missing.setdefault(key, []).append(lang)
            elif set(PLACEHOLDER.findall(value)) != wanted:
                placeholders.append(f"  {lang}: {key!r} -> {value!r}")

    print(f"{len(keys)} literal texts in translation calls under app/")
    for key, langs in missing.items():
        where = ", ".join(keys[key][:3]) + (" …" if len(keys[key]) > 3 else "")
        which = "all catalogs" if len(langs) == len(LANGUAGES) else ", ".join(langs)
        print(f"missing from {which}: {key!r}  ({where})")
    if placeholders:
        print("translations whose placeholders differ from their key's:")
        print("\n".join(placeholders))
    if missing or placeholders:
        print(f"{len(missing)} text(s) missing from a catalog, {len(placeholders)} placeholder mismatch(es)")
        return 1
    print("every text is in all seven catalogs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
