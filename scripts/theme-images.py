#!/usr/bin/env python3
"""Draws the default theme's small images (16x16 GIF and ICO) into its images folder.

Run from the source tree when a picture changes; the output is kept in the tree. Standard
library only: GIF by a plain LZW writer, ICO as one embedded PNG (which browsers read).
"""
import math
import os
import struct
import sys
import zlib

N = 16


class Canvas:
    def __init__(self):
        self.px = [[None] * N for _ in range(N)]

    def fill(self, inside, color):
        for y in range(N):
            for x in range(N):
                if inside(x + 0.5, y + 0.5):
                    self.px[y][x] = color
        return self

    def poly(self, pts, color):
        def inside(x, y):
            c = False
            for i in range(len(pts)):
                (x1, y1), (x2, y2) = pts[i], pts[i - 1]
                if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                    c = not c
            return c
        return self.fill(inside, color)

    def rect(self, x0, y0, x1, y1, color):
        return self.fill(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, color)

    def disc(self, cx, cy, r, color):
        return self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, color)

    def ring(self, cx, cy, r, w, color):
        return self.fill(lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r, color)

    def line(self, pts, w, color):
        def near(x, y):
            for (x1, y1), (x2, y2) in zip(pts, pts[1:]):
                dx, dy = x2 - x1, y2 - y1
                t = max(0, min(1, ((x - x1) * dx + (y - y1) * dy) / float(dx * dx + dy * dy or 1)))
                if math.hypot(x - x1 - t * dx, y - y1 - t * dy) <= w / 2:
                    return True
            return False
        return self.fill(near, color)


def rgb(h):
    return tuple(int(h[i:i + 2], 16) for i in (1, 3, 5))


def palette_of(c):
    colors = []
    for row in c.px:
        for p in row:
            if p is not None and p not in colors:
                colors.append(p)
    return colors


def gif(c):
    colors = palette_of(c)
    table = [(0, 0, 0)] + [rgb(h) for h in colors]
    table += [(0, 0, 0)] * (16 - len(table))
    index = [[0 if p is None else colors.index(p) + 1 for p in row] for row in c.px]
    out = b"GIF89a" + struct.pack("<HHBBB", N, N, 0xF3, 0, 0) + b"".join(bytes(t) for t in table)
    out += b"\x21\xf9\x04\x01\x00\x00\x00\x00"  # transparent index 0
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, N, N, 0)
    # Codes of 5 bits only: a clear code before the table would widen them.
    clear, end, bits, nbits, codes = 16, 17, 0, 0, []
    flat = [v for row in index for v in row]
    for i, v in enumerate(flat):
        if i % 12 == 0:
            codes.append(clear)
        codes.append(v)
    codes.append(end)
    data = bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 5
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits)
    out += b"\x04"
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return out + b"\x00\x3b"


def png(c):
    raw = b"".join(b"\x00" + b"".join(bytes(rgb(p) + (255,)) if p else b"\0\0\0\0" for p in row) for row in c.px)
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(c):
    body = png(c)
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", N, N, 0, 0, 1, 32, len(body), 22) + body


INK, GRAY, LIGHT, BLUE, ORANGE, GREEN, RED = "#33475b", "#8c99a6", "#c8d0d8", "#2f6fb5", "#e8821e", "#3c9a3c", "#c8372d"


def star(filled):
    pts = [(8 + (7 if i % 2 == 0 else 3) * math.sin(i * math.pi / 5), 8.5 - (7 if i % 2 == 0 else 3) * math.cos(i * math.pi / 5))
           for i in range(10)]
    c = Canvas().poly(pts, "#555555" if not filled else "#b8860b")
    if not filled:
        inner = [(8 + (x - 8) * 0.6, 8.5 + (y - 8.5) * 0.6) for x, y in pts]
        c.poly(inner, "#ffffff")
    else:
        c.poly([(8 + (x - 8) * 0.75, 8.5 + (y - 8.5) * 0.75) for x, y in pts], "#f5c518")
    return c


def flag(color):
    c = Canvas().rect(3, 1, 4, 15, INK)
    return c.poly([(5, 2), (14, 2), (11, 5.5), (14, 9), (5, 9)], color)


def face(kind):
    c = Canvas().disc(8, 8, 7, "#f5c518").ring(8, 8, 7, 1, "#8a6d00")
    if kind == "idea":
        c = Canvas().disc(8, 6, 5.5, "#f5d742").ring(8, 6, 5.5, 1, "#8a6d00").rect(6, 11, 10, 14, GRAY)
        return c
    if kind == "question":
        return Canvas().disc(8, 8, 7, BLUE).line([(5.5, 5.5), (6.5, 3.8), (9.5, 3.8), (10.5, 5.5), (8, 8), (8, 9.5)], 1.8, "#ffffff").rect(7, 11, 9, 12.5, "#ffffff")
    c.rect(5, 5, 6, 6.5, INK).rect(10, 5, 11, 6.5, INK)
    if kind == "smile":
        c.line([(4.5, 9.5), (6.5, 11.5), (9.5, 11.5), (11.5, 9.5)], 1.2, INK)
    else:
        c.line([(4.5, 12), (6.5, 10), (9.5, 10), (11.5, 12)], 1.2, INK)
    return c


