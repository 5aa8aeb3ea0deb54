#!/usr/bin/env bash
# Installs what is missing, builds the engine and runs the developer program
# qtessel3 on the generated demo game folder: it answers the demo's menu with
# scripted key presses and writes the frames (PNG) and the text log to
# build/demo-out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$(nproc)" --target tessel3 qtessel3 make_demo_game
rm -rf build/demo-game build/demo-out
./build/release/tools/make_demo_game build/demo-game
./build/release/tools/qtessel3 --out build/demo-out --ms 8000 \
  --press 3000:down --press 3500:return --press 5000:click build/demo-game
