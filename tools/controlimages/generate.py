#!/usr/bin/python3
"""Draws the mixer controls' images: buttons, fader tracks and caps, knobs, LEDs, deck toolbar
buttons, transport and recording icons.

Usage: generate.py <resources folder>

Every picture is drawn here at build time (nothing binary is kept in the repository), at scale 1
and, with "@2x" before ".png", at scale 2, under the names the controls load. Shapes are drawn four
times larger and reduced, which smooths their edges. Sizes are in points; the controls lay out
their travel and margins from these sizes, so a change here is a change of the controls' geometry.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

SS = 4  # supersampling factor
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_COND = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"


class Canvas:
    """A drawing surface in points at one scale, supersampled."""

    def __init__(self, w, h, scale):
        self.w, self.h, self.scale = w, h, scale
        self.u = scale * SS
        self.img = Image.new("RGBA", (int(round(w * self.u)), int(round(h * self.u))), (0, 0, 0, 0))
        self.d = ImageDraw.Draw(self.img)

    def box(self, x0, y0, x1, y1):
        u = self.u
        return (x0 * u, y0 * u, x1 * u - 1, y1 * u - 1)

    def rrect(self, x0, y0, x1, y1, r, fill=None, outline=None, width=0):
        self.d.rounded_rectangle(self.box(x0, y0, x1, y1), radius=r * self.u, fill=fill, outline=outline,
                                 width=int(width * self.u))

    def rect(self, x0, y0, x1, y1, fill):
        self.d.rectangle(self.box(x0, y0, x1, y1), fill=fill)

    def ellipse(self, x0, y0, x1, y1, fill=None, outline=None, width=0):
        self.d.ellipse(self.box(x0, y0, x1, y1), fill=fill, outline=outline, width=int(width * self.u))

    def poly(self, pts, fill):
        self.d.polygon([(x * self.u, y * self.u) for x, y in pts], fill=fill)

    def line(self, x0, y0, x1, y1, fill, width=1):
        self.d.line((x0 * self.u, y0 * self.u, x1 * self.u, y1 * self.u), fill=fill, width=max(1, int(width * self.u)))

    def vgradient(self, x0, y0, x1, y1, top, bottom, r=0):
        """A vertical gradient clipped to a rounded rectangle."""
        u = self.u
        w, h = int((x1 - x0) * u), int((y1 - y0) * u)
        if w <= 0 or h <= 0:
            return
        grad = Image.new("RGBA", (w, h))
        gd = ImageDraw.Draw(grad)
        for y in range(h):
            t = y / max(1, h - 1)
            gd.line((0, y, w, y), fill=tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(4)))
        mask = Image.new("L", (w, h), 0)
        ImageDraw.Draw(mask).rounded_rectangle((0, 0, w - 1, h - 1), radius=r * u, fill=255)
        self.img.paste(grad, (int(x0 * u), int(y0 * u)), mask)

    def text(self, cx, cy, s, size, fill, font=FONT_BOLD):
        f = ImageFont.truetype(font, int(size * self.u))
        l, t, r, b = self.d.textbbox((0, 0), s, font=f)
        self.d.text((cx * self.u - (l + r) / 2, cy * self.u - (t + b) / 2), s, font=f, fill=fill)

    def save(self, folder, name):
        out = self.img.resize((int(round(self.w * self.scale)), int(round(self.h * self.scale))), Image.LANCZOS)
        base = name[:-4] if name.endswith(".png") else name
        suffix = "" if self.scale == 1 else "@%dx" % self.scale
        out.save(os.path.join(folder, base + suffix + ".png"))


# --- Buttons ---------------------------------------------------------------------------------------

def white_button(c):
    c.rrect(0.5, 0.5, c.w - 0.5, c.h - 0.5, 8, fill=(150, 150, 156, 255))
    c.vgradient(1.5, 1.5, c.w - 1.5, c.h - 1.5, (255, 255, 255, 255), (218, 220, 226, 255), r=7)


def black_button(colour_top, colour_bottom, rim=(20, 20, 22, 255)):
    def draw(c):
        c.rrect(0, 0, c.w, c.h, 5, fill=rim)
        c.vgradient(1, 1, c.w - 1, c.h - 1, colour_top, colour_bottom, r=4)
        c.line(3, 1.5, c.w - 3, 1.5, (255, 255, 255, 60), 0.5)
    return draw


def transport(symbol):
    """Round black transport button with a light symbol."""
    def draw(c):
        W = c.w
        c.ellipse(0, 0, W, W, fill=(15, 15, 16, 255))
        c.vgradient(2, 2, W - 2, W - 2, (78, 78, 84, 255), (30, 30, 34, 255), r=W / 2)
        c.ellipse(2, 2, W - 2, W - 2, outline=(110, 110, 118, 255), width=1)
        g = (235, 235, 240, 255)
        m = W / 2
        s = W * 0.18
        if symbol == "play":
            c.poly([(m - s * 0.8, m - s * 1.2), (m - s * 0.8, m + s * 1.2), (m + s * 1.3, m)], (110, 230, 110, 255))
        elif symbol == "pause":
            c.rect(m - s, m - s * 1.2, m - s * 0.3, m + s * 1.2, (255, 190, 60, 255))
            c.rect(m + s * 0.3, m - s * 1.2, m + s, m + s * 1.2, (255, 190, 60, 255))
        elif symbol == "rewind":
            c.rect(m - s * 1.3, m - s * 1.1, m - s * 0.9, m + s * 1.1, g)
            c.poly([(m - s * 0.9, m), (m + s * 1.2, m - s * 1.1), (m + s * 1.2, m + s * 1.1)], g)
        elif symbol == "prev":
            c.rect(m - s * 1.6, m - s, m - s * 1.25, m + s, g)
            c.poly([(m - s * 1.25, m), (m + s * 0.1, m - s), (m + s * 0.1, m + s)], g)
            c.poly([(m + s * 0.1, m), (m + s * 1.45, m - s), (m + s * 1.45, m + s)], g)
        elif symbol == "next":
            c.rect(m + s * 1.25, m - s, m + s * 1.6, m + s, g)
            c.poly([(m + s * 1.25, m), (m - s * 0.1, m - s), (m - s * 0.1, m + s)], g)
            c.poly([(m - s * 0.1, m), (m - s * 1.45, m - s), (m - s * 1.45, m + s)], g)
        elif symbol == "back1":
            c.poly([(m - s * 1.2, m), (m + s * 0.6, m - s), (m + s * 0.6, m + s)], g)
            c.text(m + s * 1.1, m, "1", W * 0.22, g)
        elif symbol == "fwd1":
            c.poly([(m + s * 1.2, m), (m - s * 0.6, m - s), (m - s * 0.6, m + s)], g)
            c.text(m - s * 1.1, m, "1", W * 0.22, g)
        elif symbol == "cue":
            c.text(m, m, "CUE", W * 0.24, (255, 170, 40, 255))
    return draw


def record_icon(on):
    def draw(c):
        m = c.h / 2
        ring = (255, 255, 255, 255) if on else (150, 150, 150, 255)
        dot = (240, 30, 30, 255) if on else (110, 30, 30, 255)
        c.ellipse(m - 9, m - 9, m + 9, m + 9, outline=ring, width=1.5)
        c.ellipse(m - 6, m - 6, m + 6, m + 6, fill=dot)
        c.text(c.w - (c.w - c.h) / 2 - 1, m, "REC", 10, (255, 255, 255, 255) if on else (160, 160, 160, 255))
    return draw


def deck_toolbar_button(label):
    def draw(c):
        c.rrect(0, 0, c.w, c.h, 6, fill=(10, 10, 12, 255))
        c.vgradient(1, 1, c.w - 1, c.h - 1, (70, 72, 80, 255), (28, 28, 32, 255), r=5)
        c.line(4, 2, c.w - 4, 2, (255, 255, 255, 70), 0.5)
        c.text(c.w / 2, c.h / 2, label, 11, (240, 240, 245, 255), FONT_COND)
    return draw


def deck_toolbar_bcg(c):
    c.rrect(0, 0, c.w, c.h, 8, fill=(18, 18, 20, 230))
    c.vgradient(1, 1, c.w - 1, c.h - 1, (46, 46, 52, 240), (22, 22, 26, 240), r=7)


def arrow(direction):
    def draw(c):
        c.ellipse(0, 0, c.w, c.h, fill=(30, 30, 34, 255))
        c.ellipse(1, 1, c.w - 1, c.h - 1, outline=(120, 120, 128, 255), width=1)
        m = c.w / 2
        s = c.w * 0.22
        if direction < 0:
            c.poly([(m - s * 1.2, m), (m + s, m - s * 1.2), (m + s, m + s * 1.2)], (230, 230, 235, 255))
        else:
            c.poly([(m + s * 1.2, m), (m - s, m - s * 1.2), (m - s, m + s * 1.2)], (230, 230, 235, 255))
    return draw


# --- Faders ------------------------------------------------------------------------------------------

def vertical_track(margin, travel, ticks=True):
    def draw(c):
        c.rrect(0, 0, c.w, c.h, 6, fill=(24, 24, 28, 255))
        c.vgradient(1, 1, c.w - 1, c.h - 1, (52, 52, 58, 255), (34, 34, 40, 255), r=5)
        slot = 3
        c.rrect(c.w / 2 - slot, margin - 4, c.w / 2 + slot, margin + travel + 4, 3, fill=(5, 5, 6, 255))
        if ticks:
            for k in range(9):
                y = margin + travel * k / 8
                long_tick = k in (0, 4, 8)
                colour = (255, 200, 60, 255) if k == 4 else (170, 170, 178, 255)
                ln = 9 if long_tick else 5
                c.line(3, y, 3 + ln, y, colour, 1)
                c.line(c.w - 3 - ln, y, c.w - 3, y, colour, 1)
    return draw


def fader_cap(grip, colour=(225, 225, 230, 255), line=(220, 30, 30, 255)):
    def draw(c):
        c.rrect(0, 0, c.w, c.h, 3, fill=(12, 12, 14, 255))
        c.vgradient(1, 1, c.w - 1, c.h - 1, colour, tuple(int(v * 0.55) for v in colour[:3]) + (255,), r=2)
        for dy in (-5, -2.5, 2.5, 5):
            y = grip + dy
            if 2 < y < c.h - 2:
                c.line(4, y, c.w - 4, y, (60, 60, 66, 200), 0.6)
        c.line(2, grip, c.w - 2, grip, line, 1.5)
    return draw


def horizontal_track(c):
    c.rrect(0, 0, c.w, c.h, 8, fill=(20, 20, 24, 255))
    c.vgradient(1, 1, c.w - 1, c.h - 1, (56, 56, 62, 255), (30, 30, 36, 255), r=7)
    m = c.h / 2
    c.rrect(30, m - 3, c.w - 30, m + 3, 3, fill=(4, 4, 5, 255))
    for k in range(11):
        x = 30 + (c.w - 60) * k / 10
        c.line(x, 4, x, 10, (255, 200, 60, 255) if k == 5 else (160, 160, 168, 255), 1)
        c.line(x, c.h - 10, x, c.h - 4, (255, 200, 60, 255) if k == 5 else (160, 160, 168, 255), 1)
    c.text(16, m, "A", 11, (200, 200, 210, 255))
    c.text(c.w - 16, m, "B", 11, (200, 200, 210, 255))


def horizontal_cap(c):
    c.rrect(0, 0, c.w, c.h, 4, fill=(10, 10, 12, 255))
    c.vgradient(1, 1, c.w - 1, c.h - 1, (240, 240, 244, 255), (130, 130, 138, 255), r=3)
    for dx in (-6, -3, 3, 6):
        c.line(c.w / 2 + dx, 5, c.w / 2 + dx, c.h - 5, (70, 70, 76, 200), 0.6)
    c.line(c.w / 2, 3, c.w / 2, c.h - 3, (220, 30, 30, 255), 1.5)


def volume_track(c):
    c.rrect(0, 0, c.w, c.h, 6, fill=(18, 18, 22, 255))
    c.vgradient(1, 1, c.w - 1, c.h - 1, (46, 46, 52, 255), (28, 28, 32, 255), r=5)
    c.rrect(c.w / 2 - 2, 12, c.w / 2 + 2, c.h - 6, 2, fill=(4, 4, 5, 255))


def volume_thumb(c):
    c.rrect(0, 0, c.w, c.h, 3, fill=(10, 10, 12, 255))
    c.vgradient(1, 1, c.w - 1, c.h - 1, (210, 210, 216, 255), (110, 110, 118, 255), r=2)
    c.line(2, c.h / 2, c.w - 2, c.h / 2, (250, 250, 250, 255), 1.5)


def shadow(c):
    c.rrect(0, 0, c.w, c.h, 4, fill=(0, 0, 0, 120))


def led(colour):
    def draw(c):
        c.rrect(0, 0, c.w, c.h, 2, fill=tuple(int(v * 0.4) for v in colour) + (255,))
        c.rrect(1, 1, c.w - 1, c.h - 1, 1.5, fill=colour + (255,))
        c.rrect(2, 1.5, c.w - 2, c.h / 2, 1, fill=(255, 255, 255, 110))
    return draw


def levels_track(c):
    # Travel 3 .. 119 points from the top; the flat (1.0) line at 33.
    c.rrect(0, 0, c.w, c.h, 6, fill=(22, 22, 26, 255))
    c.vgradient(1, 1, c.w - 1, c.h - 1, (50, 50, 56, 255), (30, 30, 34, 255), r=5)
    c.rrect(c.w / 2 - 2, 8, c.w / 2 + 2, 132, 2, fill=(4, 4, 5, 255))
    for y, strong in ((14.5, False), (44.5, True), (87.5, False), (130.5, False)):
        c.line(6, y, 18 if strong else 14, y, (255, 200, 60, 255) if strong else (160, 160, 168, 255), 1)
        c.line(c.w - (18 if strong else 14), y, c.w - 6, y, (255, 200, 60, 255) if strong else (160, 160, 168, 255), 1)


def eq_thumb(c):
    c.rrect(0, 0, c.w, c.h, 4, fill=(10, 10, 12, 255))
    c.vgradient(1, 1, c.w - 1, c.h - 1, (120, 200, 255, 255), (30, 90, 160, 255), r=3)
    c.line(3, c.h / 2, c.w - 3, c.h / 2, (255, 255, 255, 255), 1.2)


# name, size in points, painter
def stream_button(symbol):
    """The download preview's round button: a blue disc with a white play triangle or stop square,
    drawn to show on the white rows of the downloads list."""
    def draw(c):
        W = c.w
        c.ellipse(0, 0, W, W, fill=(20, 60, 140, 255))
        c.vgradient(1.5, 1.5, W - 1.5, W - 1.5, (70, 130, 230, 255), (25, 75, 170, 255), r=W / 2)
        m = W / 2
        s = W * 0.2
        if symbol == "play":
            c.poly([(m - s * 0.7, m - s * 1.1), (m - s * 0.7, m + s * 1.1), (m + s * 1.2, m)], (255, 255, 255, 255))
        else:
            c.rect(m - s * 0.85, m - s * 0.85, m + s * 0.85, m + s * 0.85, (255, 255, 255, 255))
    return draw


def import_graphic(c):
    """The import screen's picture: a record, an arrow and the device's library (a stack of rows)."""
    h = c.h
    r = h * 0.42
    cx, cy = r + 4, h / 2
    c.ellipse(cx - r, cy - r, cx + r, cy + r, fill=(24, 24, 28, 255))
    for k in (0.85, 0.7, 0.55):
        c.ellipse(cx - r * k, cy - r * k, cx + r * k, cy + r * k, outline=(70, 70, 78, 255), width=1)
    c.ellipse(cx - r * 0.35, cy - r * 0.35, cx + r * 0.35, cy + r * 0.35, fill=(235, 150, 40, 255))
    c.ellipse(cx - 2, cy - 2, cx + 2, cy + 2, fill=(24, 24, 28, 255))
    ax0, ax1 = cx + r + 6, c.w - 44
    c.rect(ax0, cy - 4, ax1 - 8, cy + 4, (60, 170, 70, 255))
    c.poly([(ax1 - 10, cy - 11), (ax1 - 10, cy + 11), (ax1 + 2, cy)], (60, 170, 70, 255))
    x0, x1 = c.w - 38, c.w - 4
    c.rrect(x0, 6, x1, h - 6, 4, fill=(235, 238, 244, 255), outline=(90, 100, 120, 255), width=1)
    for i in range(4):
        y = 12 + i * (h - 24) / 4
        c.rect(x0 + 5, y, x1 - 5, y + 5, (90, 120, 190, 255))
    return None


IMAGES = [
    ("op_white_button.png", (40, 37), white_button),
    ("black_button_bcg.png", (30, 32), black_button((70, 70, 76, 255), (22, 22, 26, 255))),
    ("black_button_bcg_pressed_png.png", (30, 32), black_button((30, 30, 34, 255), (70, 70, 78, 255))),
    ("black_button_bcg_red.png", (30, 32), black_button((235, 50, 50, 255), (130, 10, 10, 255), (60, 0, 0, 255))),
    ("black_button_bcg_green.png", (30, 32), black_button((70, 210, 70, 255), (20, 110, 20, 255), (0, 50, 0, 255))),
    ("record_icon_off.png", (60, 24), record_icon(False)),
    ("record_icon_on.png", (60, 24), record_icon(True)),
    ("play_rb.png", (56, 56), transport("play")),
    ("pause_rb.png", (56, 56), transport("pause")),
    ("rewind_rb.png", (44, 44), transport("rewind")),
    ("prev_rb.png", (44, 44), transport("prev")),
    ("next_rb.png", (44, 44), transport("next")),
    ("back1_rb.png", (44, 44), transport("back1")),
    ("fwd1_rb.png", (44, 44), transport("fwd1")),
    ("cue_rb.png", (56, 56), transport("cue")),
    # The iPhone panels' and portrait decks' transport.
    ("pm_play.png", (56, 56), transport("play")),
    ("pm_pause.png", (56, 56), transport("pause")),
    # The landscape mixer's deck strips: a play button as tall as the title and times beside it.
    ("lm_play.png", (44, 44), transport("play")),
    ("lm_pause.png", (44, 44), transport("pause")),
    # The surface mixer's decks: a round play button whose frame is its image.
    ("sm_play.png", (36, 36), transport("play")),
    ("sm_pause.png", (36, 36), transport("pause")),
    ("pm_1.png", (40, 32), black_button((60, 90, 150, 255), (20, 40, 90, 255))),
    ("pmh_1.png", (40, 32), black_button((20, 40, 90, 255), (60, 90, 150, 255))),
    ("new_loudness_thumb.png", (12, 40), volume_thumb),
    ("new_cross_fader_bcg.png", (300, 36), horizontal_track),
    ("sm_bottom_btn_bg.png", (30, 44), black_button((70, 70, 76, 255), (22, 22, 26, 255))),
    ("sm_bottom_btn_bg_red.png", (30, 44), black_button((235, 50, 50, 255), (130, 10, 10, 255), (60, 0, 0, 255))),
    ("btn_setcue.png", (74, 34), deck_toolbar_button("SET CUE")),
    ("btn_loop.png", (74, 34), deck_toolbar_button("LOOP")),
    ("btn_bpm.png", (74, 34), deck_toolbar_button("BPM")),
    ("btn_pitch.png", (74, 34), deck_toolbar_button("PITCH")),
    ("iPadProDeckToolbarBCG.png", (400, 44), deck_toolbar_bcg),
    # Tempo faders: the iPad look has a 144-point travel from a 15-point margin, the iPhone look 75
    # from 14; the caps' grip lines are 16 and 11 points below their tops.
    # The pro DJ and pitch layouts give their faders frames of exactly the iPad track's size; the
    # track is narrow enough to stand between a deck's transport block and the crossfader.
    ("tempo_fader_bcg1.png", (42, 174), vertical_track(15, 144)),
    ("tempo_fader_knob1.png", (36, 32), fader_cap(16)),
    # The iPhone surface layout gives its faders frames of exactly the iPhone track's size (the
    # look does not scale), in a 30-point column between the turntable and the screen's centre.
    ("tempo_bcg.png", (30, 103), vertical_track(14, 75)),
    ("tempo_thumb.png", (28, 22), fader_cap(11)),
    # Crossfaders.
    ("cross_fader_bcg.png", (300, 50), horizontal_track),
    ("cross_fader_thumb.png", (40, 46), horizontal_cap),
    ("cfader_left_arrow.png", (24, 24), arrow(-1)),
    ("cfader_right_arrow.png", (24, 24), arrow(1)),
    ("auto_dj_cross_fader_bcg.png", (400, 50), horizontal_track),
    ("auto_dj_cross_fader_knob.png", (78, 46), horizontal_cap),
    ("fader_knob_landscape.png", (40, 40), horizontal_cap),
    ("new_cross_fader_thumb.png", (36, 40), horizontal_cap),
    ("new_p_cross_fader_bcg.png", (300, 44), horizontal_track),
    ("iPhoneAnalogCrossfader.png", (280, 44), horizontal_track),
    # Volume bar and its LEDs.
    ("volume_meter1_bcg.png", (40, 200), volume_track),
    ("volume_thumb.png", (36, 18), volume_thumb),
    ("shadow.png", (20, 176), shadow),
    ("red_led.png", (14, 10), led((255, 40, 40))),
    ("yellow_led.png", (14, 10), led((255, 210, 30))),
    ("green_led.png", (14, 10), led((50, 230, 70))),
    # Equaliser slider.
    ("levelsControl.png", (57, 145), levels_track),
    ("eq_thumb.png", (30, 23), eq_thumb),
    # The downloads list's preview button, off and on.
    ("StreamPlay.png", (30, 30), stream_button("play")),
    ("StreamStop.png", (30, 30), stream_button("stop")),
    # The import screen's picture beside its "Add a song" button.
    ("import_graphic.png", (120, 60), import_graphic),
]


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (w, h), painter in IMAGES:
        for scale in (1, 2):
            c = Canvas(w, h, scale)
            painter(c)
            c.save(folder, name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
