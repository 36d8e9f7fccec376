#!/usr/bin/env python3
"""Draw TAKTOWIK's pictures: the START and STOP button looks, the logo and the
application icon.

Usage (from the repository root):

    python3 assets/tools/make_pictures.py [OUTPUT_FOLDER]

The folder defaults to assets/pictures beside this tool's folder.  Only the
python3 standard library is used, plus cjpeg (Debian's libjpeg-turbo-progs)
for the two JPEG files.  Nothing is random: each run writes the same bytes.

Every picture is described once, below, as vector shapes in its own design
units (one unit is one pixel of the ordinary picture): filled polygons,
ellipses, rounded rectangles, round-capped pen strokes, flat colours and
linear gradients.  A small scanline rasteriser with 8 sub-rows per pixel and
exact horizontal coverage draws the description at scale 1 and again at
scale 2 for high-density screens, so the @2x pictures are drawn anew at the
finer density instead of being enlarged.

start.bmp, stop.bmp (120x30) and start@2x.bmp, stop@2x.bmp (240x60):
    24-bit uncompressed bottom-up BMP files.  A glossy button face with
    corners rounded by 3.5 units and a one-unit outline (START: grey-green,
    #A4CCA4 along the top, #9DCC9D at the sides, #9ECE9E along the bottom;
    STOP: #EE3D3D all round).  The face is a vertical gradient made of bands:
    a pale top line (row 1), the pale upper half (rows 2-13), a step in row
    14, a stronger lower half that starts in row 15 and darkens linearly to
    row 24 (START) or row 23 (STOP) and stays there to row 26, a half-way row
    27 and one light row 28 just above the bottom outline, which makes the
    face look glossy.  Hard steps sit on whole units, so at scale 2 every band
    keeps its colour and only the linear ramp gets finer.  Outside the rounded
    corners lies #FAFFFA (START) or #F69999 (STOP).
    The words are hand lettered: each capital is a few felt-pen strokes (a
    round nib whose width swells and thins a little along the stroke, and
    control points that wander slightly), the word leans 13 degrees (START)
    or 14 degrees (STOP, which is squatter) to the right and is drawn in pure
    black.  "Ink" means a pixel whose luminance
    (299 R + 587 G + 114 B) / 1000 is below 96.  The script places each word
    so that at scale 1 its ink fills exactly columns 20-105 and rows 4-26
    (START) or columns 32-94 and rows 4-23 (STOP): it searches the placement
    of each edge of the word until the drawn ink reaches exactly the wanted
    pixel and lies in the middle of the range of placements that do so, then
    checks the result and the doubled extent at scale 2 (within a pixel).

logo.jpg (120x120) and logo@2x.jpg (240x240):
    a pyramid metronome on white: a green body with a cream tempo window, a
    black pendulum swung to the right with a red sliding weight, two pale
    green swing marks and a soft floor shadow.  Rendered to a PPM file and
    turned into baseline JFIF (4:2:0) with
    `cjpeg -baseline -quality 92 -sample 2x2,1x1,1x1`.

taktowik.ico:
    one 32x32 image in 16 colours (4 bits per pixel, the classic 16-colour
    palette) with its AND mask.  The icon is the same metronome, simplified
    to read at 16 and 32 pixels; each shape carries a truecolour paint and
    the palette colour it takes in the 16-colour image, where a pixel takes
    a shape's colour when the shape covers at least half of it.
icon-16.png ... icon-256.png and icon.svg:
    the icon in truecolour with alpha at 16, 32, 48, 64, 128 and 256 pixels,
    and the same shapes written out as SVG.
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

SUBROWS = 8          # vertical samples per pixel; horizontally coverage is exact
INK_LUMA = 96        # a pixel is ink when its luminance is below this


# ---------------------------------------------------------------- colours

def rgb(text):
    """'#rrggbb' -> (r, g, b) as floats."""
    text = text.lstrip('#')
    return tuple(float(int(text[i:i + 2], 16)) for i in (0, 2, 4))


def mix(c0, c1, f):
    return tuple(a + (b - a) * f for a, b in zip(c0, c1))


def luma(r, g, b):
    """Luminance times 1000, in integers, the way the test computes it."""
    return 299 * r + 587 * g + 114 * b


class Linear:
    """A linear gradient from (x1, y1) to (x2, y2).  Stops are (offset, colour)
    with offsets from 0 to 1 in rising order; two stops at the same offset
    make a hard step.  Beyond the ends the end colours continue."""

    def __init__(self, x1, y1, x2, y2, stops):
        self.x1, self.y1, self.x2, self.y2 = x1, y1, x2, y2
        self.stops = [(o, rgb(c)) for o, c in stops]
        self.hex_stops = stops

    def at(self, x, y):
        dx, dy = self.x2 - self.x1, self.y2 - self.y1
        t = ((x - self.x1) * dx + (y - self.y1) * dy) / (dx * dx + dy * dy)
        stops = self.stops
        if t <= stops[0][0]:
            return stops[0][1]
        for (o0, c0), (o1, c1) in zip(stops, stops[1:]):
            if t < o1:
                return mix(c0, c1, (t - o0) / (o1 - o0))
        return stops[-1][1]


class Flat:
    def __init__(self, colour):
        self.hex = colour
        self.colour = rgb(colour)

    def at(self, x, y):
        return self.colour


def paint_of(p):
    return Flat(p) if isinstance(p, str) else p


# ---------------------------------------------------------------- geometry
# Contours are lists of (x, y) points in design units; y grows downwards.

def arc_points(cx, cy, rx, ry, a0, a1, n):
    return [(cx + rx * math.cos(a0 + (a1 - a0) * i / n),
             cy + ry * math.sin(a0 + (a1 - a0) * i / n)) for i in range(n + 1)]


def ellipse(cx, cy, rx, ry, n=96):
    return arc_points(cx, cy, rx, ry, 0.0, 2 * math.pi, n)[:-1]


def rounded_rect(x, y, w, h, r, n=12):
    pts = []
    pts += arc_points(x + w - r, y + r, r, r, -math.pi / 2, 0.0, n)
    pts += arc_points(x + w - r, y + h - r, r, r, 0.0, math.pi / 2, n)
    pts += arc_points(x + r, y + h - r, r, r, math.pi / 2, math.pi, n)
    pts += arc_points(x + r, y + r, r, r, math.pi, 1.5 * math.pi, n)
    return pts


def capsule(p0, p1, r0, r1, n):
    """A segment drawn with a round nib whose radius goes from r0 to r1.
    Every capsule runs the same way round, so a union of them fills
    correctly under the non-zero rule."""
    (x0, y0), (x1, y1) = p0, p1
    theta = math.atan2(y1 - y0, x1 - x0)
    pts = arc_points(x1, y1, r1, r1, theta - math.pi / 2, theta + math.pi / 2, n)
    pts += arc_points(x0, y0, r0, r0, theta + math.pi / 2, theta + 1.5 * math.pi, n)
    return pts


def pen_stroke(points, radii, scale, closed=False):
    """Round-capped, round-joined stroke through the points, one capsule per
    segment; radii gives the nib radius at each point."""
    # Enough points on each half circle that no chord strays more than a
    # fiftieth of a pixel from the true arc.
    r = max(radii) * scale
    n = max(6, int(math.ceil(math.pi / (2 * math.acos(max(-1.0, 1 - 0.02 / r))))))
    pts, rs = list(points), list(radii)
    if closed:
        pts.append(pts[0])
        rs.append(rs[0])
    if len(pts) == 1:
        return [ellipse(pts[0][0], pts[0][1], rs[0], rs[0], 2 * n)]
    return [capsule(pts[i], pts[i + 1], rs[i], rs[i + 1], n)
            for i in range(len(pts) - 1)]


def rotate(points, cx, cy, angle):
    c, s = math.cos(angle), math.sin(angle)
    return [(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c)
            for x, y in points]


def catmull_rom(points, steps=8):
    """A smooth curve through the points (uniform Catmull-Rom)."""
    p = list(points)
    p = [p[0]] + p + [p[-1]]
    out = []
    for i in range(1, len(p) - 2):
        p0, p1, p2, p3 = p[i - 1], p[i], p[i + 1], p[i + 2]
        for k in range(steps):
            t = k / steps
            t2, t3 = t * t, t * t * t
            out.append(tuple(0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2
                                    + (-a + 3 * b - 3 * c + d) * t3)
                             for a, b, c, d in zip(p0, p1, p2, p3)))
    out.append(p[-2])
    return out


# ---------------------------------------------------------------- rasteriser

class Canvas:
    """Premultiplied RGBA pixels at a given scale (device pixels per unit)."""

    def __init__(self, width, height, scale, background=None):
        self.w, self.h, self.scale = int(width * scale), int(height * scale), scale
        bg = (0.0, 0.0, 0.0, 0.0) if background is None else rgb(background) + (1.0,)
        self.px = [list(bg) for _ in range(self.w * self.h)]

    def coverage(self, contours):
        """Fraction of each pixel inside the contours (non-zero rule), as
        {row: {column: fraction}} for the pixels touched."""
        s, rows = self.scale, self.h * SUBROWS
        buckets = {}
        for contour in contours:
            for i in range(len(contour)):
                xa, ya = contour[i - 1]
                xb, yb = contour[i]
                xa, ya, xb, yb = xa * s, ya * s, xb * s, yb * s
                if ya == yb:
                    continue
                d = 1 if yb > ya else -1
                if ya > yb:
                    xa, ya, xb, yb = xb, yb, xa, ya
                j0 = max(0, math.ceil(ya * SUBROWS - 0.5))
                j1 = min(rows, math.ceil(yb * SUBROWS - 0.5))
                slope = (xb - xa) / (yb - ya)
                for j in range(j0, j1):
                    y = (j + 0.5) / SUBROWS
                    buckets.setdefault(j, []).append((xa + (y - ya) * slope, d))
        cover = {}
        w = self.w
        for j, xs in buckets.items():
            xs.sort()
            row = cover.setdefault(j // SUBROWS, {})
            wind = 0
            start = 0.0
            for x, d in xs:
                before = wind
                wind += d
                if before == 0 and wind != 0:
                    start = x
                elif before != 0 and wind == 0:
                    a, b = max(start, 0.0), min(x, float(w))
                    if b <= a:
                        continue
                    for i in range(int(a), min(w, int(math.ceil(b)))):
                        part = min(b, i + 1.0) - max(a, float(i))
                        if part > 0:
                            row[i] = row.get(i, 0.0) + part / SUBROWS
        return cover

    def fill(self, contours, paint, opacity=1.0, binary=False):
        """Paint the region over what is there.  With binary set a pixel is
        either wholly painted (at least half covered) or left alone."""
        paint = paint_of(paint)
        s = self.scale
        for y, row in self.coverage(contours).items():
            for x, c in row.items():
                if binary:
                    a = 1.0 if c >= 0.5 else 0.0
                else:
                    a = min(c, 1.0) * opacity
                if a <= 0.0:
                    continue
                r, g, b = paint.at((x + 0.5) / s, (y + 0.5) / s)
                p = self.px[y * self.w + x]
                k = 1.0 - a
                p[0] = r * a + p[0] * k
                p[1] = g * a + p[1] * k
                p[2] = b * a + p[2] * k
                p[3] = a + p[3] * k

    def rgb_rows(self):
        """Rows of (r, g, b) bytes, top row first (opaque pictures)."""
        out = []
        for y in range(self.h):
            out.append([tuple(to_byte(v) for v in self.px[y * self.w + x][:3])
                        for x in range(self.w)])
        return out

    def rgba_rows(self):
        out = []
        for y in range(self.h):
            row = []
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a <= 0.0:
                    row.append((0, 0, 0, 0))
                else:
                    row.append((to_byte(r / a), to_byte(g / a), to_byte(b / a), to_byte(a * 255)))
            out.append(row)
        return out


def to_byte(v):
    return max(0, min(255, int(v + 0.5)))


# ---------------------------------------------------------------- shapes
# A picture is a list of shapes painted in order.  Each shape knows how to
# become contours (for the rasteriser) and how to be written as SVG.

class Shape:
    def __init__(self, kind, geom, paint, palette=None, opacity=1.0):
        self.kind, self.geom, self.paint = kind, geom, paint
        self.palette, self.opacity = palette, opacity

    def contours(self, scale):
        g = self.geom
        if self.kind == 'poly':
            return [g['points']]
        if self.kind == 'ellipse':
            return [ellipse(g['cx'], g['cy'], g['rx'], g['ry'])]
        if self.kind == 'rrect':
            return [rounded_rect(g['x'], g['y'], g['w'], g['h'], g['r'])]
        if self.kind == 'stroke':
            pts = g['points']
            return pen_stroke(pts, [g['width'] / 2] * len(pts), scale, g.get('closed', False))
        raise ValueError(self.kind)


def poly(points, paint, **kw):
    return Shape('poly', {'points': points}, paint, **kw)


def oval(cx, cy, rx, ry, paint, **kw):
    return Shape('ellipse', {'cx': cx, 'cy': cy, 'rx': rx, 'ry': ry}, paint, **kw)


def rrect(x, y, w, h, r, paint, **kw):
    return Shape('rrect', {'x': x, 'y': y, 'w': w, 'h': h, 'r': r}, paint, **kw)


def stroke(points, width, paint, closed=False, **kw):
    return Shape('stroke', {'points': points, 'width': width, 'closed': closed}, paint, **kw)


def render(shapes, width, height, scale, background=None, palette=None):
    """Draw the shapes.  With a palette every shape is drawn in its palette
    colour and without anti-aliasing (the 16-colour icon)."""
    canvas = Canvas(width, height, scale, background)
    for sh in shapes:
        if palette is not None:
            if sh.palette is not None:
                canvas.fill(sh.contours(scale), palette[sh.palette], binary=True)
        else:
            canvas.fill(sh.contours(scale), sh.paint, sh.opacity)
    return canvas


# ---------------------------------------------------------------- buttons

BUTTON_W, BUTTON_H, BUTTON_R = 120, 30, 3.5


class EdgePaint:
    """The outline's colour: one for the top edge, one for the sides, one for
    the bottom edge.  Around a rounded corner the edge nearer in direction
    wins."""

    def __init__(self, top, side, bottom):
        self.top, self.side, self.bottom = rgb(top), rgb(side), rgb(bottom)

    def at(self, x, y):
        w, h, r = BUTTON_W, BUTTON_H, BUTTON_R
        if (x < r or x > w - r) and (y < r or y > h - r):
            dx = x - (r if x < r else w - r)
            dy = y - (r if y < r else h - r)
            if abs(dy) > abs(dx):
                return self.top if dy < 0 else self.bottom
            return self.side
        if y < 1:
            return self.top
        if y > h - 1:
            return self.bottom
        return self.side


def face_gradient(bands):
    """bands: (from_row, to_row, colour) with hard steps between them, or
    (from_row, to_row, colour_at_first_row_centre, colour_at_last_row_centre)
    for a linear ramp measured between the centres of its end rows."""
    stops = []
    for band in bands:
        y0, y1 = band[0], band[1] + 1
        if len(band) == 3:
            stops += [(y0, band[2]), (y1, band[2])]
        else:
            stops += [(y0, band[2]), (y0 + 0.5, band[2]), (y1 - 0.5, band[3]), (y1, band[3])]
    return Linear(0, 0, 0, BUTTON_H, [(y / BUTTON_H, c) for y, c in stops])


# The hand lettering.  Each glyph is (width, strokes) in units of the cap
# height (y = 0 at the top of the capitals, 1 on the baseline); a stroke is
# ('line', points) for straight pen moves through the points or ('curve',
# points) for a smooth curve through them.
def _o_points():
    wobble = [1.00, 0.97, 1.02, 0.99, 1.00, 1.03, 0.98, 1.00, 1.01, 0.99, 1.00, 1.02]
    pts = []
    for i, f in enumerate(wobble):
        a = -math.pi / 2 - 0.35 - 2 * math.pi * i / len(wobble)
        pts.append((0.36 + 0.36 * f * math.cos(a), 0.5 + 0.5 * f * math.sin(a)))
    # The pen overshoots its starting point a little, as a quick hand does.
    return pts + [(pts[0][0] + 0.06, pts[0][1] - 0.01), (pts[1][0] + 0.08, pts[1][1] + 0.02)]


GLYPHS = {
    'S': (0.56, [('curve', [(0.55, 0.16), (0.45, 0.03), (0.27, 0.0), (0.09, 0.07),
                            (0.05, 0.25), (0.20, 0.41), (0.41, 0.52), (0.56, 0.69),
                            (0.51, 0.90), (0.31, 1.0), (0.11, 0.97), (0.0, 0.85)])]),
    'T': (0.60, [('line', [(0.0, 0.04), (0.60, 0.0)]),
                 ('line', [(0.31, 0.03), (0.28, 1.0)])]),
    'A': (0.64, [('line', [(0.0, 1.0), (0.33, 0.0), (0.64, 1.0)]),
                 ('line', [(0.14, 0.66), (0.52, 0.63)])]),
    'R': (0.56, [('line', [(0.02, 1.0), (0.0, 0.0)]),
                 ('curve', [(0.0, 0.02), (0.30, 0.0), (0.51, 0.08), (0.54, 0.27),
                            (0.37, 0.46), (0.04, 0.50)]),
                 ('line', [(0.24, 0.50), (0.58, 1.0)])]),
    'O': (0.72, [('curve', _o_points())]),
    'P': (0.54, [('line', [(0.02, 1.0), (0.0, 0.0)]),
                 ('curve', [(0.0, 0.02), (0.32, 0.0), (0.53, 0.10), (0.54, 0.31),
                            (0.35, 0.50), (0.03, 0.54)])]),
}

SLANT = math.tan(math.radians(13))


class Lcg:
    """A tiny fixed-seed generator so that the hand wobbles the same way on
    every run."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) % (1 << 31)
        return self.state / float(1 << 31) * 2.0 - 1.0     # -1 .. 1


