#!/usr/bin/env python3
"""Every test of a build tree has a TIMEOUT, so that a hang fails within
minutes and names the test. A test added without one (add_test without the
property, or a test program outside tessel_test) is named here.

    check_time_limits.py CTEST TREE
    check_time_limits.py CTEST TREE BASE_TREE SCALE

With a second tree, also every test of TREE has SCALE times the limit it has
in BASE_TREE, and the two trees list the same tests: run by hand on the arm64
tree against the release tree with SCALE 5, it names a limit that is not
scaled under the emulator.
"""
import json
import subprocess
import sys


def time_limits(ctest: str, tree: str) -> dict[str, float | None] | str:
    """The TIMEOUT of each test of the tree (None where it has none), or a
    message saying why the tree's tests could not be listed."""
    try:
        run = subprocess.run([ctest, "--test-dir", tree, "--show-only=json-v1"],
                             capture_output=True, text=True, check=False)
    except OSError as e:
        return f"cannot run {ctest}: {e}"
    said = run.stderr.strip() or run.stdout.strip()
    if run.returncode != 0 or not run.stdout.strip():
        how = f"failed (exit {run.returncode})" if run.returncode != 0 else "printed no test list"
        return (f"ctest --show-only {how} for {tree}; is it a configured build tree?"
                + (f"\n{said}" if said else ""))
    try:
        listing = json.loads(run.stdout)
    except json.JSONDecodeError as e:
        return f"ctest --show-only did not print a test list for {tree} ({e}):\n{run.stdout[:2000]}"
    tests = listing.get("tests", []) if isinstance(listing, dict) else []
    if not tests:
        return f"the tree {tree} lists no test"
    limits: dict[str, float | None] = {}
    for test in tests:
        values = [p.get("value") for p in test.get("properties", []) if p.get("name") == "TIMEOUT"]
        value = values[0] if values else None
        ok = isinstance(value, (int, float)) and not isinstance(value, bool) and value > 0
        limits[test.get("name", "?")] = value if ok else None
    return limits


def by_case(limits: dict[str, float | None]) -> dict[str, float | None]:
    """The limits keyed by the case's name alone: discovery appends the
    printed parameter ("  # GetParam() = ..."), and a parameter printed as
    its bytes differs from one build to the next."""
    return {name.split("  # ", 1)[0]: limit for name, limit in limits.items()}


def main() -> int:
    if len(sys.argv) not in (3, 5):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    ctest, tree = sys.argv[1], sys.argv[2]
    limits = time_limits(ctest, tree)
    if isinstance(limits, str):
        print(limits, file=sys.stderr)
        return 1
    missing = [name for name, limit in limits.items() if limit is None]
    if missing:
        print(f"{len(missing)} of {len(limits)} tests have no time limit:", file=sys.stderr)
        for name in missing:
            print(f"  {name}", file=sys.stderr)
        return 1
    print(f"all {len(limits)} tests have a time limit")
    if len(sys.argv) == 3:
        return 0

    base_tree = sys.argv[3]
    try:
        scale = float(sys.argv[4])
    except ValueError:
        print(f"SCALE must be a number, not {sys.argv[4]!r}", file=sys.stderr)
        return 2
    base = time_limits(ctest, base_tree)
    if isinstance(base, str):
        print(base, file=sys.stderr)
        return 1
    limits, base = by_case(limits), by_case(base)
    wrong = [f"  {name}: {limit:g} s here, {base[name]:g} s in {base_tree}"
             for name, limit in limits.items()
             if name in base and base[name] is not None and limit != base[name] * scale]
    only_here = sorted(limits.keys() - base.keys())
    only_base = sorted(base.keys() - limits.keys())
    for title, names in ((f"only in {tree}", only_here), (f"only in {base_tree}", only_base)):
        if names:
            print(f"{len(names)} tests {title}:", file=sys.stderr)
            for name in names:
                print(f"  {name}", file=sys.stderr)
    if wrong:
        print(f"{len(wrong)} of {len(limits)} tests do not have {scale:g} times their limit in {base_tree}:",
              file=sys.stderr)
        print("\n".join(wrong), file=sys.stderr)
    if wrong or only_here or only_base:
        return 1
    print(f"all {len(limits)} tests have {scale:g} times their limit in {base_tree}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
