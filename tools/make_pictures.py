#!/usr/bin/python3
"""Draws the seven pictures embedded in the client and writes them to resources/,
and the application icon in the desktop's sizes to packaging/icons/.

The screens give their widgets no captions of their own, so the captions live
in these pictures, placed beside the widget rectangles of screens/WidgetLayout.json
(the table the screens are built from). Every caption box is checked against
those rectangles before anything is written.

Usage: tools/make_pictures.py [--only pictures|icons] [--out DIR] [--icons DIR] [--mockups DIR]
"""

import argparse
import json
import math
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFont

#==============================================================================
# Look

FONT_DIR = "/usr/share/fonts/truetype/open-sans"
FONT_FILES = {
    "regular": "OpenSans-Regular.ttf",
    "semibold": "OpenSans-Semibold.ttf",
    "bold": "OpenSans-Bold.ttf",
    "extrabold": "OpenSans-ExtraBold.ttf",
}

# Everything is drawn at SCALE times the final size and reduced at the end,
# which smooths the triangle edges that PIL draws without anti-aliasing.
SCALE = 3

WIDTH, HEIGHT = 1024, 576

# The two halves of the diagonal split, and the caption ink.
COLOUR_A = (250, 228, 196)
COLOUR_B = (196, 226, 222)
INK = (28, 38, 66)

# Flat colours of the title's triangles, from the first letter to the last.
TITLE_PALETTE = [
    (231, 76, 60),
    (243, 156, 18),
    (241, 196, 15),
    (39, 174, 96),
    (22, 160, 133),
    (41, 128, 185),
    (142, 68, 173),
]

#==============================================================================
# Widget rectangles (x, y, width, height) the captions must stay clear of: the
# screens' own table, which the client is built from


def load_widget_layout():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "screens", "WidgetLayout.json")
    with open(path) as f:
        return {screen: {name: tuple(box) for name, box in widgets.items()} for screen, widgets in json.load(f).items()}


LAYOUT = load_widget_layout()
START_WIDGETS = LAYOUT["StartScreen"]
# The player's name, drawn by the screen at height 50 centred in the window.
USER_WIDGETS = dict(LAYOUT["UserScreen"], username=(0, 250, 1024, 76))
TRI_WIDGETS = LAYOUT["TriScreen"]
GUESS_WIDGETS = LAYOUT["GuessScreen"]

EXPLANATION = [
    "Explanation:",
    "On the right you see a subject. Find an image of the subject and load it by copying the URL.",
    "The goal is to put the nodes in a way that fits the image best. From the nodes triangles are drawn based on the color of the image.",
    "By pressing Preview (or spacebar) you can switch between Edit mode (this one) and the preview mode.",
    "This shows what an other player will see, based on this the other player will have to guess the subject. Of course you can guess other people's creations too.",
    "When you are done upload your creation, and start a new creation, or try to guess what others have done.",
]

#==============================================================================
# Drawing helpers; coordinates are in final pixels and scaled here


def font(weight, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, FONT_FILES[weight]), round(size * SCALE))


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


class Canvas:
    """One picture being drawn, with the boxes of everything written on it."""

    def __init__(self, name, size, widgets):
        self.name = name
        self.size = size
        self.widgets = widgets
        self.image = Image.new("RGB", (size[0] * SCALE, size[1] * SCALE))
        self.draw = ImageDraw.Draw(self.image)
        self.inked = []

    def mark(self, label, box):
        """Records a drawn box so it can be checked against the widgets."""
        self.inked.append((label, box))

    def polygon(self, points, colour):
        self.draw.polygon([(x * SCALE, y * SCALE) for x, y in points], fill=colour)

    def text(self, xy, text, weight, size, colour=INK, anchor="la"):
        """Draws one line; anchor as in PIL ('la' left/ascender, 'rm' right/middle...)."""
        f = font(weight, size)
        x, y = xy
        self.draw.text((x * SCALE, y * SCALE), text, font=f, fill=colour, anchor=anchor)
        l, t, r, b = self.draw.textbbox((x * SCALE, y * SCALE), text, font=f, anchor=anchor)
        box = (l / SCALE, t / SCALE, (r - l) / SCALE, (b - t) / SCALE)
        self.mark(text, box)
        return box

    def check(self):
        """Fails when anything drawn lies under a widget or off the picture."""
        faults = []
        w, h = self.size
        for label, box in self.inked:
            x, y, bw, bh = box
            if x < 0 or y < 0 or x + bw > w or y + bh > h:
                faults.append(f"{self.name}: '{label}' leaves the picture at {box}")
            for widget, rect in self.widgets.items():
                if overlaps(box, rect):
                    faults.append(f"{self.name}: '{label}' at {tuple(round(v) for v in box)} lies under {widget} {rect}")
        return faults

    def final(self):
        return self.image.resize(self.size, Image.LANCZOS)


