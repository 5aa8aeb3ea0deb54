"""Decodes byte sequences with a Python codec, for the encoding tests.

Input: records of [length u8][bytes]. Output: per record [count u16 LE]
[code points u32 LE...]; count 0xFFFF (and no code points) when the codec
rejects the sequence.
Usage: python3 python_decode.py CODEC IN OUT
"""
import struct
import sys


def main():
    codec, in_path, out_path = sys.argv[1:4]
    data = open(in_path, "rb").read()
    out = bytearray()
    i = 0
    while i < len(data):
        n = data[i]
        seq = data[i + 1:i + 1 + n]
        i += 1 + n
        try:
            text = seq.decode(codec)
        except UnicodeDecodeError:
            out += struct.pack("<H", 0xFFFF)
            continue
        out += struct.pack("<H", len(text))
        for ch in text:
            out += struct.pack("<I", ord(ch))
    open(out_path, "wb").write(bytes(out))


if __name__ == "__main__":
    main()
