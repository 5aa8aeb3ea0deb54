"""Checks the last frame of the brisk4 demo at hand-worked points.

The demo's pictures share one palette, entry i = ((53 i + 17), (101 i + 29),
(197 i + 71)) mod 256. Screen tile (tx, ty) of the map has colour
16 ((tx + 3 ty) mod 15 + 1) + (2 tx + ty) mod 16; the walking figure's
pattern k replaces the low four bits with (k + 9) mod 16.
"""
import sys

from PIL import Image


def colour(i):
    return ((i * 53 + 17) & 255, (i * 101 + 29) & 255, (i * 197 + 71) & 255)


def tile(tx, ty):
    return 16 * ((tx + 3 * ty) % 15 + 1) + (2 * tx + ty) % 16


def figure_on(tx, ty, k):
    return (tile(tx, ty) & 0xF0) | ((k + 9) % 16)


def main():
    img = Image.open(sys.argv[1]).convert("RGB")
    checks = [
        # The figure (standing pattern 10, facing right) on tile (3, 2).
        ((160, 96), colour(figure_on(3, 2, 10)), "figure on tile (3, 2)"),
        ((130, 66), colour(tile(3, 2)), "see-through border of the figure"),
        # Tile (2, 2), where the figure started, is the map again.
        ((96, 96), colour(tile(2, 2)), "the figure's first tile"),
        # The screen area kept under the panel is back.
        ((210, 110), colour(tile(4, 2)), "kept area, top left"),
        ((239, 129), colour(tile(4, 3)), "kept area, bottom right"),
        ((400, 300), colour(tile(7, 5)), "untouched map"),
    ]
    bad = 0
    for (x, y), want, what in checks:
        got = img.getpixel((x, y))
        if got != want:
            print(f"{what}: pixel ({x}, {y}) is {got}, want {want}")
            bad += 1
    if bad:
        return 1
    print(f"{len(checks)} points as drawn")
    return 0


if __name__ == "__main__":
    sys.exit(main())