def lettering(word, gap, seed):
    """The word's pen strokes in cap-height units, sheared to the right:
    a list of (points, radius factors)."""
    rnd = Lcg(seed)
    strokes = []
    x = 0.0
    for n, ch in enumerate(word):
        width, glyph = GLYPHS[ch]
        lift = 0.02 * rnd.next()              # letters do not sit on one line
        turn = math.radians(2.0 * rnd.next())  # nor stand quite alike
        for kind, pts in glyph:
            pts = [(px + 0.012 * rnd.next(), py + 0.012 * rnd.next()) for px, py in pts]
            pts = rotate(pts, width / 2, 0.5, turn)
            pts = catmull_rom(pts) if kind == 'curve' else pts
            if kind == 'line':   # straight moves get extra points so the nib can vary
                fine = []
                for (xa, ya), (xb, yb) in zip(pts, pts[1:]):
                    fine += [(xa + (xb - xa) * k / 6, ya + (yb - ya) * k / 6) for k in range(6)]
                pts = fine + [pts[-1]]
            sheared = [(x + px + SLANT * (1.0 - (py + lift)), py + lift) for px, py in pts]
            # The felt pen lays down a little more ink here and a little less
            # there along each stroke.
            phase = 1.7 * n + len(strokes)
            length, radii, prev = 0.0, [], sheared[0]
            for p in sheared:
                length += math.hypot(p[0] - prev[0], p[1] - prev[1])
                prev = p
                radii.append(1.0 + 0.07 * math.sin(7.0 * length + phase))
            strokes.append((sheared, radii))
        x += width + gap
    return strokes


