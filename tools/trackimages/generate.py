#!/usr/bin/python3
"""Draws the turntable, loudness bar and cover images the screens and track images load by name.

Usage: generate.py <resources folder>

Every picture is drawn here at build time (nothing binary is kept in the repository): the record
and platter images of both device families, the CD-deck jog wheel, the spindle, the round cover
mask and the generic square cover that stands for a track without artwork; the turntable's tone
arm, its pivot cap, the plinth and the shadows under the record and the CD deck; the loudness bar's
background, frame and thumb. Each image is written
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


def canvas(w, h, scale):
    """A transparent supersampled canvas of w x h points and its drawing unit (pixels a point)."""
    unit = scale * SUPERSAMPLE
    img = Image.new("RGBA", (int(round(w * unit)), int(round(h * unit))), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img), unit


def reduce(img, w, h, scale):
    return img.resize((int(round(w * scale)), int(round(h * scale))), Image.LANCZOS)


def circle(d, unit, cx, cy, r, **kw):
    d.ellipse(((cx - r) * unit, (cy - r) * unit, (cx + r) * unit, (cy + r) * unit), **kw)


def tonearm(k, scale):
    """The tone arm hanging straight down from its pivot: counterweight above the pivot, a silver
    tube, and the head shell with its cartridge and finger lift at the bottom. The pivot sits at
    (56/88, 65/302) of the image and the head shell fills (1/88, 262/302, 66/88, 38/302)."""
    w, h = 88 * k, 302 * k
    img, d, u = canvas(w, h, scale)
    px, py = 56 * k, 65 * k
    # Counterweight: a knurled dark cylinder above the pivot.
    d.rounded_rectangle(((px - 13 * k) * u, 4 * k * u, (px + 13 * k) * u, 40 * k * u), radius=4 * k * u,
                        fill=(46, 46, 50, 255), outline=(20, 20, 22, 255), width=max(1, int(k * u)))
    for i in range(7):
        y = (8 + i * 4.5) * k * u
        d.line(((px - 12 * k) * u, y, (px + 12 * k) * u, y), fill=(80, 80, 86, 255), width=max(1, int(k * u)))
    d.rectangle(((px - 3 * k) * u, 40 * k * u, (px + 3 * k) * u, py * u), fill=(170, 172, 178, 255))
    # Tube: from the pivot down, bending towards the head shell.
    sx, sy = 34 * k, 262 * k
    pts = [(px, py), (px, py + 120 * k), (sx + 4 * k, sy - 18 * k), (sx, sy)]
    for width, colour in ((9, (60, 60, 64, 255)), (6, (205, 207, 212, 255)), (2, (245, 246, 248, 255))):
        d.line([(x * u, y * u) for x, y in pts], fill=colour, width=max(1, int(width * k * u)), joint="curve")
    # Head shell with the cartridge and the finger lift.
    d.rounded_rectangle(((1 + 8) * k * u, 262 * k * u, (67 - 10) * k * u, 300 * k * u), radius=5 * k * u,
                        fill=(34, 34, 38, 255), outline=(150, 152, 158, 255), width=max(1, int(k * u)))
    d.rectangle((18 * k * u, 270 * k * u, 48 * k * u, 296 * k * u), fill=(196, 40, 36, 255))
    d.line((3 * k * u, 268 * k * u, 14 * k * u, 276 * k * u), fill=(205, 207, 212, 255), width=max(1, int(3 * k * u)))
    d.polygon(((31 * k * u, 296 * k * u), (37 * k * u, 296 * k * u), (34 * k * u, 301 * k * u)), fill=(230, 230, 230, 255))
    return reduce(img, w, h, scale)


def tonearm_top(r, scale):
    """The arm's pivot cap: a silver bearing housing seen from above."""
    img, d, u = canvas(2 * r, 2 * r, scale)
    circle(d, u, r, r, r - 0.5, fill=(90, 92, 98, 255))
    circle(d, u, r, r, r * 0.78, fill=(190, 192, 198, 255))
    circle(d, u, r, r, r * 0.45, fill=(120, 122, 128, 255))
    circle(d, u, r, r, r * 0.2, fill=(235, 236, 240, 255))
    return reduce(img, 2 * r, 2 * r, scale)


