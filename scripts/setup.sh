#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and
# the demo need. Safe to run again: it only calls apt-get when something is
# missing.
set -euo pipefail
# Waits for another package manager's locks (scripts/apt_wait.sh).
# shellcheck source=scripts/apt_wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/apt_wait.sh"

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  # libFuzzer builds (scripts/fuzz.sh): clang 16 compiles libstdc++ 12's std::expected;
  # its runtime package holds the libFuzzer and sanitizer libraries it links
  clang-16 libclang-rt-16-dev
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the engine links
  libvorbis-dev libogg-dev libsndfile1-dev libmp3lame-dev nlohmann-json3-dev libfreetype-dev libpng-dev libhwy-dev
  # built-in font, fallback font for tests
  fonts-motoya-l-cedar fonts-dejavu-core
  # test oracles; libfluidsynth is the SoundFont benchmark's reference, linked into it alone
  nodejs npm python3 python3-pil python3-jsonschema imagemagick fluidsynth libfluidsynth-dev timgm6mb-soundfont musescore-general-soundfont-small
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# node may come from outside Debian's packages on some machines; accept any working node
if ! command -v node >/dev/null 2>&1; then :; else
  tmp=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

# npm likewise: Debian's npm cannot go beside a node from elsewhere, so it is
# only installed when no npm works
if command -v npm >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [ "$p" = npm ] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_wait_run setup $SUDO apt-get update -qq
apt_wait_run setup $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
