#!/usr/bin/python3
"""Draws the media library's pictures: the toolbars' backgrounds, the grid's shelf, the record crate front, the record sleeve,
the cover shadow, and the placeholder the cover-art chooser shows while a preview loads.

Usage: generate.py <resources folder>

Each picture is written at scale 1 and, with "@2x" before ".png", at scale 2. Sizes are in points;
the shelf's size is the grid row's size (1024 x 191), and the sleeve's size sets the sleeve
rectangle of a track row, so a change here is a change of the grid's geometry.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

SS = 4  # supersampling factor


def canvas(w, h, scale):
    u = scale * SS
    img = Image.new("RGBA", (w * u, h * u), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img), u


def finish(img, w, h, scale):
    return img.resize((w * scale, h * scale), Image.LANCZOS)


def shelf(w, h, scale):
    img, d, u = canvas(w, h, scale)
    # Dark back wall, then a wooden plank the records stand on.
    for y in range(h * u):
        t = y / (h * u)
        g = int(38 + 30 * t)
        d.line((0, y, w * u, y), fill=(g, g - 8, g - 16, 255))
    plank_top = 168 * u
    d.rectangle((0, plank_top, w * u, h * u), fill=(140, 92, 48, 255))
    for i in range(0, w * u, 37 * u):
        d.line((i, plank_top + 4 * u, i + 30 * u, plank_top + 4 * u), fill=(118, 76, 38, 255), width=u)
    d.rectangle((0, plank_top, w * u, plank_top + 2 * u), fill=(182, 130, 76, 255))
    d.rectangle((0, h * u - 3 * u, w * u, h * u), fill=(70, 44, 22, 255))
    return finish(img, w, h, scale)


def crate(w, h, scale):
    img, d, u = canvas(w, h, scale)
    d.rounded_rectangle((0, 0, w * u - 1, h * u - 1), radius=6 * u, fill=(176, 124, 70, 255),
                        outline=(98, 62, 30, 255), width=2 * u)
    for y in (16, 46):
        d.line((4 * u, y * u, w * u - 4 * u, y * u), fill=(150, 102, 56, 255), width=2 * u)
    d.rounded_rectangle((30 * u, 12 * u, (w - 30) * u, 56 * u), radius=4 * u, fill=(240, 230, 200, 255))
    return finish(img, w, h, scale)


def sleeve(w, h, scale):
    img, d, u = canvas(w, h, scale)
    d.rectangle((0, 0, w * u - 1, h * u - 1), fill=(236, 232, 222, 255), outline=(150, 146, 138, 255), width=u)
    d.ellipse((w * u // 2 - 10 * u, -14 * u, w * u // 2 + 10 * u, 6 * u), fill=(60, 60, 60, 255))
    return finish(img, w, h, scale)


def shadow(w, h, scale):
    img = Image.new("RGBA", (w * scale, h * scale), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    m = 6 * scale
    d.rectangle((m, m, (w * scale) - m, (h * scale) - m), fill=(0, 0, 0, 150))
    return img.filter(ImageFilter.GaussianBlur(3 * scale))


def cover_loading(w, h, scale):
    img, d, u = canvas(w, h, scale)
    d.rectangle((0, 0, w * u - 1, h * u - 1), fill=(70, 70, 76, 255))
    c = w * u // 2
    d.ellipse((c - 50 * u, c - 50 * u, c + 50 * u, c + 50 * u), fill=(20, 20, 22, 255))
    d.ellipse((c - 14 * u, c - 14 * u, c + 14 * u, c + 14 * u), fill=(200, 200, 205, 255))
    return finish(img, w, h, scale)


def toolbar(top):
    def draw(w, h, scale):
        img, d, u = canvas(w, h, scale)
        for y in range(h * u):
            t = y / (h * u)
            g = int((52 - 24 * t) if top else (28 + 20 * t))
            d.line((0, y, w * u, y), fill=(g, g - 6, g - 12, 235))
        edge = h * u - u if top else 0
        d.rectangle((0, edge, w * u, edge + u), fill=(150, 102, 56, 255))
        return finish(img, w, h, scale)
    return draw


PICTURES = [
    ("musiclib_toolbar_top.png", (1024, 44), toolbar(True)),
    ("musiclib_toolbar_bottom.png", (1024, 44), toolbar(False)),
    ("shelf_tile_temp.png", (1024, 191), shelf),
    ("records_crate1.png", (196, 72), crate),
    ("record_wrapper.png", (164, 74), sleeve),
    ("record_cover_shadow.png", (172, 172), shadow),
    ("coverloading.png", (150, 150), cover_loading),
]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (w, h), draw in PICTURES:
        base = name[:-4]
        for scale, suffix in ((1, ""), (2, "@2x")):
            draw(w, h, scale).save(os.path.join(folder, base + suffix + ".png"))


if __name__ == "__main__":
    main()
