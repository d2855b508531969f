#!/usr/bin/env python3
"""Draws the array tool's images from their vector sources and writes the files the pages name.

Every image is one or more SVG files under tools/icons/ drawn on top of each other (a body and,
for the items that have a state, the state's badge): the table IMAGES below says which. The SVG
files use a small set of shapes (rect, circle, ellipse, line, polyline, polygon and path with its
line, curve and arc commands), groups and their copies (use), fills, strokes, dashes, linear and
radial gradients and transforms; this module
rasterises them itself (python3 only), so the images can be made anew on any machine and a test
can tell whether the committed files are current:

    python3 arraytool/html/tools/icons.py            # writes the images
    python3 arraytool/html/tools/icons.py --check    # exit 1 when a written image is not current
    python3 arraytool/html/tools/icons.py --preview DIR  # enlarged PNGs of every image, to look at

The tree images are GIFs with one transparent colour, their edges smoothed against white (the
tree's background); the logo is opaque. The web server's icon (/favicon.ico) is the logo's mark as
an ICO file holding PNG images with real transparency.
"""
import math
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "icons")
HTML = os.path.dirname(HERE)
ROOT = os.path.dirname(os.path.dirname(HTML))
FAVICON = os.path.join(ROOT, "webserver", "server", "favicon.ico")

# ---- what is drawn --------------------------------------------------------------------------

# The state badges of a tree item: one shape each, so a state reads without its colour.
OK, FAILED, DEGRADED, PROBLEM = "badge-ok.svg", "badge-failed.svg", "badge-degraded.svg", "badge-problem.svg"
REBUILDING, EXPANDING = "badge-rebuilding.svg", "badge-expanding.svg"
QUEUED, UNAVAILABLE, ACTIVE = "badge-queued.svg", "badge-unavailable.svg", "badge-active.svg"

# The logical drive pictures by state (the resource volume's are the same with "rv" in front).
LDRIVE_STATES = {"": OK, "Degraded": DEGRADED, "Failed": FAILED, "Rebuilding": REBUILDING,
                 "Expanding": EXPANDING, "Queued": QUEUED, "Unavailable": UNAVAILABLE}

# Image file (under images/) -> the sources drawn, bottom first.
IMAGES = {
    "ZAKCtrl.gif": ["controller.svg"],
    "ZAKEmbedded.gif": ["controller-embedded.svg"],
    "ZAKFibreCtrl.gif": ["controller-fibre.svg"],
    "ZAKRedCtrl.gif": ["controller-redundant.svg"],
    "ZAKRedFibreCtrl.gif": ["controller-redundant-fibre.svg"],
    "GnZAKArray.gif": ["array.svg", OK],
    "GnZAKArrayFailed.gif": ["array.svg", PROBLEM],
    "GnZAKPDrive.gif": ["pdrive.svg", OK],
    "GnZAKPDriveFailed.gif": ["pdrive.svg", FAILED],
    "GnZAKSpare.gif": ["spare.svg", OK],
    "GnZAKSpareFailed.gif": ["spare.svg", FAILED],
    "ActiveSpare.gif": ["spare.svg", ACTIVE],
    "ActiveSpareFailed.gif": ["spare.svg", FAILED],
    "GnZAKUnusedSpc.gif": ["unused.svg"],
    "tapedev.gif": ["tape.svg"],
    "locked.gif": ["locked.svg"],
    "branchOpen.gif": ["branch-open.svg"],
    "branchClosed.gif": ["branch-closed.svg"],
    "space.gif": ["space.svg"],
    "Line1.gif": ["line.svg"],
    "TolvLogo.gif": ["logo.svg"],
}
for _state, _badge in LDRIVE_STATES.items():
    IMAGES["GnZAKLDrive%s.gif" % _state] = ["ldrive.svg", _badge]
    IMAGES["rvGnZAKLDrive%s.gif" % _state] = ["rvldrive.svg", _badge]

# Images drawn without smoothing against white: they carry their own background.
OPAQUE = {"TolvLogo.gif", "Line1.gif"}

# The web server's icon: the mark at these sizes.
FAVICON_SOURCE = "mark.svg"
FAVICON_SIZES = (16, 32, 48)

