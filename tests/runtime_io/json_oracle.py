# Reads one JSON document per line (UTF-8) and writes each back in the
# compact form, one per line, for byte-for-byte comparison with our writer.
import json
import sys

with open(sys.argv[1], "rb") as f:
    lines = f.read().decode("utf-8").split("\n")
with open(sys.argv[2], "wb") as out:
    for line in lines:
        if not line:
            continue
        text = json.dumps(json.loads(line), separators=(",", ":"), ensure_ascii=False)
        out.write(text.encode("utf-8") + b"\n")
