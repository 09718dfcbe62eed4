#!/usr/bin/env python3
"""The bash completion offers what --help lists: every command of ampgen and
every option of each, no option the program lacks, and record files (*.dat)
where a record file is expected.

usage: completion_test.py AMPGEN PAYHOST COMPLETION
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from man_pages_test import help_options  # noqa: E402


def complete(completion, words, cwd):
    """What the completion offers for the last of `words`."""
    script = (
        f"source '{completion}'\n"
        'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
        'if [ "$1" = payhost ]; then _payhost; else _ampgen; fi\n'
        'printf "%s\\n" "${COMPREPLY[@]}"\n'
    )
    r = subprocess.run(["bash", "-c", script, "complete", *words], capture_output=True, text=True, cwd=cwd)
    return set(filter(None, r.stdout.splitlines()))


def main():
    ampgen, payhost, completion = sys.argv[1:3] + [os.path.abspath(sys.argv[3])]
    problems = []

    def expect(words, wanted, cwd):
        got = complete(completion, words, cwd)
        if got != wanted:
            problems.append(f"{' '.join(words)!r}: offers {sorted(got)}, wanted {sorted(wanted)}")

    top, commands = help_options(ampgen)
    with tempfile.TemporaryDirectory() as d:
        for name in ("amn01002.dat", "AMP.dat", "abril.csv", "libro.xlsx"):
            open(os.path.join(d, name), "w").close()
        os.mkdir(os.path.join(d, "nomina"))
        expect(["ampgen", ""], set(commands) | (top - {"-h"}), d)
        for c in commands:
            options, _ = help_options(ampgen, c)
            expect(["ampgen", c, "-"], options - {"-h"}, d)
        expect(["payhost", "-"], help_options(payhost)[0] - {"-h"}, d)
        dat = {"nomina/", "amn01002.dat", "AMP.dat"}
        expect(["ampgen", "export", ""], dat, d)
        expect(["ampgen", "consolidate", "--data", "nomina/", "--keep", "amn01002.dat", ""], dat, d)
        expect(["ampgen", "import", ""], {"current", "previous", "comparison"}, d)
        expect(["ampgen", "import", "current", ""], {"nomina/", "abril.csv"}, d)
        expect(["ampgen", "import", "current", "abril.csv", ""], dat, d)
        expect(["ampgen", "report", "--xlsx", ""], {"nomina/", "libro.xlsx"}, d)
        expect(["ampgen", "sample", "--data", ""], {"nomina/"}, d)
        expect(["ampgen", "--verbose", "report", ""], dat, d)

    for p in problems:
        print(p)
    print(f"checked the completion of {len(commands)} commands: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
