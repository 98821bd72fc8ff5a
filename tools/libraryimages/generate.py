#!/usr/bin/python3
"""Draws the media library's pictures: the toolbars' backgrounds, the grid's shelf, the record crate front, the record sleeve,
the cover shadow, and the placeholder the cover-art chooser shows while a preview loads. The video library shares the
toolbars and the shelf, and has its own: the playlist icon of the grid and of the list, the frame around a grid
thumbnail, the placeholder of a video without any picture, and the picture a thumbnail shows until its own has loaded.

Usage: generate.py <resources folder>

Each picture is written at scale 1 and, with "@2x" before ".png", at scale 2. Sizes are in points;
the shelf's size is the grid row's size (1024 x 191), and the sleeve's size sets the sleeve
rectangle of a track row, so a change here is a change of the grid's geometry. In the video grid a thumbnail is drawn at
160 x 120 five points inside its frame (170 x 130), and a playlist's name is written on the lower part of its icon (dark
text on the light label area), so the label area must stay plain.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

SS = 4  # supersampling factor

# Colours the tests probe (RGB).
CASE = (232, 226, 210)       # the playlist icon's body
STRIP = (40, 40, 46)         # its film strip
FRAME = (26, 26, 30)         # the thumbnail frame
SCREEN = (58, 62, 72)        # the placeholders' background
PLAY = (236, 236, 240)       # the play sign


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


def play_sign(d, cx, cy, r, u):
    d.polygon([(cx - r * 0.6 * u, cy - r * u), (cx - r * 0.6 * u, cy + r * u), (cx + r * u, cy)],
              fill=PLAY + (255,))


def playlist_icon(w, h, scale):
    # A video cassette case: a film strip across the top, a plain label area below.
    img, d, u = canvas(w, h, scale)
    d.rounded_rectangle((0, 0, w * u - 1, h * u - 1), radius=10 * u, fill=CASE + (255,),
                        outline=(120, 112, 96, 255), width=2 * u)
    strip_h = int(h * 0.42)
    d.rectangle((2 * u, 14 * u, w * u - 2 * u, (14 + strip_h) * u), fill=STRIP + (255,))
    hole = max(3, w // 30)
    for x in range(8, w - 8, hole * 3):
        for y in (18, 14 + strip_h - 4 - hole):
            d.rectangle((x * u, y * u, (x + hole) * u, (y + hole) * u), fill=CASE + (255,))
    play_sign(d, w * u // 2, (14 + strip_h // 2) * u, max(6, strip_h // 4), u)
    return finish(img, w, h, scale)


def thumbnail_frame(w, h, scale):
    # A bezel five points wide around a transparent window.
    img, d, u = canvas(w, h, scale)
    d.rounded_rectangle((0, 0, w * u - 1, h * u - 1), radius=4 * u, fill=FRAME + (255,))
    d.rectangle((5 * u, 5 * u, (w - 5) * u - 1, (h - 5) * u - 1), fill=(0, 0, 0, 0))
    d.rectangle((4 * u, 4 * u, (w - 4) * u - 1, (h - 4) * u - 1), outline=(96, 96, 104, 255), width=u)
    d.rectangle((5 * u, 5 * u, (w - 5) * u - 1, (h - 5) * u - 1), fill=(0, 0, 0, 0))
    return finish(img, w, h, scale)


def loading(w, h, scale):
    # The frame with a dark screen and a play sign: a video without any picture.
    img, d, u = canvas(w, h, scale)
    d.rounded_rectangle((0, 0, w * u - 1, h * u - 1), radius=4 * u, fill=FRAME + (255,))
    d.rectangle((5 * u, 5 * u, (w - 5) * u - 1, (h - 5) * u - 1), fill=SCREEN + (255,))
    play_sign(d, w * u // 2, h * u // 2, 16, u)
    return finish(img, w, h, scale)


def default_thumbnail(w, h, scale):
    img, d, u = canvas(w, h, scale)
    d.rectangle((0, 0, w * u - 1, h * u - 1), fill=SCREEN + (255,))
    play_sign(d, w * u // 2, h * u // 2, 12, u)
    return finish(img, w, h, scale)


PICTURES = [
    ("musiclib_toolbar_top.png", (1024, 44), toolbar(True)),
    ("musiclib_toolbar_bottom.png", (1024, 44), toolbar(False)),
    ("shelf_tile_temp.png", (1024, 191), shelf),
    ("records_crate1.png", (196, 72), crate),
    ("record_wrapper.png", (164, 74), sleeve),
    ("record_cover_shadow.png", (172, 172), shadow),
    ("coverloading.png", (150, 150), cover_loading),
    ("video_playlist.png", (180, 150), playlist_icon),
    ("playlist_image_list_view.png", (76, 70), playlist_icon),
    ("video_frame.png", (170, 130), thumbnail_frame),
    ("video_image_loading.png", (170, 130), loading),
    ("default_video_thumbnail.png", (120, 90), default_thumbnail),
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
