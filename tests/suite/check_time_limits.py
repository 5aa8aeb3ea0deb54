#!/usr/bin/env python3
"""Every test of a build tree has a TIMEOUT, so that a hang fails within
minutes and names the test. A test added without one (add_test without the
property, or a test program outside tessel_test) is named here.

    check_time_limits.py CTEST TREE
"""
import json
import subprocess
import sys


def main() -> int:
    ctest, tree = sys.argv[1], sys.argv[2]
    run = subprocess.run([ctest, "--test-dir", tree, "--show-only=json-v1"],
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        print(f"ctest --show-only failed:\n{run.stderr}", file=sys.stderr)
        return 1
    tests = json.loads(run.stdout).get("tests", [])
    if not tests:
        print("the tree lists no test", file=sys.stderr)
        return 1
    missing = []
    for test in tests:
        limits = [p.get("value") for p in test.get("properties", []) if p.get("name") == "TIMEOUT"]
        if not limits or not isinstance(limits[0], (int, float)) or limits[0] <= 0:
            missing.append(test.get("name", "?"))
    if missing:
        print(f"{len(missing)} of {len(tests)} tests have no time limit:", file=sys.stderr)
        for name in missing:
            print(f"  {name}", file=sys.stderr)
        return 1
    print(f"all {len(tests)} tests have a time limit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
