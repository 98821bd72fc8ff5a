# Draws the headphones-mode status icons (resources/wireless-icon-{green,red,blue}.png): a dot
# and three arcs, 64 x 64 RGBA, written with zlib alone. Run from the repository root.
import math, struct, zlib

def png(path, w, h, px):
    raw = b''.join(b'\x00' + bytes(sum((px(x, y) for x in range(w)), ())) for y in range(h))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                           chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

for name, c in {'green': (40, 190, 70), 'red': (215, 45, 40), 'blue': (40, 110, 220)}.items():
    def px(x, y, c=c):
        dx, dy = x + 0.5 - 32, y + 0.5 - 51
        r = math.hypot(dx, dy)
        ang = math.degrees(math.atan2(-dy, dx))
        on = r <= 5 or (45 <= ang <= 135 and any(abs(r - R) <= 3 for R in (14, 24, 34)))
        return c + (255,) if on else (0, 0, 0, 0)
    png('resources/wireless-icon-%s.png' % name, 64, 64, px)
