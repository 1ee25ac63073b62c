#!/usr/bin/env python3
"""Merges translation batches ({"English": {"de": "...", ...}}) into assets/i18n/<code>.json.

Usage: tools/i18n/merge.py BATCH.json...   Existing entries are replaced; files stay sorted.
"""
import json
import pathlib
import sys

CODES = ["es", "zh-Hans", "de", "fr", "ja", "ko", "pt-BR"]
root = pathlib.Path(__file__).resolve().parents[2] / "assets" / "i18n"

catalogs = {c: json.loads((root / f"{c}.json").read_text(encoding="utf-8")) for c in CODES}
for batch in sys.argv[1:]:
    for english, translations in json.loads(pathlib.Path(batch).read_text(encoding="utf-8")).items():
        missing = [c for c in CODES if not isinstance(translations.get(c), str)]
        if missing:
            sys.exit(f"{batch}: {english!r} lacks {', '.join(missing)}")
        for code in CODES:
            catalogs[code][english] = translations[code]
for code, catalog in catalogs.items():
    text = json.dumps(dict(sorted(catalog.items())), ensure_ascii=False, indent=2) + "\n"
    (root / f"{code}.json").write_text(text, encoding="utf-8")