def split_background(canvas, top_x, bottom_x, seed=1):
    """Two colours divided by the line from (top_x, 0) to (bottom_x, height),
    each half faintly faceted like a creation seen in preview."""
    w, h = canvas.size
    halves = []
    for index, colour in enumerate((COLOUR_A, COLOUR_B)):
        layer = Image.new("RGB", canvas.image.size)
        draw = ImageDraw.Draw(layer)
        rng = random.Random(seed * 10 + index)
        for tri in jittered_lattice(w, h, 64, rng):
            shade = lighten(colour, rng.uniform(-0.035, 0.035))
            draw.polygon([(x * SCALE, y * SCALE) for x, y in tri], fill=shade)
        halves.append(layer)
    mask = Image.new("L", canvas.image.size, 0)
    ImageDraw.Draw(mask).polygon([(0, 0), (top_x * SCALE, 0), (bottom_x * SCALE, h * SCALE), (0, h * SCALE)], fill=255)
    canvas.image.paste(halves[1])
    canvas.image.paste(halves[0], (0, 0), mask)


def jittered_lattice(w, h, side, rng):
    """Triangles of a lattice whose inner vertices are moved a little at random."""
    row = side * math.sqrt(3) / 2
    rows = int(h / row) + 2
    cols = int(w / side) + 3
    points = {}
    for j in range(-1, rows + 1):
        for i in range(-1, cols + 1):
            x = i * side + (side / 2 if j % 2 else 0)
            y = j * row
            points[i, j] = (x + rng.uniform(-0.3, 0.3) * side, y + rng.uniform(-0.3, 0.3) * row)
    for j in range(-1, rows):
        for i in range(-1, cols):
            if j % 2 == 0:
                yield (points[i, j], points[i + 1, j], points[i, j + 1])
                yield (points[i + 1, j], points[i + 1, j + 1], points[i, j + 1])
            else:
                yield (points[i, j], points[i + 1, j], points[i + 1, j + 1])
                yield (points[i, j], points[i + 1, j + 1], points[i, j + 1])


def confetti(canvas, count, keep_clear, seed):
    """Loose flat triangles in the title colours, kept off the given boxes."""
    rng = random.Random(seed)
    w, h = canvas.size
    placed = 0
    while placed < count:
        cx, cy = rng.uniform(10, w - 10), rng.uniform(10, h - 10)
        r = rng.uniform(5, 14)
        box = (cx - r - 6, cy - r - 6, 2 * r + 12, 2 * r + 12)
        if any(overlaps(box, k) for k in keep_clear):
            continue
        angle = rng.uniform(0, 2 * math.pi)
        pts = [(cx + r * math.cos(angle + k * 2.094), cy + r * math.sin(angle + k * 2.094)) for k in range(3)]
        canvas.polygon(pts, lighten(rng.choice(TITLE_PALETTE), rng.uniform(-0.1, 0.2)))
        placed += 1


#==============================================================================
# Title artwork: the name built from flat-coloured triangles


def title_art(canvas, centre_x, top, letter_height, label="Kalmora"):
    """Fills the letters of the name with a lattice of flat-coloured triangles,
    separated by thin light seams, over a soft offset shadow. Returns its box."""
    s = SCALE
    f = font("extrabold", letter_height * 1.38)
    probe = ImageDraw.Draw(Image.new("L", (1, 1)))
    l, t, r, b = probe.textbbox((0, 0), "Kalmora", font=f)
    pad = 4 * s
    mask = Image.new("L", (r - l + 2 * pad, b - t + 2 * pad), 0)
    ImageDraw.Draw(mask).text((pad - l, pad - t), "Kalmora", font=f, fill=255)
    mw, mh = mask.size

    side = max(4.0, letter_height / 7.0) * s
    row = side * math.sqrt(3) / 2
    rng = random.Random(7)
    seam = (255, 250, 240)

    facets = Image.new("RGB", mask.size, seam)
    draw = ImageDraw.Draw(facets)
    gap = 0.05
    rows = int(mh / row) + 2
    cols = int(mw / (side / 2)) + 3
    for j in range(-1, rows):
        y0, y1 = j * row, (j + 1) * row
        for i in range(-2, cols):
            x = i * side / 2 + (side / 2 if j % 2 else 0)
            if i % 2 == 0:
                tri = [(x, y1), (x + side / 2, y0), (x + side, y1)]
            else:
                tri = [(x, y0), (x + side, y0), (x + side / 2, y1)]
            cx = sum(p[0] for p in tri) / 3
            cy = sum(p[1] for p in tri) / 3
            colour = lighten(palette_at(cx / mw), rng.uniform(-0.14, 0.14) - 0.12 * (cy / mh - 0.5))
            draw.polygon([(cx + (p[0] - cx) * (1 - gap), cy + (p[1] - cy) * (1 - gap)) for p in tri], fill=colour)

    origin_x = round(centre_x * s - mw / 2)
    origin_y = round(top * s - pad)
    offset = round(max(1.5, letter_height / 30.0) * s)
    shadow = Image.new("RGB", mask.size, INK)
    shadow_mask = mask.point(lambda v: v * 0.55)
    canvas.image.paste(shadow, (origin_x + offset, origin_y + offset), shadow_mask)
    canvas.image.paste(facets, (origin_x, origin_y), mask)

    box = ((origin_x + pad) / s, (origin_y + pad) / s, (mw - 2 * pad + offset) / s, (mh - 2 * pad + offset) / s)
    canvas.mark(label, box)
    return box


