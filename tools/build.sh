#!/usr/bin/env bash
# Configures (once) and builds Kestrelvane.exe, the tests and the benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD:-$root/build}

# minizip is compiled from the zlib source package that tools/setup.sh
# unpacks into the build folder, so a fresh clone has none yet. Set-up runs
# here where it can (as root, or with sudo that asks no password); elsewhere
# the build stops before configuring, naming the command, rather than deep
# inside CMake. A build folder configured with a zlib tree of its own names
# that tree in its cache.
zlib_source=$(sed -n 's/^KV_ZLIB_SOURCE:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
minizip=${zlib_source:-$build/deps/zlib-src}/contrib/minizip/zip.c
if [ ! -f "$minizip" ]; then
  if [ "$(id -u)" = 0 ] || sudo -n true 2>/dev/null; then
    echo "build: the minizip sources are not unpacked yet; running tools/setup.sh $build" >&2
    "$root/tools/setup.sh" "$build"
  else
    echo "build: the minizip sources are not unpacked yet: run tools/setup.sh $build (as root or with sudo), then build again" >&2
    exit 1
  fi
  if [ ! -f "$minizip" ]; then
    echo "build: tools/setup.sh $build left no minizip sources in $(dirname "$minizip")" >&2
    exit 1
  fi
fi

if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_RULE_MESSAGES=OFF >/dev/null
fi
# KV_JOBS: how many compilers run at once (default: every processor).
cmake --build "$build" -j "${KV_JOBS:-$(nproc)}" -- --no-print-directory -s