class Button:
    def __init__(self, name, word, gap, seed, ink_box, outline, background, bands):
        self.name, self.ink_box = name, ink_box
        self.outline, self.background = outline, background
        self.face = face_gradient(bands)
        self.strokes = lettering(word, gap, seed)
        xs = [p[0] for s, _ in self.strokes for p in s]
        ys = [p[1] for s, _ in self.strokes for p in s]
        self.bounds = (min(xs), min(ys), max(xs), max(ys))
        self.pen = 1.65      # nib radius in units
        self.place = None

    def base(self, scale):
        c = Canvas(BUTTON_W, BUTTON_H, scale, self.background)
        c.fill([rounded_rect(0, 0, BUTTON_W, BUTTON_H, BUTTON_R, 24)], self.outline)
        c.fill([rounded_rect(1, 1, BUTTON_W - 2, BUTTON_H - 2, BUTTON_R - 1, 24)], self.face)
        return c

    def word_contours(self, place, scale):
        """The word mapped so that its pen centre lines span place =
        (left, top, right, bottom) in units."""
        l, t, r, b = place
        x0, y0, x1, y1 = self.bounds
        sx, sy = (r - l) / (x1 - x0), (b - t) / (y1 - y0)
        out = []
        for pts, radii in self.strokes:
            mapped = [(l + (x - x0) * sx, t + (y - y0) * sy) for x, y in pts]
            out += pen_stroke(mapped, [self.pen * f for f in radii], scale)
        return out

    def draw(self, scale, place=None, base=None):
        c = base if base is not None else self.base(scale)
        c.fill(self.word_contours(place or self.place, scale), '#000000')
        return c

    def ink_extent(self, canvas):
        """(left, top, right, bottom) of the ink pixels."""
        left = top = 10 ** 9
        right = bottom = -1
        for y, row in enumerate(canvas.rgb_rows()):
            for x, (r, g, b) in enumerate(row):
                if luma(r, g, b) < INK_LUMA * 1000:
                    left, right = min(left, x), max(right, x)
                    top, bottom = min(top, y), max(bottom, y)
        return left, top, right, bottom

    def fit(self):
        """Search the placement of each edge of the word so that its ink
        reaches exactly the wanted pixels at scale 1, keeping each edge in
        the middle of the range of placements that do so."""
        want = self.ink_box
        place = [want[0] + self.pen, want[1] + self.pen,
                 want[2] + 1 - self.pen, want[3] + 1 - self.pen]
        base = self.base(1)

        def measure(p):
            c = Canvas(BUTTON_W, BUTTON_H, 1)
            c.px = [list(v) for v in base.px]
            return self.ink_extent(self.draw(1, p, c))

        def edge_where(side, target):
            # The least placement of this side at which the ink edge reaches
            # target; the ink edge never moves back as the side moves on.
            lo, hi = place[side] - 2.0, place[side] + 2.0
            for _ in range(12):
                mid = (lo + hi) / 2
                p = list(place)
                p[side] = mid
                if measure(p)[side] >= target:
                    hi = mid
                else:
                    lo = mid
            return hi

        for _ in range(3):
            for side in range(4):
                low = edge_where(side, want[side])
                high = edge_where(side, want[side] + 1)
                place[side] = (low + high) / 2
        self.place = tuple(place)
        got = measure(self.place)
        if got != want:
            sys.exit('%s: ink fills %s, wanted %s' % (self.name, got, want))
        got2 = self.ink_extent(self.draw(2))
        want2 = (2 * want[0], 2 * want[1], 2 * want[2] + 1, 2 * want[3] + 1)
        if any(abs(a - b) > 1 for a, b in zip(got2, want2)):
            sys.exit('%s@2x: ink fills %s, wanted %s within a pixel' % (self.name, got2, want2))
        return got, got2


