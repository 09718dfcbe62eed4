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


def complete(completion, words, cwd, env=None):
    """What the completion offers for the last of `words`, which the shell
    split from a line of them as bash does at its word breaks."""
    script = (
        f"source '{completion}'\n"
        'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
        'COMP_LINE="$*"; COMP_LINE=${COMP_LINE// :/:}; COMP_LINE=${COMP_LINE//: /:}\n'
        'COMP_LINE=${COMP_LINE// =/=}; COMP_LINE=${COMP_LINE//= /=}; COMP_POINT=${#COMP_LINE}\n'
        'if [ "$1" = payhost ]; then _payhost; else _ampgen; fi\n'
        'printf "%s\\0" "${COMPREPLY[@]}"\n'
    )
    r = subprocess.run(["bash", "-c", script, "complete", *words], capture_output=True, text=True, cwd=cwd,
                       env=dict(os.environ, **(env or {})))
    return set(filter(None, r.stdout.split("\0")))


def main():
    ampgen, payhost, completion = sys.argv[1:3] + [os.path.abspath(sys.argv[3])]
    problems = []

    def expect(words, wanted, cwd, env=None):
        got = complete(completion, words, cwd, env)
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
        # A name that holds a newline is one name.
        open(os.path.join(d, "dos\nlineas.dat"), "w").close()
        expect(["ampgen", "export", "dos"], {"dos\nlineas.dat"}, d)
        os.mkdir(os.path.join(d, "otra\nnomina"))
        expect(["ampgen", "sample", "--data", "otra"], {"otra\nnomina/"}, d)
        # The services of the service files, split at ":" and "=" as bash splits the word.
        with open(os.path.join(d, "servicios.conf"), "w") as f:
            f.write("# the office's\n[nomina]\nhost=nominas.local\n\n [nomina_pruebas] \ndbname=x\n[otra]\n")
        os.mkdir(os.path.join(d, "etc"))
        with open(os.path.join(d, "etc", "pg_service.conf"), "w") as f:
            f.write("[sistema]\nhost=h\n")
        services = {"PGSERVICEFILE": os.path.join(d, "servicios.conf"), "PGSYSCONFDIR": os.path.join(d, "etc")}
        url = ["postgresql", ":", "///?service", "="]
        expect(["ampgen", "export", *url, "nom"], {"nomina/", "nomina_pruebas/"}, d, services)
        expect(["ampgen", "consolidate", "--data", *url, ""], {"nomina/", "nomina_pruebas/", "otra/", "sistema/"},
               d, services)
        expect(["payhost", "--data", *url, "s"], {"sistema/"}, d, services)

    for p in problems:
        print(p)
    print(f"checked the completion of {len(commands)} commands: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
