#!/usr/bin/env python3
"""Writes every msgid of the catalogs as a C++ string literal, one a line:
the table of phrases that the tool reads the texts of the module's parts by
(tools/ampgen/translated_text.h).

usage: phrase_table.py OUTPUT CATALOG...
"""
import sys


def msgids(path):
    """The msgids of a catalog's entries, as the catalog writes them (C
    escapes kept), but those of texts with a count, which are no phrase."""
    entries, current, key = [], None, None
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("msgid "):
            current, key = {"msgid": [line[6:]]}, "msgid"
        elif line.startswith("msgid_plural "):
            current["plural"], key = True, None
        elif line.startswith("msgstr"):
            if current is not None and "plural" not in current:
                entries.append(" ".join(current["msgid"]))
            current, key = None, None
        elif line.startswith('"') and key:
            current[key].append(line)
    return [e for e in entries if e != '""']


def main():
    output, catalogs = sys.argv[1], sys.argv[2:]
    lines = [f"// Made by po/phrase_table.py from {', '.join(catalogs)}: do not edit.\n"]
    for catalog in catalogs:
        lines += [f"    {m},\n" for m in msgids(catalog)]
    with open(output, "w", encoding="utf-8") as out:
        out.write("".join(lines))


main()