START = Button(
    'start', 'START', gap=0.27, seed=1931, ink_box=(20, 4, 105, 26),
    outline=EdgePaint('#A4CCA4', '#9DCC9D', '#9ECE9E'), background='#FAFFFA',
    bands=[(1, 1, '#E0FBDE'), (2, 13, '#D1FAD0'), (14, 14, '#BEFABE'),
           (15, 24, '#ACF6AB', '#86F484'), (25, 26, '#86F484'),
           (27, 27, '#97F496'), (28, 28, '#A9F5A9')])

STOP = Button(
    'stop', 'STOP', gap=0.27, seed=1977, ink_box=(32, 4, 94, 23),
    outline='#EE3D3D', background='#F69999',
    bands=[(1, 1, '#F58888'), (2, 13, '#F48181'), (14, 14, '#F37A7A'),
           (15, 23, '#F26D6D', '#F15C5C'), (24, 26, '#F15C5C'),
           (27, 27, '#F16464'), (28, 28, '#F26D6D')])


# ---------------------------------------------------------------- logo

def swing(pivot, length, angle):
    """The point at this distance from the pivot along a pendulum swung by
    angle (radians, positive to the right)."""
    return (pivot[0] + length * math.sin(angle), pivot[1] - length * math.cos(angle))


def logo_shapes():
    """A pyramid metronome on white, 120 units square, painted back to
    front: floor shadow, swing marks, plinth, cap, body, tempo window with
    its scale, then the pendulum, its weight and the pivot."""
    ink = '#163A1D'
    pivot, tilt = (60.0, 84.0), math.radians(18)
    tip = swing(pivot, 70, tilt)
    weight_at = swing(pivot, 43, tilt)
    weight = rotate(rounded_rect(weight_at[0] - 7.5, weight_at[1] - 5.5, 15, 11, 2.5),
                    weight_at[0], weight_at[1], tilt)
    body = [(29, 98), (91, 98), (67.5, 17), (52.5, 17)]
    window = [(46.5, 89), (73.5, 89), (63.2, 26), (56.8, 26)]
    ticks = []
    for i in range(10):
        y = 31 + i * 5.6
        half = 1.6 + (y - 26) / (89 - 26) * 6.0
        ticks.append(stroke([(60 - half, y), (60 + half, y)], 0.9 if i % 2 else 1.3, '#A9B3AA'))
    # Swing marks: short arcs round the pivot just ahead of the rod.
    marks = [stroke(arc_points(pivot[0], pivot[1], r, r, math.radians(a0 - 90), math.radians(a1 - 90), 12),
                    w, '#9ED69E') for r, a0, a1, w in ((66, 23.5, 35, 2.2), (58, 24.5, 33, 1.8))]
    return ([oval(60, 106.5, 47, 5.5, '#000000', opacity=0.06),
             oval(60, 106.5, 38, 3.8, '#000000', opacity=0.08)]
            + marks
            + [rrect(21, 96, 78, 11, 3.5, Linear(0, 96, 0, 107, [(0, '#2F8A3F'), (1, '#1A5324')])),
               stroke(rounded_rect(21, 96, 78, 11, 3.5), 2.0, ink, closed=True),
               rrect(48, 11, 24, 9, 3.5, Linear(48, 0, 72, 0, [(0, '#3FAE52'), (1, '#1E6E2F')])),
               stroke(rounded_rect(48, 11, 24, 9, 3.5), 2.0, ink, closed=True),
               poly(body, Linear(29, 0, 91, 0, [(0, '#4CBF5F'), (0.55, '#2E9443'), (1, '#1B6A2C')])),
               # a glossy streak down the left of the body
               poly([(34, 95), (38.5, 95), (55.5, 21), (54, 21)], '#FFFFFF', opacity=0.28),
               stroke(body, 2.4, ink, closed=True),
               poly(window, Linear(0, 26, 0, 89, [(0, '#FFFFFA'), (1, '#ECEBDD')])),
               stroke(window, 1.5, ink, closed=True)]
            + ticks
            + [stroke([pivot, tip], 2.6, '#262626'),
               oval(tip[0], tip[1], 2.3, 2.3, '#262626'),
               poly(weight, Linear(weight_at[0] - 7, weight_at[1] - 6, weight_at[0] + 7, weight_at[1] + 6,
                                   [(0, '#F58888'), (0.5, '#E04848'), (1, '#B42A2A')])),
               stroke(weight, 1.4, '#5E1010', closed=True),
               oval(pivot[0], pivot[1], 3.8, 3.8, '#262626'),
               oval(pivot[0] - 0.8, pivot[1] - 0.8, 1.3, 1.3, '#C8C8C8')])