# ---- SVG reading ----------------------------------------------------------------------------

SUBROWS = 6          # sample rows per pixel; coverage across a row is exact
CURVE_STEP = 0.35    # pixels per flattened curve segment, at most


def parse_number_list(text):
    return [float(v) for v in re.findall(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", text or "")]


def mul(a, b):
    """The affine transform a after b; each is (a, b, c, d, e, f) as in SVG's matrix()."""
    return (a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1],
            a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3],
            a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5])


IDENTITY = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def apply(m, x, y):
    return m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]


def invert(m):
    det = m[0] * m[3] - m[1] * m[2]
    a, b, c, d = m[3] / det, -m[1] / det, -m[2] / det, m[0] / det
    return (a, b, c, d, -(a * m[4] + c * m[5]), -(b * m[4] + d * m[5]))


def parse_transform(text):
    m = IDENTITY
    for name, args in re.findall(r"(\w+)\s*\(([^)]*)\)", text or ""):
        v = parse_number_list(args)
        if name == "translate":
            t = (1, 0, 0, 1, v[0], v[1] if len(v) > 1 else 0)
        elif name == "scale":
            t = (v[0], 0, 0, v[1] if len(v) > 1 else v[0], 0, 0)
        elif name == "rotate":
            r = math.radians(v[0])
            t = (math.cos(r), math.sin(r), -math.sin(r), math.cos(r), 0, 0)
            if len(v) == 3:
                t = mul(mul((1, 0, 0, 1, v[1], v[2]), t), (1, 0, 0, 1, -v[1], -v[2]))
        elif name == "matrix":
            t = tuple(v)
        else:
            raise ValueError("transform " + name)
        m = mul(m, t)
    return m


NAMED = {"white": (255, 255, 255), "black": (0, 0, 0)}


def parse_colour(text):
    text = text.strip()
    if text in NAMED:
        return NAMED[text]
    if re.fullmatch(r"#[0-9a-fA-F]{3}", text):
        return tuple(int(c * 2, 16) for c in text[1:])
    if re.fullmatch(r"#[0-9a-fA-F]{6}", text):
        return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))
    raise ValueError("colour " + text)


INHERITED = ("fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin", "stroke-dasharray",
             "fill-opacity", "stroke-opacity", "fill-rule", "opacity")


def style_of(element, parent):
    style = dict(parent)
    style["opacity"] = 1.0  # opacity is not inherited: a group's multiplies into its children's
    attrs = dict(element.attrib)
    for item in (attrs.pop("style", "") or "").split(";"):
        if ":" in item:
            k, v = item.split(":", 1)
            attrs[k.strip()] = v.strip()
    for key in INHERITED:
        if key in attrs:
            style[key] = attrs[key]
    style["opacity"] = float(style["opacity"]) * parent.get("group-opacity", 1.0)
    return style