def triangle(direction, color=INK):
    shapes = {"down": [(4, 6), (12, 6), (8, 11)], "up": [(4, 10), (12, 10), (8, 5)],
              "left": [(10, 4), (10, 12), (5, 8)], "right": [(6, 4), (6, 12), (11, 8)]}
    return Canvas().poly(shapes[direction], color)


def arrow(direction, color=BLUE):
    right = [(2, 6), (9, 6), (9, 3), (14, 8), (9, 13), (9, 10), (2, 10)]
    pts = right if direction == "right" else [(16 - x, y) for x, y in right]
    return Canvas().poly(pts, color)


def pager(kind, disabled):
    color = LIGHT if disabled else INK
    c = Canvas()
    if kind in ("first", "prev"):
        c.poly([(11, 3), (11, 13), (5, 8)], color)
    else:
        c.poly([(5, 3), (5, 13), (11, 8)], color)
    if kind == "first":
        c.rect(3, 3, 4, 13, color)
    if kind == "last":
        c.rect(12, 3, 13, 13, color)
    return c


def cross(color, back=None):
    c = Canvas()
    if back:
        c.disc(8, 8, 7.5, back)
    return c.line([(4.5, 4.5), (11.5, 11.5)], 2, color).line([(11.5, 4.5), (4.5, 11.5)], 2, color)


def check(color=GREEN):
    return Canvas().line([(3, 8.5), (6.5, 12), (13, 4.5)], 2.2, color)



def feed(new=False):
    c = Canvas().rect(1, 1, 14, 14, ORANGE).disc(4.5, 11.5, 1.6, "#ffffff")
    c.ring(3, 13, 7, 1.7, "#ffffff").ring(3, 13, 11, 1.7, "#ffffff")
    c.fill(lambda x, y: not (1 <= x <= 15 and 1 <= y <= 15), None)
    if new:
        c.disc(12.5, 3.5, 3, GREEN).rect(12, 1.5, 13, 5.5, "#ffffff").rect(10.5, 3, 14.5, 4, "#ffffff")
    return c


def clock():
    c = Canvas().disc(8, 8, 7, "#ffffff").ring(8, 8, 7, 1.3, BLUE)
    return c.line([(8, 8), (8, 4)], 1.3, INK).line([(8, 8), (11, 9.5)], 1.3, INK)


def envelope(opened):
    c = Canvas().rect(1, 4, 14, 13, GRAY if opened else BLUE)
    c.rect(2, 5, 13, 12, "#ffffff")
    return c.line([(2, 5), (8, 9.5), (14, 5)], 1.2, GRAY if opened else BLUE)


def refresh():
    c = Canvas().ring(8, 8.5, 6, 1.8, GREEN)
    c.fill(lambda x, y: x > 8 and y < 8.5 and y < 16 - x, None)
    return c.poly([(9, 0.5), (14, 3.5), (9, 6.5)], GREEN)


def funnel():
    return Canvas().poly([(1, 2), (15, 2), (9.5, 8), (9.5, 14), (6.5, 12), (6.5, 8)], BLUE)


def magnifier():
    return Canvas().ring(6.5, 6.5, 5, 1.6, INK).line([(10, 10), (14, 14)], 2.5, INK)


def pencil():
    c = Canvas().line([(3, 13), (12, 4)], 3, ORANGE).line([(11, 5), (13, 3)], 3, RED)
    return c.poly([(1.5, 14.5), (2, 11.5), (4.5, 14)], INK)


def calendar():
    c = Canvas().rect(1, 2, 14, 14, BLUE).rect(2, 5, 13, 13, "#ffffff")
    return c.rect(4, 7, 6, 9, RED).rect(1, 2, 14, 4, BLUE)


def question():
    return Canvas().disc(8, 8, 7, GRAY).line([(5.5, 5.5), (6.5, 3.8), (9.5, 3.8), (10.5, 5.5), (8, 8), (8, 9.5)], 1.8, "#ffffff").rect(7, 11, 9, 12.5, "#ffffff")


def logo():
    return Canvas().disc(8, 8, 7.5, BLUE).line([(4, 4.5), (8, 12), (12, 4.5)], 2.4, "#ffffff")