# ---------------------------------------------------------------- icon

# The classic 16 colours, in their usual order.
PALETTE16 = ['#000000', '#800000', '#008000', '#808000', '#000080', '#800080',
             '#008080', '#C0C0C0', '#808080', '#FF0000', '#00FF00', '#FFFF00',
             '#0000FF', '#FF00FF', '#00FFFF', '#FFFFFF']
BLACK, GREEN, RED, WHITE = 0, 2, 9, 15


def icon_shapes():
    """The metronome again, with fewer and bolder parts.  The pendulum leans
    one pixel right for every six up, so that in the 16-colour image it
    becomes an even staircase."""
    pivot, tip = (16.0, 22.5), (19.5, 1.5)
    tilt = math.atan2(tip[0] - pivot[0], pivot[1] - tip[1])
    w_at = (pivot[0] + 0.55 * (tip[0] - pivot[0]), pivot[1] + 0.55 * (tip[1] - pivot[1]))
    weight = rotate([(w_at[0] - 3.2, w_at[1] - 2.2), (w_at[0] + 3.2, w_at[1] - 2.2),
                     (w_at[0] + 3.2, w_at[1] + 2.2), (w_at[0] - 3.2, w_at[1] + 2.2)],
                    w_at[0], w_at[1], tilt)
    return [
        # The body is a dark trapezoid with a green one inside it, which
        # leaves a dark rim that stays one pixel wide even in 16 colours.
        poly([(6.6, 26.5), (25.4, 26.5), (19.8, 3.7), (12.2, 3.7)], '#10301A', palette=BLACK),
        poly([(8.2, 26), (23.8, 26), (18.8, 4.7), (13.2, 4.7)],
             Linear(8, 0, 24, 0, [(0, '#4CBF5F'), (0.55, '#2E9443'), (1, '#1B6A2C')]), palette=GREEN),
        poly([(11.2, 24), (20.8, 24), (17.6, 7.2), (14.4, 7.2)], '#FFFFFA', palette=WHITE),
        rrect(3, 25, 26, 5, 1.8, '#10301A', palette=BLACK),
        rrect(4.2, 26.2, 23.6, 2.6, 1.0, Linear(0, 26.2, 0, 28.8, [(0, '#3A9A4B'), (1, '#1E6B2E')]),
              palette=GREEN),
        stroke([pivot, tip], 1.6, '#1E1E1E', palette=BLACK),
        poly(weight, Linear(w_at[0] - 3, w_at[1] - 3, w_at[0] + 3, w_at[1] + 3,
                            [(0, '#F58888'), (0.5, '#E04848'), (1, '#B42A2A')]), palette=RED),
        # The weight's dark rim is too fine for the 16-colour image.
        stroke(weight, 0.9, '#5E1010', closed=True),
        oval(pivot[0], pivot[1], 1.8, 1.8, '#1E1E1E', palette=BLACK),
    ]