def plinth(w, h, centre, record_r, pivot, k, scale):
    """The turntable's base: a dark plinth with the platter well, the arm base and rest. No
    start/stop button or pitch slider is drawn: in a picture they would look like controls and do
    nothing (the screens' own buttons and tempo faders are the controls)."""
    img, d, u = canvas(w, h, scale)
    d.rounded_rectangle((0, 0, w * u - 1, h * u - 1), radius=10 * k * u, fill=(44, 45, 50, 255),
                        outline=(12, 12, 14, 255), width=max(1, int(2 * k * u)))
    for i in range(0, int(h), 3):
        d.line((6 * k * u, i * u, (w - 6 * k) * u, i * u), fill=(48, 49, 54, 255), width=1)
    cx, cy = centre
    circle(d, u, cx, cy, record_r + 12 * k, fill=(24, 24, 27, 255))
    circle(d, u, cx, cy, record_r + 8 * k, fill=(70, 72, 78, 255))
    # Strobe dots on the platter rim.
    for i in range(90):
        a = 2 * math.pi * i / 90
        rr = record_r + 10 * k
        circle(d, u, cx + rr * math.cos(a), cy + rr * math.sin(a), 1.0 * k, fill=(150, 152, 160, 255))
    ax, ay = pivot
    circle(d, u, ax, ay, 30 * k, fill=(30, 30, 34, 255), outline=(90, 92, 98, 255), width=max(1, int(2 * k * u)))
    # Arm rest beside the pivot.
    d.rounded_rectangle(((ax + 6 * k) * u, (ay + 150 * k) * u, (ax + 22 * k) * u, (ay + 168 * k) * u),
                        radius=3 * k * u, fill=(120, 122, 128, 255))
    return reduce(img, w, h, scale)


def disc_shadow(r, blur, scale):
    """A soft dark disc: the shadow cast by a record or a CD deck's wheel."""
    size = 2 * (r + blur)
    px = int(round(size * scale))
    img = Image.new("RGBA", (px, px), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c = px / 2
    rr = r * scale
    d.ellipse((c - rr, c - rr, c + rr, c + rr), fill=(0, 0, 0, 150))
    return img.filter(ImageFilter.GaussianBlur(radius=blur * scale / 2))


def loudness_background(w, h, scale):
    """The bar's well: a dark panel with a faint grid behind the loudness picture."""
    img, d, u = canvas(w, h, scale)
    d.rounded_rectangle((0, 0, w * u - 1, h * u - 1), radius=6 * u, fill=(22, 24, 30, 255))
    for i in range(1, 10):
        x = w * i / 10 * u
        d.line((x, 6 * u, x, (h - 6) * u), fill=(34, 37, 46, 255), width=max(1, u // 2))
    d.line((10 * u, h / 2 * u, (w - 10) * u, h / 2 * u), fill=(34, 37, 46, 255), width=max(1, u // 2))
    return reduce(img, w, h, scale)


def loudness_frame(w, h, scale):
    """A bevelled metal rim; the inside stays clear so the picture shows through."""
    img, d, u = canvas(w, h, scale)
    d.rounded_rectangle((0, 0, w * u - 1, h * u - 1), radius=6 * u, outline=(150, 154, 162, 255), width=3 * u)
    d.rounded_rectangle((3 * u, 3 * u, (w - 3) * u, (h - 3) * u), radius=4 * u, outline=(30, 30, 34, 255), width=u)
    return reduce(img, w, h, scale)


def loudness_thumb(w, h, scale):
    """The play-position marker: a white needle with a bright centre line."""
    img, d, u = canvas(w, h, scale)
    d.rounded_rectangle((0, 0, w * u - 1, h * u - 1), radius=2 * u, fill=(255, 255, 255, 110),
                        outline=(255, 255, 255, 220), width=u)
    d.rectangle(((w / 2 - 1) * u, 0, (w / 2 + 1) * u, h * u), fill=(255, 60, 40, 255))
    return reduce(img, w, h, scale)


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
        # The turntable of the tablet (381 x 361 points) and of the phone (190 x 180): the
        # record centre and the arm's pivot follow the turntable layouts.
        ("tonearm.png", lambda s: tonearm(0.8, s)),
        ("tonearm_top.png", lambda s: tonearm_top(20, s)),
        ("turntable_base.png", lambda s: plinth(381, 361, (164, 190), 150, (313, 58), 1.0, s)),
        ("record_shadow.png", lambda s: disc_shadow(150, 10, s)),
        ("cdj_shadow.png", lambda s: disc_shadow(160, 12, s)),
        ("iphone_tonearm", lambda s: tonearm(0.4, s)),
        ("iphone_tonearm_top", lambda s: tonearm_top(10, s)),
        ("iphone_turntable_base", lambda s: plinth(190, 180, (82, 95), 75, (156.5, 29), 0.5, s)),
        ("iphone_record_shadow", lambda s: disc_shadow(75, 5, s)),
        ("iphone_cdj_shadow", lambda s: disc_shadow(80, 6, s)),
        # The loudness bar of the pro DJ screen (the picture goes 10, 6 points in).
        ("loudness_bcg.png", lambda s: loudness_background(495, 66, s)),
        ("loudness_frame.png", lambda s: loudness_frame(495, 66, s)),
        ("loudness_thumb.png", lambda s: loudness_thumb(9, 58, s)),
    ]
    for name, draw in families:
        for scale in (1, 2):
            save(draw(scale), folder, name, scale)
    save(cover_mask(256), folder, "cover_art_mask.png", 1)


if __name__ == "__main__":
    main()
