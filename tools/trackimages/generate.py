#!/usr/bin/python3
"""Draws the turntable and cover images the track images and the platter view load by name.

Usage: generate.py <resources folder>

Every picture is drawn here at build time (nothing binary is kept in the repository): the record
and platter images of both device families, the CD-deck jog wheel, the spindle, the round cover
mask and the generic square cover that stands for a track without artwork. Each image is written
at scale 1 and, with "@2x" before ".png", at scale 2. Shapes are drawn four times larger and
reduced, which smooths their edges.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

SUPERSAMPLE = 4


def disc_box(size, inset):
    return (inset, inset, size - 1 - inset, size - 1 - inset)


def finish(img, size):
    return img.resize((size, size), Image.LANCZOS)


def record(points, scale, label_points):
    """A white record seen from above: grooved vinyl to the rim, a plain label area."""
    size = points * scale * SUPERSAMPLE
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse(disc_box(size, 0), fill=(236, 236, 238, 255))
    unit = scale * SUPERSAMPLE
    # Grooves: thin slightly darker rings between the rim and the label.
    label_r = label_points * unit / 2
    r = size / 2 - 3 * unit
    while r > label_r + 4 * unit:
        c = size / 2
        d.ellipse((c - r, c - r, c + r, c + r), outline=(214, 214, 218, 255), width=max(1, unit // 2))
        r -= 2.5 * unit
    c = size / 2
    d.ellipse((c - label_r - unit, c - label_r - unit, c + label_r + unit, c + label_r + unit),
              fill=(200, 200, 206, 255))
    d.ellipse((c - label_r, c - label_r, c + label_r, c + label_r), fill=(180, 40, 40, 255))
    return finish(img, points * scale)


def matt(points, scale):
    """The rubber platter mat shown when no record lies on the turntable."""
    size = points * scale * SUPERSAMPLE
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse(disc_box(size, 0), fill=(38, 38, 42, 255))
    unit = scale * SUPERSAMPLE
    c = size / 2
    for k in range(1, 9):
        r = size / 2 * k / 9
        d.ellipse((c - r, c - r, c + r, c + r), outline=(58, 58, 64, 255), width=unit)
    return finish(img, points * scale)


def jog_wheel(points, scale):
    """The CD deck's jog wheel: a dark ring with grip marks around an open centre."""
    size = points * scale * SUPERSAMPLE
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse(disc_box(size, 0), fill=(54, 56, 62, 255))
    unit = scale * SUPERSAMPLE
    c = size / 2
    outer = size / 2 - 2 * unit
    for k in range(72):
        a = 2 * math.pi * k / 72
        r0, r1 = outer - 8 * unit, outer
        d.line((c + r0 * math.cos(a), c + r0 * math.sin(a), c + r1 * math.cos(a), c + r1 * math.sin(a)),
               fill=(120, 124, 134, 255), width=unit)
    inner = outer - 12 * unit
    d.ellipse((c - inner, c - inner, c + inner, c + inner), fill=(24, 24, 28, 255))
    return finish(img, points * scale)


def spindle(points, scale):
    size = points * scale * SUPERSAMPLE
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse(disc_box(size, 0), fill=(150, 152, 158, 255))
    d.ellipse(disc_box(size, size // 4), fill=(210, 212, 218, 255))
    return finish(img, points * scale)


def cover_mask(pixels):
    """An image mask: the dark disc is where a cover shows, white hides it."""
    size = pixels * SUPERSAMPLE
    img = Image.new("L", (size, size), 255)
    ImageDraw.Draw(img).ellipse(disc_box(size, 0), fill=0)
    return img.resize((pixels, pixels), Image.LANCZOS).convert("RGBA")


def generic_cover(points, scale):
    """The cover of a track without artwork: a record on a dark blue gradient."""
    size = points * scale
    img = Image.new("RGBA", (size, size), (0, 0, 0, 255))
    px = img.load()
    for y in range(size):
        t = y / max(1, size - 1)
        row = (int(30 + 30 * t), int(40 + 50 * t), int(80 + 90 * t), 255)
        for x in range(size):
            px[x, y] = row
    big = size * SUPERSAMPLE
    disc = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(disc)
    c = big / 2
    r = big * 0.36
    d.ellipse((c - r, c - r, c + r, c + r), fill=(20, 20, 24, 255))
    for k in range(1, 6):
        rr = r * (0.45 + 0.1 * k)
        d.ellipse((c - rr, c - rr, c + rr, c + rr), outline=(48, 48, 56, 255), width=SUPERSAMPLE * scale)
    lr = r * 0.34
    d.ellipse((c - lr, c - lr, c + lr, c + lr), fill=(230, 150, 40, 255))
    hr = r * 0.05
    d.ellipse((c - hr, c - hr, c + hr, c + hr), fill=(20, 20, 24, 255))
    disc = disc.resize((size, size), Image.LANCZOS)
    img.alpha_composite(disc)
    return img


def save(img, folder, name, scale):
    stem = name[:-4] if name.endswith(".png") else name
    path = os.path.join(folder, stem + ("@2x" if scale == 2 else "") + ".png")
    tmp = path + ".tmp"
    img.save(tmp, format="PNG")
    os.replace(tmp, path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    # (name, drawing, points) for the tablet and the phone families.
    families = [
        ("spinning_record_white_new.png", lambda s: record(300, s, 97)),
        ("spinning_matt_new.png", lambda s: matt(320, s)),
        ("cdj_outer_part.png", lambda s: jog_wheel(320, s)),
        ("turntable_rod.png", lambda s: spindle(24, s)),
        ("vinyl_plate", lambda s: record(150, s, 48)),
        ("iphone_spinning_matt", lambda s: matt(160, s)),
        ("cdj_plate", lambda s: jog_wheel(160, s)),
        ("iphone_turntable_rod", lambda s: spindle(12, s)),
        ("generic_square_cover.png", lambda s: generic_cover(160, s)),
    ]
    for name, draw in families:
        for scale in (1, 2):
            save(draw(scale), folder, name, scale)
    save(cover_mask(256), folder, "cover_art_mask.png", 1)


if __name__ == "__main__":
    main()
