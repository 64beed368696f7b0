#!/usr/bin/env python3
"""The crash reporter's state stands to the module's very end: the leak
catcher reports after every other static destructor of the module, through
the reporter. So no object of the reporter's libraries has a destructor run
at the program's end (a static object with a destructor registers it, a
function-local one at its first use): such state lives in kv::Immortal
(platform/Immortal.h), and the shut-down gives back what it holds.

    check-reporter-statics.py NM LIBRARY...
"""
import re
import subprocess
import sys

# How i686 MinGW code registers a destructor for the program's end.
AT_EXIT = re.compile(r"^_?(atexit|__cxa_atexit|_onexit)$")
NM_LINE = re.compile(r"^(?:.*?):([^:]+):\s*[0-9a-fA-F]*\s+U\s+(.*)$")


def problems(nm, libraries):
    found = []
    for library in libraries:
        output = subprocess.run([nm, "-A", library], check=True, capture_output=True, text=True).stdout
        for line in output.splitlines():
            match = NM_LINE.match(line)
            if match and AT_EXIT.match(match.group(2)):
                found.append(f"{match.group(1)}: a static object has a destructor run at the program's end, "
                             f"before the leak report that still needs it: keep it in kv::Immortal")
    return sorted(set(found))


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = problems(argv[1], argv[2:])
    for problem in found:
        print(problem)
    if found:
        print(f"reporter statics check: {len(found)} problem(s)")
        return 1
    print("reporter statics check: the reporter's state stands to the end")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