def arc_points(x1, y1, rx, ry, angle, large, sweep, x2, y2):
    """Points of an SVG elliptical arc after its start point (the endpoint parameterisation)."""
    if rx == 0 or ry == 0:
        return [(x2, y2)]
    rx, ry = abs(rx), abs(ry)
    phi = math.radians(angle)
    cp, sp = math.cos(phi), math.sin(phi)
    dx, dy = (x1 - x2) / 2, (y1 - y2) / 2
    x1p, y1p = cp * dx + sp * dy, -sp * dx + cp * dy
    lam = (x1p / rx) ** 2 + (y1p / ry) ** 2
    if lam > 1:
        rx, ry = rx * math.sqrt(lam), ry * math.sqrt(lam)
    num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p
    den = rx * rx * y1p * y1p + ry * ry * x1p * x1p
    co = math.sqrt(max(0.0, num / den)) if den else 0.0
    if large == sweep:
        co = -co
    cxp, cyp = co * rx * y1p / ry, -co * ry * x1p / rx
    cx, cy = cp * cxp - sp * cyp + (x1 + x2) / 2, sp * cxp + cp * cyp + (y1 + y2) / 2

    def ang(ux, uy, vx, vy):
        a = math.atan2(ux * vy - uy * vx, ux * vx + uy * vy)
        return a
    t1 = ang(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry)
    dt = ang((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry)
    if not sweep and dt > 0:
        dt -= 2 * math.pi
    elif sweep and dt < 0:
        dt += 2 * math.pi
    n = max(2, int(math.ceil(abs(dt) * max(rx, ry) / CURVE_STEP)))
    pts = []
    for i in range(1, n + 1):
        t = t1 + dt * i / n
        ex, ey = rx * math.cos(t), ry * math.sin(t)
        pts.append((cp * ex - sp * ey + cx, sp * ex + cp * ey + cy))
    pts[-1] = (x2, y2)
    return pts


def bezier_points(p0, controls, p3):
    pts = [p0] + controls + [p3]
    length = sum(math.hypot(pts[i + 1][0] - pts[i][0], pts[i + 1][1] - pts[i][1]) for i in range(len(pts) - 1))
    n = max(2, int(math.ceil(length / CURVE_STEP)))
    out = []
    for i in range(1, n + 1):
        t = i / n
        if len(controls) == 1:
            (x1, y1), = controls
            x = (1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * x1 + t * t * p3[0]
            y = (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * y1 + t * t * p3[1]
        else:
            (x1, y1), (x2, y2) = controls
            x = ((1 - t) ** 3 * p0[0] + 3 * (1 - t) ** 2 * t * x1 + 3 * (1 - t) * t * t * x2 + t ** 3 * p3[0])
            y = ((1 - t) ** 3 * p0[1] + 3 * (1 - t) ** 2 * t * y1 + 3 * (1 - t) * t * t * y2 + t ** 3 * p3[1])
        out.append((x, y))
    return out


def path_subpaths(d):
    """The subpaths of path data: [(points, closed)]."""
    tokens = re.findall(r"[MmLlHhVvCcSsQqTtAaZz]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", d)
    subpaths, points, closed = [], [], False
    x = y = sx = sy = 0.0
    last_control = None
    i, cmd = 0, None

    def num():
        nonlocal i
        i += 1
        return float(tokens[i - 1])

    def finish():
        nonlocal points, closed
        if len(points) > 1:
            subpaths.append((points, closed))
        points, closed = [], False

    while i < len(tokens):
        if re.fullmatch(r"[A-Za-z]", tokens[i]):
            cmd = tokens[i]
            i += 1
            if cmd in "Zz":
                closed = True
                x, y = sx, sy
                finish()
                continue
        rel = cmd.islower()
        c = cmd.upper()
        if c != "M" and not points:
            points = [(x, y)]
        ox, oy = (x, y) if rel else (0.0, 0.0)
        control = None
        if c == "M":
            finish()
            x, y = num() + ox, num() + oy
            sx, sy = x, y
            points = [(x, y)]
            cmd = "l" if rel else "L"
        elif c == "L":
            x, y = num() + ox, num() + oy
            points.append((x, y))
        elif c == "H":
            x = num() + ox
            points.append((x, y))
        elif c == "V":
            y = num() + (y if rel else 0.0)
            points.append((x, y))
        elif c in "CS":
            if c == "C":
                c1 = (num() + ox, num() + oy)
            else:
                c1 = (2 * x - last_control[0], 2 * y - last_control[1]) if last_control else (x, y)
            c2 = (num() + ox, num() + oy)
            end = (num() + ox, num() + oy)
            points += bezier_points((x, y), [c1, c2], end)
            control = c2
            x, y = end
        elif c in "QT":
            if c == "Q":
                c1 = (num() + ox, num() + oy)
            else:
                c1 = (2 * x - last_control[0], 2 * y - last_control[1]) if last_control else (x, y)
            end = (num() + ox, num() + oy)
            points += bezier_points((x, y), [c1], end)
            control = c1
            x, y = end
        elif c == "A":
            rx, ry, angle, large, sweep = num(), num(), num(), num(), num()
            end = (num() + ox, num() + oy)
            points += arc_points(x, y, rx, ry, angle, int(large), int(sweep), end[0], end[1])
            x, y = end
        last_control = control
    finish()
    return subpaths


def ellipse_points(cx, cy, rx, ry):
    n = max(12, int(math.ceil(2 * math.pi * max(rx, ry) / CURVE_STEP)))
    return [(cx + rx * math.cos(2 * math.pi * k / n), cy + ry * math.sin(2 * math.pi * k / n)) for k in range(n)]


def rounded_rect(x, y, w, h, rx, ry):
    rx, ry = min(rx, w / 2), min(ry, h / 2)
    if rx <= 0 or ry <= 0:
        return [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
    d = ("M%r,%r H%r A%r,%r 0 0 1 %r,%r V%r A%r,%r 0 0 1 %r,%r H%r A%r,%r 0 0 1 %r,%r V%r A%r,%r 0 0 1 %r,%r Z"
         % (x + rx, y, x + w - rx, rx, ry, x + w, y + ry, y + h - ry, rx, ry, x + w - rx, y + h, x + rx,
            rx, ry, x, y + h - ry, y + ry, rx, ry, x + rx, y))
    return path_subpaths(d)[0][0]


def shape_subpaths(el):
    tag = el.tag.split("}")[-1]
    a = lambda name, default=0.0: float(el.get(name, default))
    if tag == "rect":
        rx = el.get("rx")
        ry = el.get("ry")
        rx = float(rx) if rx is not None else (float(ry) if ry is not None else 0.0)
        ry = float(ry) if ry is not None else rx
        return [(rounded_rect(a("x"), a("y"), a("width"), a("height"), rx, ry), True)]
    if tag == "circle":
        return [(ellipse_points(a("cx"), a("cy"), a("r"), a("r")), True)]
    if tag == "ellipse":
        return [(ellipse_points(a("cx"), a("cy"), a("rx"), a("ry")), True)]
    if tag == "line":
        return [([(a("x1"), a("y1")), (a("x2"), a("y2"))], False)]
    if tag in ("polyline", "polygon"):
        v = parse_number_list(el.get("points"))
        return [(list(zip(v[0::2], v[1::2])), tag == "polygon")]
    if tag == "path":
        return path_subpaths(el.get("d"))
    return None

# ---- stroking: every stroke becomes polygons of one orientation, filled nonzero ---------------


def oriented(poly):
    area = sum(poly[i][0] * poly[i - 1][1] - poly[i - 1][0] * poly[i][1] for i in range(len(poly)))
    return poly if area >= 0 else poly[::-1]


def dashed(points, closed, pattern):
    if closed:
        points = points + [points[0]]
    if not pattern or sum(pattern) <= 0:
        return [(points, closed)]
    if len(pattern) % 2:
        pattern = pattern * 2
    pieces, current, index, left, on = [], [points[0]], 0, pattern[0], True
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        seg = math.hypot(x1 - x0, y1 - y0)
        pos = 0.0
        while seg - pos > left:
            pos += left
            p = (x0 + (x1 - x0) * pos / seg, y0 + (y1 - y0) * pos / seg)
            if on:
                current.append(p)
                pieces.append((current, False))
            current = [p]
            on = not on
            index = (index + 1) % len(pattern)
            left = pattern[index]
        left -= seg - pos
        current.append((x1, y1))
    if on and len(current) > 1:
        pieces.append((current, False))
    return pieces


def stroke_polygons(points, closed, width, cap, join):
    half = width / 2
    pts = [p for k, p in enumerate(points) if k == 0 or p != points[k - 1]]
    if closed and len(pts) > 1 and pts[0] == pts[-1]:
        pts = pts[:-1]
    polys = []
    if len(pts) < 2:
        if cap == "round" and pts:
            polys.append(oriented(ellipse_points(pts[0][0], pts[0][1], half, half)))
        return polys
    segs = list(zip(pts, pts[1:] + ([pts[0]] if closed else [])))
    normals = []
    for k, ((x0, y0), (x1, y1)) in enumerate(segs):
        length = math.hypot(x1 - x0, y1 - y0)
        ux, uy = (x1 - x0) / length, (y1 - y0) / length
        nx, ny = -uy * half, ux * half
        if not closed and cap == "square":
            if k == 0:
                x0, y0 = x0 - ux * half, y0 - uy * half
            if k == len(segs) - 1:
                x1, y1 = x1 + ux * half, y1 + uy * half
        polys.append(oriented([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]))
        normals.append((nx, ny, ux, uy))
    joints = range(len(segs)) if closed else range(1, len(segs))
    for k in joints:
        (vx, vy) = segs[k][0]
        n1, n2 = normals[k - 1], normals[k]
        if join == "round":
            polys.append(oriented(ellipse_points(vx, vy, half, half)))
            continue
        cross = n1[2] * n2[3] - n1[3] * n2[2]
        if abs(cross) < 1e-9:
            continue
        side = -1 if cross > 0 else 1  # the outer side of the turn
        a = (vx + side * n1[0], vy + side * n1[1])
        b = (vx + side * n2[0], vy + side * n2[1])
        wedge = [(vx, vy), a, b]
        if join != "bevel":
            cos_turn = n1[2] * n2[2] + n1[3] * n2[3]
            miter = 1 / math.sqrt(max(1e-12, (1 + cos_turn) / 2))
            if miter <= 4:
                mx, my = (a[0] + b[0]) / 2 - vx, (a[1] + b[1]) / 2 - vy
                ml = math.hypot(mx, my)
                if ml > 1e-9:
                    tip = (vx + mx / ml * half * miter, vy + my / ml * half * miter)
                    wedge = [(vx, vy), a, tip, b]
        polys.append(oriented(wedge))
    if not closed and cap == "round":
        for p in (pts[0], pts[-1]):
            polys.append(oriented(ellipse_points(p[0], p[1], half, half)))
    return polys

# ---- coverage and painting -------------------------------------------------------------------


def coverage(polys, width, height, evenodd):
    """Fraction of each pixel inside the polygons: exact across, sampled down."""
    edges = []
    for poly in polys:
        for k in range(len(poly)):
            (x0, y0), (x1, y1) = poly[k - 1], poly[k]
            if y0 != y1:
                edges.append((min(y0, y1), max(y0, y1), x0, y0, (x1 - x0) / (y1 - y0), 1 if y1 > y0 else -1))
    cov = [[0.0] * width for _ in range(height)]
    if not edges:
        return cov
    top = max(0, int(math.floor(min(e[0] for e in edges))))
    bottom = min(height, int(math.ceil(max(e[1] for e in edges))))
    share = 1.0 / SUBROWS
    for py in range(top, bottom):
        row = cov[py]
        for sub in range(SUBROWS):
            ys = py + (sub + 0.5) / SUBROWS
            xs = sorted((x0 + (ys - y0) * slope, d) for lo, hi, x0, y0, slope, d in edges if lo <= ys < hi)
            wind = 0
            for k in range(len(xs) - 1):
                wind += xs[k][1]
                inside = (wind % 2 == 1) if evenodd else wind != 0
                if inside:
                    span(row, xs[k][0], xs[k + 1][0], share, width)
    return cov


def span(row, xa, xb, share, width):
    xa, xb = max(0.0, xa), min(float(width), xb)
    if xb <= xa:
        return
    ia, ib = int(xa), int(xb)
    if ia == ib:
        row[ia] += (xb - xa) * share
        return
    row[ia] += (ia + 1 - xa) * share
    for i in range(ia + 1, min(ib, width)):
        row[i] += share
    if ib < width:
        row[ib] += (xb - ib) * share


class Gradient:
    def __init__(self, el, gradients):
        href = el.get("href") or el.get("{http://www.w3.org/1999/xlink}href")
        base = gradients.get(href[1:]) if href else None
        self.stops = [(float(s.get("offset", "0").rstrip("%")) / (100 if s.get("offset", "").endswith("%") else 1),
                       parse_colour(stop_attr(s, "stop-color", "#000")), float(stop_attr(s, "stop-opacity", "1")))
                      for s in el if s.tag.split("}")[-1] == "stop"] or (base.stops if base else [])
        self.user = el.get("gradientUnits") == "userSpaceOnUse"
        self.kind = el.tag.split("}")[-1]
        if self.kind == "linearGradient":
            self.p = [float(el.get(n, d)) for n, d in (("x1", 0), ("y1", 0), ("x2", 1), ("y2", 0))]
        else:
            self.p = [float(el.get(n, d)) for n, d in (("cx", .5), ("cy", .5), ("r", .5))]

    def at(self, u, v):
        """The colour and opacity at (u, v), in the gradient's units."""
        if self.kind == "linearGradient":
            x1, y1, x2, y2 = self.p
            dx, dy = x2 - x1, y2 - y1
            t = ((u - x1) * dx + (v - y1) * dy) / (dx * dx + dy * dy)
        else:
            cx, cy, r = self.p
            t = math.hypot(u - cx, v - cy) / r
        t = min(1.0, max(0.0, t))
        stops = self.stops
        if t <= stops[0][0]:
            return stops[0][1], stops[0][2]
        for (o0, c0, a0), (o1, c1, a1) in zip(stops, stops[1:]):
            if t <= o1:
                f = 0.0 if o1 == o0 else (t - o0) / (o1 - o0)
                return tuple(c0[i] + (c1[i] - c0[i]) * f for i in range(3)), a0 + (a1 - a0) * f
        return stops[-1][1], stops[-1][2]


def stop_attr(el, name, default):
    for item in (el.get("style") or "").split(";"):
        if ":" in item and item.split(":")[0].strip() == name:
            return item.split(":", 1)[1].strip()
    return el.get(name, default)


class Canvas:
    """Premultiplied RGBA in 0..1."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.px = [[(0.0, 0.0, 0.0, 0.0)] * width for _ in range(height)]

    def paint(self, cov, paint, alpha):
        for y in range(self.height):
            row, crow = self.px[y], cov[y]
            for x in range(self.width):
                c = min(1.0, crow[x])
                if c <= 0:
                    continue
                rgb, a = paint(x + 0.5, y + 0.5)
                a *= c * alpha
                r, g, b, da = row[x]
                k = 1 - a
                row[x] = (rgb[0] / 255 * a + r * k, rgb[1] / 255 * a + g * k, rgb[2] / 255 * a + b * k, a + da * k)


class Drawing:
    """One SVG source drawn onto a canvas of the image's size."""

    def __init__(self, path, canvas):
        self.canvas = canvas
        tree = ET.parse(path)
        root = tree.getroot()
        box = parse_number_list(root.get("viewBox")) or [0, 0, float(root.get("width")), float(root.get("height"))]
        sx, sy = canvas.width / box[2], canvas.height / box[3]
        self.base = (sx, 0.0, 0.0, sy, -box[0] * sx, -box[1] * sy)
        self.gradients = {}
        self.ids = {el.get("id"): el for el in root.iter() if el.get("id")}
        for el in root.iter():
            if el.tag.split("}")[-1] in ("linearGradient", "radialGradient"):
                self.gradients[el.get("id")] = Gradient(el, self.gradients)
        style = {"fill": "#000", "stroke": "none", "stroke-width": "1", "stroke-linecap": "butt",
                 "stroke-linejoin": "miter", "stroke-dasharray": "none", "fill-opacity": "1",
                 "stroke-opacity": "1", "fill-rule": "nonzero", "opacity": "1"}
        self.draw(root, self.base, style)

    def draw(self, el, matrix, parent):
        tag = el.tag.split("}")[-1]
        if tag in ("defs", "linearGradient", "radialGradient", "title", "desc", "metadata"):
            return
        style = style_of(el, parent)
        matrix = mul(matrix, parse_transform(el.get("transform")))
        if tag in ("svg", "g", "use"):
            inner = dict(style)
            inner["group-opacity"] = style["opacity"]
            if tag == "use":
                # A copy of an element of this file (a group in defs), moved by x and y.
                href = el.get("href") or el.get("{http://www.w3.org/1999/xlink}href")
                moved = mul(matrix, (1, 0, 0, 1, float(el.get("x", 0)), float(el.get("y", 0))))
                return self.draw_used(self.ids[href[1:]], moved, inner)
            for child in el:
                self.draw(child, matrix, inner)
            return
        subpaths = shape_subpaths(el)
        if subpaths is None:
            raise ValueError("element " + tag)
        user_bbox = bbox([p for pts, _ in subpaths for p in pts])
        if style["fill"] != "none":
            polys = [[apply(matrix, *p) for p in pts] for pts, _ in subpaths if len(pts) > 2]
            cov = coverage(polys, self.canvas.width, self.canvas.height, style["fill-rule"] == "evenodd")
            self.canvas.paint(cov, self.paint_of(style["fill"], matrix, user_bbox),
                              float(style["fill-opacity"]) * style["opacity"])
        if style["stroke"] != "none":
            scale = math.sqrt(abs(matrix[0] * matrix[3] - matrix[1] * matrix[2]))
            width = float(style["stroke-width"]) * scale
            dashes = [] if style["stroke-dasharray"] == "none" else [
                v * scale for v in parse_number_list(style["stroke-dasharray"])]
            polys = []
            for pts, closed in subpaths:
                device = [apply(matrix, *p) for p in pts]
                for piece, piece_closed in dashed(device, closed, dashes):
                    polys += stroke_polygons(piece, piece_closed, width, style["stroke-linecap"],
                                             style["stroke-linejoin"])
            cov = coverage(polys, self.canvas.width, self.canvas.height, False)
            self.canvas.paint(cov, self.paint_of(style["stroke"], matrix, user_bbox),
                              float(style["stroke-opacity"]) * style["opacity"])

    def draw_used(self, el, matrix, style):
        if el.tag.split("}")[-1] == "g":
            inner = style_of(el, style)
            inner["group-opacity"] = inner["opacity"]
            matrix = mul(matrix, parse_transform(el.get("transform")))
            for child in el:
                self.draw(child, matrix, inner)
        else:
            self.draw(el, matrix, style)

    def paint_of(self, text, matrix, user_bbox):
        m = re.fullmatch(r"url\(#([^)]+)\)", text.strip())
        if not m:
            rgb = parse_colour(text)
            return lambda x, y: (rgb, 1.0)
        gradient = self.gradients[m.group(1)]
        inverse = invert(matrix)
        x0, y0, x1, y1 = user_bbox
        bw, bh = (x1 - x0) or 1.0, (y1 - y0) or 1.0

        def paint(x, y):
            u, v = apply(inverse, x, y)
            if not gradient.user:
                u, v = (u - x0) / bw, (v - y0) / bh
            return gradient.at(u, v)
        return paint


def bbox(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def source_size(name):
    root = ET.parse(os.path.join(SOURCES, name)).getroot()
    return int(float(root.get("width"))), int(float(root.get("height")))


def render(sources, size=None):
    width, height = size or source_size(sources[0])
    canvas = Canvas(width, height)
    for name in sources:
        Drawing(os.path.join(SOURCES, name), canvas)
    return canvas

# ---- file formats ----------------------------------------------------------------------------


def to_bytes(value):
    return max(0, min(255, int(value * 255 + 0.5)))


def indexed(canvas, opaque):
    """Palette (list of RGB) and pixel indices; index 0 is transparent unless the image is opaque."""
    pixels = []
    for row in canvas.px:
        for r, g, b, a in row:
            if not opaque and a < 0.5:
                pixels.append(None)
            else:
                k = 1 - a  # smoothed against white
                pixels.append((to_bytes(r + k), to_bytes(g + k), to_bytes(b + k)))
    colours = sorted(set(p for p in pixels if p is not None))
    room = 256 if opaque else 255
    mapping = {c: c for c in colours}
    if len(colours) > room:
        mapping = median_cut(colours, [p for p in pixels if p is not None], room)
    palette = sorted(set(mapping.values()))
    first = 0 if opaque else 1
    index = {c: i + first for i, c in enumerate(palette)}
    data = [0 if p is None else index[mapping[p]] for p in pixels]
    if not opaque:
        palette = [(255, 255, 255)] + palette
    return palette, data


def median_cut(colours, pixels, count):
    """Colour -> its box's mean colour, after cutting the colours into `count` boxes."""
    weight = {}
    for p in pixels:
        weight[p] = weight.get(p, 0) + 1
    boxes = [sorted(colours)]
    while len(boxes) < count:
        spans = []
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            ranges = [max(c[ch] for c in box) - min(c[ch] for c in box) for ch in range(3)]
            spans.append((max(ranges), -i, i, ranges.index(max(ranges))))
        if not spans:
            break
        _, _, i, ch = max(spans)
        box = sorted(boxes[i], key=lambda c: (c[ch], c))
        total, acc, cut = sum(weight[c] for c in box), 0, 1
        for k, c in enumerate(box[:-1]):
            acc += weight[c]
            if acc * 2 >= total:
                cut = k + 1
                break
        boxes[i:i + 1] = [box[:cut], box[cut:]]
    mapping = {}
    for box in boxes:
        total = sum(weight[c] for c in box)
        mean = tuple(int(sum(c[ch] * weight[c] for c in box) / total + 0.5) for ch in range(3))
        for c in box:
            mapping[c] = mean
    return mapping


def lzw(data, min_size):
    """GIF's variable-length LZW codes of the indices, packed into bytes."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table, next_code = {}, end + 1
    emit(clear)
    prefix = data[0]
    for k in data[1:]:
        key = (prefix, k)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix)
        table[key] = next_code
        next_code += 1
        # The reader widens its codes one entry later than the writer adds them.
        if next_code > (1 << size) and size < 12:
            size += 1
        if next_code == 4096:
            emit(clear)
            table, next_code, size = {}, end + 1, min_size + 1
        prefix = k
    emit(prefix)
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(canvas, opaque):
    palette, data = indexed(canvas, opaque)
    bits = max(1, (len(palette) - 1).bit_length())
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))
    head = b"GIF89a" + struct.pack("<HHBBB", canvas.width, canvas.height, 0x80 | (bits - 1), 0, 0)
    head += b"".join(bytes(c) for c in palette)
    if not opaque:
        head += b"\x21\xF9\x04\x01\x00\x00\x00\x00"  # graphic control: colour 0 is transparent
    image = b"," + struct.pack("<HHHHB", 0, 0, canvas.width, canvas.height, 0)
    min_size = max(2, bits)
    codes = lzw(data, min_size)
    blocks = b"".join(bytes([len(codes[i:i + 255])]) + codes[i:i + 255] for i in range(0, len(codes), 255))
    return head + image + bytes([min_size]) + blocks + b"\x00;"


def png(canvas, scale=1):
    """An RGBA PNG of the canvas (each pixel `scale` times as large)."""
    raw = bytearray()
    for row in canvas.px:
        line = bytearray()
        for r, g, b, a in row:
            px = bytes([to_bytes(r / a), to_bytes(g / a), to_bytes(b / a), to_bytes(a)]) if a > 0 else bytes(4)
            line += px * scale
        for _ in range(scale):
            raw += b"\x00" + line

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", canvas.width * scale, canvas.height * scale, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An ICO file of PNG images [(size, png bytes)]."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body

# ---- the files -------------------------------------------------------------------------------


def outputs():
    """Path -> bytes of every file this module writes."""
    files = {}
    for name, sources in sorted(IMAGES.items()):
        files[os.path.join(HTML, "images", name)] = gif(render(sources), name in OPAQUE)
    files[FAVICON] = ico([(s, png(render([FAVICON_SOURCE], (s, s)))) for s in FAVICON_SIZES])
    return files


def main(argv):
    if len(argv) > 2 and argv[1] == "--preview":
        os.makedirs(argv[2], exist_ok=True)
        for name, sources in sorted(IMAGES.items()):
            canvas = render(sources)
            scale = max(1, 160 // max(canvas.width, canvas.height))
            with open(os.path.join(argv[2], name.replace(".gif", ".png")), "wb") as f:
                f.write(png(canvas, scale))
        return 0
    files = outputs()
    if len(argv) > 1 and argv[1] == "--check":
        stale = [os.path.join(HTML, "images", name) for name in sorted(os.listdir(os.path.join(HTML, "images")))
                 if name.endswith(".gif") and name not in IMAGES]
        for path, data in files.items():
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(path)
            except OSError:
                stale.append(path)
        for path in stale:
            print("not current: %s (run python3 arraytool/html/tools/icons.py; remove an image no source draws)"
                  % os.path.relpath(path, ROOT))
        return 1 if stale else 0
    write_files(files)
    return 0


def write_files(files=None):
    for path, data in (files or outputs()).items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
