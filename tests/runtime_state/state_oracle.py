#!/usr/bin/env python3
"""Re-dumps JSON documents the way the state texts are written.

Usage: state_oracle.py IN OUT. IN holds one document per line; OUT gets each
parsed and dumped again compactly with sorted keys and no ASCII escaping, one
per line, in the same order.
"""
import json
import sys


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")[:-1]
    with open(argv[2], "w", encoding="utf-8", newline="\n") as out:
        for line in lines:
            doc = json.loads(line)
            out.write(json.dumps(doc, separators=(",", ":"), ensure_ascii=False, sort_keys=True) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
