"""Checks the last frame of the first-generation demo: the ring picture,
the orange block and the message text in the window."""
import sys

from PIL import Image


def main(path):
    img = Image.open(path).convert("RGB")
    problems = []
    if img.size != (640, 400):
        problems.append(f"size {img.size}, expected (640, 400)")
    expected = {
        (320, 128): (255, 255, 68),  # colour 1 at the centre of the rings
        (40, 280): (255, 136, 0),    # colour 12: the block of CG 2
        (16, 264): (255, 136, 0),
        (79, 295): (255, 136, 0),
        (80, 280): (0, 0, 0),        # beside the block
    }
    for (x, y), rgb in expected.items():
        got = img.getpixel((x, y))
        if got != rgb:
            problems.append(f"pixel {(x, y)} is {got}, expected {rgb}")
    # Three lines of message text in the text colour, nothing else drawn in
    # the window.
    text = {}
    for y in range(311, 392):
        for x in range(8, 624):
            p = img.getpixel((x, y))
            if p != (0, 0, 0):
                text[p] = text.get(p, 0) + 1
    # Smoothed glyph edges blend the text colour (magenta, 19) into black.
    if any(r != b or g != 0 for (r, g, b) in text) or text.get((255, 0, 255), 0) < 100:
        problems.append(f"message window colours {text}")
    rows = {y for y in range(311, 392) for x in range(8, 624, 2) if img.getpixel((x, y)) != (0, 0, 0)}
    if not rows or max(rows) - min(rows) < 30:
        problems.append("fewer than three lines of text")
    for p in problems:
        print(p)
    print("last frame ok" if not problems else "last frame differs")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
