#!/usr/bin/env python3
"""The catalogs cannot drift from the code, nor the module speak through them.

Every text the code marks for the catalogs is in the catalog of its
language, and each catalog holds nothing else: xgettext takes the tool's
English texts (_, P_ and EN_) and the Spanish phrases of the module's parts
(ES_) from the sources, and they must be the msgids of po/es.po and po/en.po.
msgfmt checks each catalog, its holes among the rest. And the module, which
keeps the texts the host's users read in Spanish whatever the locale, calls
no gettext at all.

usage: catalogs_test.py SOURCE_DIR MODULE
"""
import os
import subprocess
import sys
import tempfile

# Where the program's sources are; tests are left out.
SOURCE_PARTS = ["comparison", "consolidation", "entry", "platform", "records", "tools/ampgen", "window"]
# The marks of each catalog's texts, as xgettext's keywords.
KEYWORDS = {
    "es": ["_", "EN_", "P_:1,2"],
    "en": ["ES_"],
}


def sources(root):
    found = []
    for part in SOURCE_PARTS:
        for directory, _, files in os.walk(os.path.join(root, part)):
            found += [os.path.join(directory, f) for f in files
                      if f.endswith((".cpp", ".h")) and not f.endswith("_test.cpp")]
    return sorted(found)


def unquoted(lines):
    return "".join(bytes(l[1:-1], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
                   for l in lines)


def msgids(path):
    """Each entry's msgid, and its msgid_plural as an entry of its own."""
    found, current = set(), None
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("#~"):
            continue
        for key in ("msgid_plural ", "msgid "):
            if line.startswith(key):
                current = [line[len(key):]]
                break
        else:
            if line.startswith('"') and current is not None:
                current.append(line)
                continue
            if current is not None:
                found.add(unquoted(current))
            current = None
    found.discard("")
    return found


def extracted(root, keywords, work):
    pot = os.path.join(work, "marked.pot")
    subprocess.run(["xgettext", "--language=C++", "--from-code=UTF-8", "--keyword="]
                   + [f"--keyword={k}" for k in keywords] + ["--output", pot] + sources(root),
                   check=True, cwd=root)
    return msgids(pot) if os.path.exists(pot) else set()


def main():
    root, module = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        catalogs = {}
        for language, keywords in KEYWORDS.items():
            catalog = os.path.join(root, "po", f"{language}.po")
            checked = subprocess.run(["msgfmt", "--check", "--output-file=/dev/null", catalog],
                                     capture_output=True, text=True)
            if checked.returncode != 0:
                failures.append(f"msgfmt refuses po/{language}.po:\n{checked.stderr}")
            catalogs[language] = msgids(catalog)
            in_code = extracted(root, keywords, work)
            for text in sorted(in_code - catalogs[language]):
                failures.append(f"po/{language}.po lacks a text of the code: {text!r}")
            for text in sorted(catalogs[language] - in_code):
                failures.append(f"po/{language}.po holds a text the code no longer has: {text!r}")
        for text in sorted(catalogs["es"] & catalogs["en"]):
            failures.append(f"both catalogs hold {text!r}: each text has one translation")

    imported = subprocess.run(["nm", "--dynamic", "--undefined-only", module],
                              capture_output=True, text=True, check=True).stdout
    calls = [line.split()[-1] for line in imported.splitlines() if "gettext" in line or "textdomain" in line]
    if calls:
        failures.append(f"the module calls {', '.join(calls)}: its texts would follow the locale")

    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print("the catalogs hold every text of the code and no other; the module calls no gettext")


main()