def icon_svg(shapes, size):
    """The icon's shapes as a hand-readable SVG document."""
    def num(v):
        return ('%.2f' % v).rstrip('0').rstrip('.')

    def pts(points):
        return ' '.join('%s,%s' % (num(x), num(y)) for x, y in points)

    defs, body = [], []
    for i, sh in enumerate(shapes):
        p = sh.paint
        if isinstance(p, Linear):
            gid = 'g%d' % i
            stops = ''.join('<stop offset="%s" stop-color="%s"/>' % (num(o), c) for o, c in p.hex_stops)
            defs.append('<linearGradient id="%s" gradientUnits="userSpaceOnUse" x1="%s" y1="%s" '
                        'x2="%s" y2="%s">%s</linearGradient>'
                        % (gid, num(p.x1), num(p.y1), num(p.x2), num(p.y2), stops))
            colour = 'url(#%s)' % gid
        else:
            colour = p
        g = sh.geom
        if sh.kind == 'poly':
            body.append('<polygon points="%s" fill="%s"/>' % (pts(g['points']), colour))
        elif sh.kind == 'ellipse':
            body.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="%s"/>'
                        % (num(g['cx']), num(g['cy']), num(g['rx']), num(g['ry']), colour))
        elif sh.kind == 'rrect':
            body.append('<rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="%s"/>'
                        % (num(g['x']), num(g['y']), num(g['w']), num(g['h']), num(g['r']), colour))
        elif sh.kind == 'stroke':
            tag = 'polygon' if g.get('closed') else 'polyline'
            body.append('<%s points="%s" fill="none" stroke="%s" stroke-width="%s" '
                        'stroke-linecap="round" stroke-linejoin="round"/>'
                        % (tag, pts(g['points']), colour, num(g['width'])))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            '<title>TAKTOWIK</title>\n<defs>\n%s\n</defs>\n%s\n</svg>\n'
            % (size, size, size, size, '\n'.join(defs), '\n'.join(body)))