def spinner():
    c = Canvas()
    for i in range(8):
        a = i * math.pi / 4
        shade = "#%02x%02x%02x" % tuple(int(40 + 25 * i) for _ in range(3))
        c.disc(8 + 5.5 * math.sin(a), 8 - 5.5 * math.cos(a), 1.6, shade)
    return c


def document():
    c = Canvas().poly([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)], INK)
    c.poly([(4, 2), (9.5, 2), (12, 4.5), (12, 14), (4, 14)], "#ffffff")
    for y in (6, 8, 10, 12):
        c.rect(5.5, y, 10.5, y, LIGHT)
    return c


def ribbon():
    return Canvas().poly([(4, 1), (12, 1), (12, 15), (8, 11), (4, 15)], BLUE)


def dashboard():
    # A page of web parts: a sheet with a wide part above two side by side, each under its caption.
    c = Canvas().rect(1, 1, 14, 14, INK).rect(2, 2, 13, 13, "#ffffff")
    for x0, y0, x1, y1 in ((3, 3, 12, 6), (3, 8, 6.9, 12), (8.1, 8, 12, 12)):
        c.rect(x0, y0, x1, y1, LIGHT).rect(x0, y0, x1, y0 + 0.5, BLUE)
    return c


def form():
    # A form: two fields to fill in, each after its label, and its button.
    c = Canvas().rect(1, 1, 14, 14, INK).rect(2, 2, 13, 13, "#ffffff")
    for y in (3, 7):
        c.rect(3, y + 0.5, 4.9, y + 0.5, GRAY).rect(6, y, 12, y + 2, GRAY)
    return c.rect(8, 11, 12, 12, GREEN)


def sheets():
    # Copy: a sheet laid over another.
    c = Canvas().rect(1, 1, 9, 11, INK).rect(2, 2, 8, 10, "#ffffff")
    return c.rect(6, 5, 14, 15, INK).rect(7, 6, 13, 14, "#ffffff").rect(8.5, 8, 11.5, 8, LIGHT).rect(8.5, 10, 11.5, 10, LIGHT).rect(8.5, 12, 11.5, 12, LIGHT)


def export():
    # Export: an arrow out of a sheet.
    c = Canvas().rect(1, 1, 10, 15, INK).rect(2, 2, 9, 14, "#ffffff")
    return c.poly([(5, 7), (11, 7), (11, 4), (15, 8), (11, 12), (11, 9), (5, 9)], BLUE)


def lead():
    return Canvas().disc(8, 8, 2.5, GRAY)


IMAGES = {
    "recent.ico": clock(), "read.ico": envelope(True), "unread.ico": envelope(False), "update.ico": refresh(),
    "unknownentity.ico": question(), "empty.ico": Canvas(), "filter.ico": funnel(), "rssfeed.ico": feed(),
    "rssfeednew.ico": feed(True), "veltranesmall.ico": logo(), "today.ico": calendar(), "search.ico": magnifier(),
    "flag/0.ico": Canvas().rect(3, 1, 4, 15, GRAY).poly([(5, 2), (14, 2), (11, 5.5), (14, 9), (5, 9)], LIGHT),
    "close_normal.gif": cross(GRAY), "close_over.gif": cross("#ffffff", RED),
    "FilledStar.gif": star(True), "EmptyStar.gif": star(False), "loading.gif": spinner(),
    "yes.gif": check(), "checked.gif": check(INK), "itemlead.gif": lead(),
    "popdown.gif": triangle("down"), "popleft.gif": triangle("left"), "popright.gif": triangle("right"),
    "orderup.gif": triangle("up", GRAY), "orderdown.gif": triangle("down", GRAY),
    "go.gif": arrow("right", GREEN), "forward.gif": arrow("right"), "back.gif": arrow("left"), "refresh.gif": refresh(),
    "refresh.ico": refresh(),
    "edit.gif": pencil(), "file.ico": document(), "bookmark.ico": ribbon(),
    "page.ico": dashboard(), "form.ico": form(),
    "copy.ico": sheets(), "delete.ico": cross(RED), "export.ico": export(), "email.ico": envelope(False),
}
for i, color in enumerate(["#d93025", "#f28c1e", "#f2c81e", "#34a853", "#2f6fb5", "#8e44ad"], 1):
    IMAGES["flag/%d.ico" % i] = flag(color)
for i, kind in enumerate(["smile", "frown", "question", "idea"], 1001):
    IMAGES["flag/%d.gif" % i] = face(kind)
for kind in ("first", "prev", "next", "last"):
    IMAGES["page-%s.gif" % kind] = pager(kind, False)
    IMAGES["page-%s-disabled.gif" % kind] = pager(kind, True)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "plugins", "system", "themes", "default", "images")
    for name, canvas in sorted(IMAGES.items()):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(ico(canvas) if name.endswith(".ico") else gif(canvas))


if __name__ == "__main__":
    main()
