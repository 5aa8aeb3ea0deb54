#!/usr/bin/env bash
# Installs what is missing, builds the plug-in (libtessel3.so), its host
# qtessel3 and the demo writer, then runs every demo kind through the plug-in:
# each game folder is written to build/demo-game/KIND and run with the kind's
# own script (the one the end-to-end tests use) into build/demo-out/KIND:
# frames (PNG), audio.wav, text.log, state.json and the save folder.
# Prints each run's end line; fails when a run faults or cannot start.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$(nproc)" --target tessel3 qtessel3 make_demo_game

tools=build/release/tools
status=0
for kind in tes1 tes2 tes3 tarlow_vesk brisk4 kovent2 fervane2; do
  game=build/demo-game/$kind
  out=build/demo-out/$kind
  rm -rf "$game" "$out"
  mkdir -p "$out"
  "$tools/make_demo_game" --kind "$kind" "$game" > /dev/null
  args=(--out "$out" --audio --state "$out/state.json")
  if [[ -f $game/demo.sf2 ]]; then
    args+=(--soundfont "$game/demo.sf2")
  fi
  mapfile -t script < <("$tools/make_demo_game" --script "$kind")
  rc=0
  "$tools/qtessel3" "${args[@]}" "${script[@]}" "$game" > "$out/run.log" 2>&1 || rc=$?
  end=$(tail -n 1 "$out/run.log")
  printf '%-12s %s\n' "$kind" "$end"
  if [[ $rc -ne 0 ]]; then
    echo "  qtessel3 exited with $rc; the whole output is in $out/run.log" >&2
    status=1
  fi
done
echo "outputs in build/demo-out/KIND (frames, audio.wav, text.log, state.json, saves, run.log)"
exit $status