# ---------------------------------------------------------------- file formats

def bmp24(rows):
    h, w = len(rows), len(rows[0])
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):                       # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        data += line + bytes(stride - len(line))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def png(rows):
    h, w = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw += bytes(px)

    def chunk(tag, payload):
        return (struct.pack('>I', len(payload)) + tag + payload
                + struct.pack('>I', zlib.crc32(tag + payload) & 0xFFFFFFFF))
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9))
            + chunk(b'IEND', b''))


def ico16(canvas):
    """One 32x32 4-bit image: palette indices plus the AND mask (a set bit
    lets the desktop show through)."""
    w, h = canvas.w, canvas.h
    lookup = {tuple(int(v) for v in rgb(c)): i for i, c in enumerate(PALETTE16)}
    xor, mask = bytearray(), bytearray()
    for y in reversed(range(h)):
        idx, bits = [], []
        for x in range(w):
            r, g, b, a = canvas.px[y * w + x]
            if a < 0.5:
                idx.append(0)
                bits.append(1)
            else:
                idx.append(lookup[(to_byte(r), to_byte(g), to_byte(b))])
                bits.append(0)
        xor += bytes((idx[i] << 4) | idx[i + 1] for i in range(0, w, 2))
        line = bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, w, 8))
        mask += line + bytes((-len(line)) % 4)
    palette = b''.join(bytes((int(b), int(g), int(r), 0)) for r, g, b in map(rgb, PALETTE16))
    info = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = info + palette + bytes(xor) + bytes(mask)
    return (struct.pack('<HHH', 0, 1, 1)
            + struct.pack('<BBBBHHII', w, h, 16, 0, 1, 4, len(image), 22)
            + image)