def palette_at(t):
    t = min(max(t, 0.0), 0.9999) * (len(TITLE_PALETTE) - 1)
    i = int(t)
    return mix(TITLE_PALETTE[i], TITLE_PALETTE[i + 1], t - i)


def mix(a, b, amount):
    return tuple(round(a[k] + (b[k] - a[k]) * amount) for k in range(3))


def lighten(colour, amount):
    target = (255, 255, 255) if amount > 0 else (0, 0, 0)
    return mix(colour, target, abs(amount))


#==============================================================================
# The pictures


def start_picture():
    c = Canvas("bgstart", (WIDTH, HEIGHT), START_WIDGETS)
    split_background(c, 560, 380)
    title_art(c, WIDTH / 2, 70, 120)
    c.text((WIDTH / 2, 340), "Play as a guest: the name and password are filled in already. "
           "Or pick your own and tick Create new account.", "semibold", 15, anchor="mm")
    c.text((425, 432), "Username:", "semibold", 17, anchor="rm")
    c.text((425, 460), "Password:", "semibold", 17, anchor="rm")
    c.text((633, 460), "Create new account", "semibold", 17, anchor="lm")
    return c


def user_picture():
    c = Canvas("bguser", (WIDTH, HEIGHT), USER_WIDGETS)
    split_background(c, 620, 420)
    title_art(c, WIDTH / 2, 34, 84)
    c.text((WIDTH / 2, 200), "Welcome", "bold", 40, anchor="mm")
    c.text((362, 404), "Your Tri Stats:", "semibold", 18, anchor="mm")
    c.text((662, 404), "Your Guess Stats", "semibold", 18, anchor="mm")
    c.text((276, 532), "Choose this one if you're new ->", "semibold", 16, anchor="rm")
    return c


def small_title(c):
    title_art(c, 858, 470, 44)


def tri_picture():
    c = Canvas("bgtri", (WIDTH, HEIGHT), TRI_WIDGETS)
    split_background(c, 700, 540)
    c.text((763, 86), "Your Subject:", "semibold", 17, anchor="ls")
    small_title(c)
    return c


def guess_picture():
    c = Canvas("bgguess", (WIDTH, HEIGHT), GUESS_WIDGETS)
    split_background(c, 700, 540)
    small_title(c)
    return c


def overlay_picture(name, heading):
    c = Canvas(name, (WIDTH, HEIGHT), {})
    split_background(c, 600, 420)
    title = title_art(c, WIDTH / 2, 70, 120)
    words = c.text((WIDTH / 2, 390), heading, "extrabold", 96, anchor="mm")
    confetti(c, 40, [title, words], seed=len(heading))
    return c


def instructions_picture():
    """Light text on black, the size of the editor less three pixels."""
    w, h = 637, 480
    c = Canvas("instructions", (w, h), {})
    c.polygon([(0, 0), (w, 0), (w, h), (0, h)], (0, 0, 0))
    margin = 24
    light = (236, 236, 236)
    for size in range(22, 10, -1):
        lines = layout_paragraphs(EXPLANATION, size, w - 2 * margin)
        total = sum(step for _, _, _, step in lines)
        if total <= h - 2 * margin:
            break
    y = margin + (h - 2 * margin - total) / 2
    for text, weight, fsize, step in lines:
        if text:
            c.text((margin, y), text, weight, fsize, colour=light, anchor="la")
        y += step
    return c


