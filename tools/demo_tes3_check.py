"""Checks what the third-generation demo produced: the last frame shows the
picture's frame in the colour the scenario set (green, 4-bit levels) around an
area filled with the scenario's 8-bit colour; the save folder holds the global
save file (260 bytes) and save slot A. The Y page's frames grow from 640x400
to 640x480 once, the added rows show the box the scenario filled, and a fade
out and in leaves frames darker than the picture on the way."""
import glob
import os
import sys

from PIL import Image


def main(out):
    frames = sorted(glob.glob(os.path.join(out, "frame-*.png")))
    if not frames:
        print("no frames")
        return 1
    img = Image.open(frames[-1]).convert("RGB")
    failures = []
    sizes = [Image.open(f).size for f in frames]
    if sizes[0] != (640, 400):
        failures.append(f"first frame is {sizes[0]}, expected (640, 400)")
    if sizes[-1] != (640, 480):
        failures.append(f"last frame is {sizes[-1]}, expected (640, 480)")
    grow = [i for i in range(1, len(sizes)) if sizes[i] != sizes[i - 1]]
    if len(grow) != 1:
        failures.append(f"the frame size changes {len(grow)} times, expected once")
    # The box filled with colour 200 in rows 420..463 after the switch.
    for xy in [(16, 420), (320, 440), (623, 463)]:
        got = img.getpixel(xy)
        if got != (255, 0, 128):
            failures.append(f"added rows, pixel {xy}: {got}, expected (255, 0, 128)")
    # Somewhere during the fades the picture's frame is darker than its green.
    dark = [f for f in frames[:grow[0] if grow else len(frames)]
            if 0 < Image.open(f).convert("RGB").getpixel((480, 32))[1] < 255]
    if not dark:
        failures.append("no frame of the fade between black and the picture")
    # The frame is 64x48 at (480, 32), 2 pixels wide.
    expect = {
        (480, 32): (0, 255, 0),
        (543, 79): (0, 255, 0),
        (483, 35): (255, 0, 128),
        (512, 56): (255, 0, 128),
        (540, 76): (255, 0, 128),
        (470, 56): (0, 0, 0),
        (545, 56): (0, 0, 0),
    }
    for xy, rgb in expect.items():
        got = img.getpixel(xy)
        if got != rgb:
            failures.append(f"pixel {xy}: {got}, expected {rgb}")
    filled = sum(1 for y in range(34, 78) for x in range(482, 542) if img.getpixel((x, y)) == (255, 0, 128))
    if filled != 60 * 44:
        failures.append(f"filled area: {filled} pixels, expected {60 * 44}")

    saves = os.path.join(out, "saves")
    glob_file = os.path.join(saves, "ASLEEP.DAT")
    if not os.path.isfile(glob_file):
        failures.append("no ASLEEP.DAT in the save folder")
    else:
        data = open(glob_file, "rb").read()
        if len(data) != 260:
            failures.append(f"ASLEEP.DAT has {len(data)} bytes")
        elif data[0:4] != bytes([7, 0, 44, 1]):
            failures.append(f"ASLEEP.DAT starts with {data[0:4].hex()}")
    if not os.path.isfile(os.path.join(saves, "ASLEEP_A.DAT")):
        failures.append("no ASLEEP_A.DAT in the save folder")
    for f in failures:
        print(f)
    if not failures:
        print(f"frames and saves as expected ({len(frames)} frames)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