def ppm(rows):
    h, w = len(rows), len(rows[0])
    return b'P6\n%d %d\n255\n' % (w, h) + b''.join(bytes(px) for row in rows for px in row)


def jpeg(rows, path):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'logo.ppm')
        with open(src, 'wb') as f:
            f.write(ppm(rows))
        try:
            subprocess.run(['cjpeg', '-baseline', '-quality', '92', '-sample', '2x2,1x1,1x1',
                            '-outfile', path, src], check=True)
        except FileNotFoundError:
            sys.exit('cjpeg is missing: install libjpeg-turbo-progs')


# ---------------------------------------------------------------- main

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(here), 'pictures')
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)

    for button in (START, STOP):
        got, got2 = button.fit()
        print('%s: ink %s, @2x %s, pen centre lines at %s'
              % (button.name, got, got2, ', '.join('%.3f' % v for v in button.place)))
        write(button.name + '.bmp', bmp24(button.draw(1).rgb_rows()))
        write(button.name + '@2x.bmp', bmp24(button.draw(2).rgb_rows()))

    logo = logo_shapes()
    for scale, name in ((1, 'logo.jpg'), (2, 'logo@2x.jpg')):
        jpeg(render(logo, 120, 120, scale, '#FFFFFF').rgb_rows(), os.path.join(out, name))

    icon = icon_shapes()
    write('taktowik.ico', ico16(render(icon, 32, 32, 1, palette=PALETTE16)))
    for size in (16, 32, 48, 64, 128, 256):
        write('icon-%d.png' % size, png(render(icon, 32, 32, size / 32).rgba_rows()))
    write('icon.svg', icon_svg(icon, 32).encode('utf-8'))


if __name__ == '__main__':
    main()
