#!/usr/bin/env bash
# Cross-builds a release tree for aarch64 (build/arm64) with Debian's cross
# compiler and the :arm64 builds of the libraries, and runs the whole test
# suite under qemu's user-mode emulator. Installs what is missing first (the
# arm64 architecture, the cross compiler, qemu, the arm64 libraries). Not part
# of CI: the emulated run takes long.
#
#   bash scripts/test-arm64.sh [CTEST ARGS...]     e.g. -R mda or -L e2e
#   JOBS=N   parallel build and test jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
# Waits for another package manager's locks (scripts/apt_wait.sh).
source scripts/apt_wait.sh

# The native tools the tests call (python3, node, fluidsynth, fonts, ...)
# and the architecture-free headers come from the usual setup.
bash scripts/setup.sh

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# The libraries the build links, in their arm64 builds; nlohmann-json and the
# fonts have no architecture. Google Benchmark is not needed: the benchmarks
# are left out of this tree.
PACKAGES=(
  g++-aarch64-linux-gnu qemu-user-static
  libgtest-dev:arm64 libgmock-dev:arm64
  libvorbis-dev:arm64 libogg-dev:arm64 libsndfile1-dev:arm64 libmp3lame-dev:arm64
  libfreetype-dev:arm64 libpng-dev:arm64 libhwy-dev:arm64
)

update=0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "test-arm64: adding the arm64 architecture"
  apt_wait_run test-arm64 $SUDO dpkg --add-architecture arm64
  update=1
fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "test-arm64: installing ${missing[*]}"
  update=1
fi
if [ "$update" -eq 1 ]; then
  apt_wait_run test-arm64 $SUDO apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  apt_wait_run test-arm64 $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

JOBS=${JOBS:-$(nproc)}
cmake -S . -B build/arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DTESSEL_BUILD_BENCH=OFF
cmake --build build/arm64 -j"$JOBS"

echo "== tests: aarch64 release build, under qemu =="
ctest --test-dir build/arm64 -j"$JOBS" --output-on-failure "$@"
