#!/usr/bin/env python3
"""The man pages say what --help says: every command, every option, and no
option that the program does not have. They also render without a warning.

usage: man_pages_test.py AMPGEN PAYHOST MAN_DIR
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-zA-Z][a-z-]*)")


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def help_options(program, *command):
    """The options that `program [command] --help` lists, and its commands."""
    text = run([program, *command, "--help"]).stdout
    options, commands, section = set(), [], None
    for line in text.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            section = line[:-1]
            continue
        if not line.startswith("  ") or line.startswith("   "):
            continue
        first = line.split()[0]
        if section == "Options":
            options.update(o for o in first.split(",") if o.startswith("-"))
        elif section == "Subcommands":
            commands.append(first)
    return options, commands


def sections(page, macro):
    """The text of each `.SH`/`.SS` section of a man page, by its title."""
    found, title = {}, None
    for line in page.splitlines():
        m = re.match(r"^\.(SH|SS) (.*)$", line)
        if m:
            title = m.group(2).strip('"') if m.group(1) == macro else (None if macro == "SS" else title)
            if title is not None:
                found.setdefault(title, "")
            continue
        if title is not None:
            found[title] += line + "\n"
    return found


def documented_options(text):
    return set(OPTION.findall(text.replace("\\-", "-")))


def check_options(where, in_help, in_page, problems):
    for o in sorted(in_help - in_page):
        problems.append(f"{where}: {o} is in --help but not in the man page")
    for o in sorted(in_page - in_help):
        problems.append(f"{where}: the man page names {o}, which --help does not have")


def main():
    ampgen, payhost, man_dir = sys.argv[1:4]
    problems = []

    page = open(os.path.join(man_dir, "ampgen.1"), encoding="utf-8").read()
    top_options, commands = help_options(ampgen)
    subsections = sections(page, "SS")
    for c in commands:
        if c not in subsections:
            problems.append(f"ampgen {c}: no section in the man page")
            continue
        options, _ = help_options(ampgen, c)
        options -= {"-h", "--help"}  # said once, under OPTIONS
        check_options(f"ampgen {c}", options, documented_options(subsections[c]), problems)
    for s in subsections:
        if s not in commands:
            problems.append(f"the man page has a section for {s}, which is no command of ampgen")
    check_options("ampgen", top_options, documented_options(sections(page, "SH").get("OPTIONS", "")), problems)

    page = open(os.path.join(man_dir, "payhost.1"), encoding="utf-8").read()
    options, _ = help_options(payhost)
    check_options("payhost", options, documented_options(sections(page, "SH").get("OPTIONS", "")), problems)
    environment = sections(page, "SH").get("ENVIRONMENT", "")
    for variable in re.findall(r"^  ([A-Z_]+)", run([payhost, "--help"]).stdout, re.M):
        if variable not in environment:
            problems.append(f"payhost: {variable} is in --help but not under ENVIRONMENT")

    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    for name in ("ampgen.1", "payhost.1"):
        r = run(["man", "--warnings", "-l", os.path.join(man_dir, name)], env=env)
        if r.returncode != 0 or r.stderr:
            problems.append(f"{name}: man --warnings -l says: {r.stderr.strip() or r.returncode}")

    for p in problems:
        print(p)
    print(f"checked {len(commands)} commands of ampgen and the options of payhost: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
