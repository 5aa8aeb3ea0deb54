"""Checks the last frame of the second-generation demo: the orange picture
with the mesh over part of it, and two lines of white message text in the
opened window."""
import sys

from PIL import Image

ORANGE = (255, 136, 0)


def main(path):
    img = Image.open(path).convert("RGB")
    problems = []
    if img.size != (640, 400):
        problems.append(f"size {img.size}, expected (640, 400)")
    expected = {
        (32, 16): ORANGE,      # the picture's corners
        (159, 79): ORANGE,
        (40, 20): ORANGE,
        (65, 32): ORANGE,      # between the mesh dots
        (128, 32): ORANGE,     # right of the mesh
        (160, 40): (0, 0, 0),  # beside the picture
        (320, 200): (0, 0, 0),
    }
    for xy, rgb in expected.items():
        got = img.getpixel(xy)
        if got != rgb:
            problems.append(f"pixel {xy} is {got}, expected {rgb}")
    # The mesh: every other pixel of (64, 32)-(127, 63) in one colour that is
    # not the picture's.
    dots = {img.getpixel((x, y)) for y in range(32, 64) for x in range(64, 128) if (x + y) % 2 == 0}
    gaps = {img.getpixel((x, y)) for y in range(32, 64) for x in range(64, 128) if (x + y) % 2 == 1}
    if len(dots) != 1 or ORANGE in dots or gaps != {ORANGE}:
        problems.append(f"mesh dots {dots}, gaps {gaps}")
    # Two lines of white text in the window.
    white = [(x, y) for y in range(300, 391) for x in range(8, 632) if img.getpixel((x, y)) == (255, 255, 255)]
    rows = {y for _, y in white}
    if len(white) < 200 or max(rows) - min(rows) < 20:
        problems.append(f"message text: {len(white)} white pixels over rows {min(rows, default=0)}-{max(rows, default=0)}")
    for p in problems:
        print(p)
    print("last frame ok" if not problems else "last frame differs")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