def layout_paragraphs(paragraphs, size, width):
    """Greedy word wrap; returns (line, weight, size, advance) with a blank
    advance between paragraphs."""
    lines = []
    for index, paragraph in enumerate(paragraphs):
        weight, fsize = ("bold", size * 1.3) if index == 0 else ("regular", size)
        f = font(weight, fsize)
        current = ""
        for word in paragraph.split(" "):
            attempt = word if not current else current + " " + word
            if f.getlength(attempt) / SCALE <= width:
                current = attempt
            else:
                lines.append((current, weight, fsize, fsize * 1.4))
                current = word
        lines.append((current, weight, fsize, fsize * 1.4))
        lines.append(("", weight, fsize, size * 0.7))
    lines.pop()
    return lines


#==============================================================================
# The application icon: a Tri of one large triangle cut into flat-coloured facets


ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def icon_picture(size):
    """The icon at size x size pixels, drawn at a larger size and reduced. Small sizes
    get fewer, larger facets and no seams, so the shape stays clear."""
    big = max(size, 128) * 4
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)

    # Rounded square in the caption ink.
    inset = big * 0.03
    draw.rounded_rectangle([inset, inset, big - inset, big - inset], radius=big * 0.2, fill=INK + (255,))

    # One upright triangle split into cuts x cuts smaller ones.
    cuts = 2 if size <= 32 else 4
    left, right = big * 0.16, big * 0.84
    top, bottom = big * 0.18, big * 0.80
    apex = ((left + right) / 2, top)

    def point(row, col):
        """Row 0 is the apex; row `cuts` the base; col runs 0..row."""
        t = row / cuts
        x0 = apex[0] + (left - apex[0]) * t
        x1 = apex[0] + (right - apex[0]) * t
        y = top + (bottom - top) * t
        return (x0 + (x1 - x0) * (col / row if row else 0), y)

    facets = []
    for row in range(cuts):
        for col in range(row + 1):
            facets.append([point(row, col), point(row + 1, col), point(row + 1, col + 1)])
            if col < row:
                facets.append([point(row, col), point(row, col + 1), point(row + 1, col + 1)])

    rng = random.Random(11)
    gap = 0.0 if size <= 32 else 0.06
    for tri in facets:
        cx = sum(p[0] for p in tri) / 3
        cy = sum(p[1] for p in tri) / 3
        colour = lighten(palette_at((cx - left) / (right - left)), rng.uniform(-0.12, 0.12) - 0.15 * ((cy - top) / (bottom - top) - 0.5))
        draw.polygon([(cx + (x - cx) * (1 - gap), cy + (y - cy) * (1 - gap)) for x, y in tri], fill=colour + (255,))

    return image.resize((size, size), Image.LANCZOS)


def write_icons(folder):
    for size in ICON_SIZES:
        path = os.path.join(folder, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(path, exist_ok=True)
        # Fixed PNG settings and no metadata, so the same drawing gives the same bytes.
        icon_picture(size).save(os.path.join(path, "kalmora.png"), "PNG", optimize=True)


#==============================================================================


def save_jpeg(image, path):
    image.convert("RGB").save(path, "JPEG", quality=92, progressive=True, optimize=True)


def mockup(canvas, picture, path):
    """The picture with its widgets drawn as grey boxes, for looking at."""
    m = picture.copy()
    d = ImageDraw.Draw(m, "RGBA")
    for rect in canvas.widgets.values():
        x, y, w, h = rect
        d.rectangle([x, y, x + w - 1, y + h - 1], fill=(90, 90, 90, 200), outline=(255, 0, 255))
    m.save(path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "resources"))
    parser.add_argument("--icons", default=os.path.join(here, "..", "packaging", "icons"))
    parser.add_argument("--only", choices=("pictures", "icons"), help="draw only the screen pictures or only the icon")
    parser.add_argument("--mockups", help="also write PNG mock-ups with the widgets drawn in")
    args = parser.parse_args()

    if args.only != "pictures":
        write_icons(args.icons)
    if args.only == "icons":
        return 0

    canvases = [
        start_picture(),
        user_picture(),
        tri_picture(),
        guess_picture(),
        overlay_picture("thanks", "Thanks!"),
        overlay_picture("welldone", "Well Done!"),
        instructions_picture(),
    ]

    faults = [f for c in canvases for f in c.check()]
    if faults:
        print("\n".join(faults), file=sys.stderr)
        return 1

    os.makedirs(args.out, exist_ok=True)
    if args.mockups:
        os.makedirs(args.mockups, exist_ok=True)
    for c in canvases:
        picture = c.final()
        save_jpeg(picture, os.path.join(args.out, c.name + ".jpg"))
        if args.mockups:
            mockup(c, picture, os.path.join(args.mockups, c.name + ".png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
