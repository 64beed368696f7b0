#!/usr/bin/env python3
"""The rule of the crash path, checked on object files: code that runs while
an exception is being captured (platform/runtime, and the crash reporter's
capture hooks with what they call) calls no allocator and no lock that may
allocate; nor does the leak catcher's path inside operator new and delete,
but for the C heap it wraps. It may run inside operator new, with the heap's lock taken by the
thread it interrupted, or with the leak catcher's manager in the middle of a
change.

    check-runtime-allocation.py NM RUNTIME-LIBRARY [CORE-LIBRARY PLATFORM-LIBRARY]

Every object of RUNTIME-LIBRARY is checked. With the core and platform
libraries, the capture objects below are checked too, and every call they make
into another object of the three libraries must land in a capture object or
be one of the listed hand-overs: a check per object cannot see what a callee
in another object does.
"""
import re
import subprocess
import sys

C_HEAP = "the C heap"

# Undefined symbols (nm -C, as i686 MinGW names them) that allocate or may.
FORBIDDEN = [
    (re.compile(r"^(malloc|calloc|realloc|strdup|_strdup|wcsdup)$"), C_HEAP),
    (re.compile(r"^operator new"), "operator new"),
    (re.compile(r"^__emutls_get_address$"), "thread_local (emutls allocates on a thread's first use)"),
    (re.compile(r"^_imp__(HeapAlloc|HeapReAlloc|LocalAlloc|LocalReAlloc|GlobalAlloc|GlobalReAlloc)@"),
     "a Windows heap allocator"),
    (re.compile(r"^(pthread_mutex_lock|std::mutex::lock\(\))$"), "a lock that may allocate"),
    (re.compile(r"^__atomic_"), "a library atomic (it takes a lock)"),
    (re.compile(r"^__cxa_allocate_exception$"), "throwing (it allocates the exception)"),
]
# platform/runtime takes no memory of any kind; the capture path may take
# whole pages (VirtualAlloc takes no lock of the heap and never reaches
# operator new).
RUNTIME_ONLY = [
    (re.compile(r"^_imp__VirtualAlloc@"), "a Windows allocator"),
]

# The crash reporter's objects that run while an exception is captured.
CAPTURE_OBJECTS = {
    "ECaptureHooks.cpp.obj": "the raise filter, the vectored handler and the import hooks",
    "EHandledAnalysis.cpp.obj": "the walk of the raising thread's handler chain",
    "ERaisingStack.cpp.obj": "the stack copies a raise keeps for its report",
    "EReporterState.cpp.obj": "the reporter's switches, the saved stack, the last exception",
    "EThreadState.cpp.obj": "the per-thread data the hooks read and write",
    "EClassChecks.cpp.obj": "the class checks of a raised object",
    "EReadableMemory.cpp.obj": "the memory checks before reading what the reporter does not own",
    "EReporterServices.cpp.obj": "the table of services (the web output hook reads it)",
    "ProgramPhase.cpp.obj": "whether the program's units still start or already end",
}

# The leak catcher's allocation path: it runs inside every operator new and
# delete of the module, so it calls no operator new and takes no lock that may
# allocate. Its blocks come from the C heap, the manager it wraps.
LEAK_CATCHER_OBJECTS = {
    "ELeaks.cpp.obj": "the leak catcher's recording, checking and list of live blocks",
}

# Calls out of the capture objects into other objects, each where the capture
# hands over. The capture ends where the report begins (the out-of-memory
# reserve is released for it) or where a thread is made or ends.
HAND_OVERS = [
    (re.compile(r"^kv::crashreport::(ProcessCaughtException|ReportUnhandledRaise)\("),
     "the report of an exception: from here on the report may allocate"),
    (re.compile(r"^kv::crashreport::(OnCreateThread|OnResumeThread)\("),
     "a thread is made or started: its record and reporter data are set aside there, the one place that may"),
    (re.compile(r"^kv::crashreport::(OnThreadExit|ReleaseThreadState)\("),
     "a thread's last act: its record and reporter data are freed"),
    (re.compile(r"^kv::crashreport::CurrentOspreyLogOptions\(\)$"),
     "an atomic load of the options in force (ECore's other functions are not on the capture path)"),
]


NM_LINE = re.compile(r"^(?:.*?):([^:]+):\s*[0-9a-fA-F]*\s+(\S)\s+(.*)$")


def symbols(nm, library):
    """{object: (defined symbols, undefined symbols)} of an archive, names demangled."""
    output = subprocess.run([nm, "-A", "-C", library], check=True, capture_output=True, text=True).stdout
    objects = {}
    for line in output.splitlines():
        match = NM_LINE.match(line)
        if not match:
            continue
        member, kind, name = match.groups()
        defined, undefined = objects.setdefault(member, (set(), set()))
        if kind == "U":
            undefined.add(name)
        elif kind.isupper():
            defined.add(name)
    return objects


def forbidden(name, rules):
    for pattern, what in rules:
        if pattern.search(name):
            return what
    return None


def check_runtime(nm, library):
    problems = []
    for member, (_, undefined) in sorted(symbols(nm, library).items()):
        for name in sorted(undefined):
            what = forbidden(name, FORBIDDEN + RUNTIME_ONLY)
            if what:
                problems.append(f"platform/runtime {member}: uses {name}: {what}")
    return problems


def check_capture(nm, libraries):
    """libraries: the runtime's (all of whose objects are checked), then the others."""
    objects = {}
    for library in libraries:
        objects.update(symbols(nm, library))
    checked = set(CAPTURE_OBJECTS) | set(LEAK_CATCHER_OBJECTS) | set(symbols(nm, libraries[0]))
    definer = {}
    for member, (defined, _) in objects.items():
        for name in defined:
            definer.setdefault(name, member)
    problems = []
    missing = sorted((set(CAPTURE_OBJECTS) | set(LEAK_CATCHER_OBJECTS)) - set(objects))
    for member in missing:
        problems.append(f"capture object {member} is not in the libraries checked")
    for member in sorted((set(CAPTURE_OBJECTS) | set(LEAK_CATCHER_OBJECTS)) & set(objects)):
        _, undefined = objects[member]
        for name in sorted(undefined):
            what = forbidden(name, FORBIDDEN)
            if what == C_HEAP and member in LEAK_CATCHER_OBJECTS:
                continue
            if what:
                problems.append(f"capture path {member}: uses {name}: {what}")
                continue
            home = definer.get(name)
            if home is None or home in checked or forbidden(name, HAND_OVERS):
                continue
            problems.append(f"capture path {member}: calls {name} in {home}, which is no object of the capture "
                            f"path: move it into one, or list the hand-over with its reason")
    return problems


def main(argv):
    if len(argv) not in (3, 5):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check_runtime(argv[1], argv[2])
    if len(argv) == 5:
        problems += check_capture(argv[1], [argv[2], argv[3], argv[4]])
    for problem in problems:
        print(problem)
    if problems:
        print(f"runtime allocation check: {len(problems)} problem(s)")
        return 1
    print("runtime allocation check: nothing on the crash path allocates")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
