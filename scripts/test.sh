#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer (ASan+UBSan)
# trees and runs every test on both, then the threaded tests (label tsan) on a
# ThreadSanitizer tree. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The compiler cache serves every clone of the project: paths under the clone
# are hashed relative to it, and the folder a file is compiled in is not part
# of the key. Precompiled headers need the cache told that their macros and
# time stamps are taken care of. In depend mode the cache keys a file by the
# dependency list the compiler writes anyway, instead of running the
# preprocessor once more on every miss (a tenth of a cold build).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros
export CCACHE_DEPEND=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"

JOBS=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$JOBS"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_SANITIZE=ON -DTESSEL_BUILD_BENCH=OFF
cmake --build build/asan -j"$JOBS"
# The ThreadSanitizer tree holds only the threaded test programs (label tsan).
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_TSAN=ON
cmake --build build/tsan -j"$JOBS"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
status=0
echo "== tests: release build =="
ctest --test-dir build/release -j"$JOBS" --output-on-failure || status=1
echo "== tests: ASan+UBSan build =="
ctest --test-dir build/asan -j"$JOBS" --output-on-failure || status=1
echo "== tests: TSan build (label tsan) =="
# TSan needs a fixed address layout: without randomisation its shadow
# mappings always fit.
setarch "$(uname -m)" -R ctest --test-dir build/tsan -L tsan -j"$JOBS" --output-on-failure || status=1
exit $status
