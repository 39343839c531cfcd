#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws Kartolin's icon: an index card with a tab, a blue title band, a
portrait and four address lines.

Writes
  data/icons/de.kartolin.kartolin.svg          the scalable picture
  data/icons/NxN/de.kartolin.kartolin.png      N = 16, 24, 32, 48, 64, 128, 256
  resources/icon.cpp                           the same PNGs as ICON_1

Every size is drawn on its own pixel grid: 16, 24 and 32 pixels have
layouts of their own (fewer, larger parts, every edge on a pixel boundary),
the larger sizes scale the 64-unit master and snap each edge to the grid.
Needs rsvg-convert (Debian: librsvg2-bin).  Run it again after changing the
picture and commit what it writes.
"""
import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
ICON_NAME = 'de.kartolin.kartolin'
SIZES = [16, 24, 32, 48, 64, 128, 256]

INK = '#2e3436'       # card border, name line
GREY = '#555753'      # address lines
PAPER = '#fbfbf4'
BAND = '#3465a4'
TAB = '#204a87'
LABEL = '#fce94f'
PHOTO = '#d3dce8'
FACE = '#c17d11'
COAT = '#4e6f9a'
SHADOW = '#000000'


class Picture:
    def __init__(self, size, view):
        self.size, self.view, self.parts, self.clips = size, view, [], []

    def rect(self, x, y, w, h, fill, r=0, clip=None, opacity=None):
        a = f' rx="{r:g}"' if r else ''
        if clip:
            a += f' clip-path="url(#{clip})"'
        if opacity is not None:
            a += f' fill-opacity="{opacity:g}"'
        self.parts.append(f'<rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}"{a} fill="{fill}"/>')

    def ellipse(self, cx, cy, rx, ry, fill, clip=None):
        a = f' clip-path="url(#{clip})"' if clip else ''
        self.parts.append(f'<ellipse cx="{cx:g}" cy="{cy:g}" rx="{rx:g}" ry="{ry:g}"{a} fill="{fill}"/>')

    def clip(self, name, x, y, w, h, r=0):
        a = f' rx="{r:g}"' if r else ''
        self.clips.append(f'<clipPath id="{name}"><rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}"{a}/></clipPath>')

    def svg(self, scalable=False):
        dim = '' if scalable else f' width="{self.size}" height="{self.size}"'
        head = (f'<svg xmlns="http://www.w3.org/2000/svg" version="1.1"{dim} '
                f'viewBox="0 0 {self.view} {self.view}">\n')
        title = '<title>Kartolin</title>\n'
        defs = '<defs>' + ''.join(self.clips) + '</defs>\n' if self.clips else ''
        return head + title + defs + '\n'.join(self.parts) + '\n</svg>\n'


def card_16():
    p = Picture(16, 16)
    p.rect(2, 1, 6, 3, TAB)                 # the tab above the card
    p.rect(0, 3, 16, 12, INK)               # border
    p.rect(1, 4, 14, 10, PAPER)
    p.rect(1, 4, 14, 2, BAND)
    p.rect(2, 7, 4, 6, PHOTO)               # portrait: head and shoulders
    p.rect(3, 8, 2, 2, FACE)
    p.rect(2, 11, 4, 2, COAT)
    p.rect(7, 7, 7, 1, INK)                 # name
    p.rect(7, 9, 6, 1, GREY)                # street
    p.rect(7, 11, 7, 1, GREY)               # town
    return p


def card_24():
    p = Picture(24, 24)
    p.rect(3, 1, 8, 4, TAB)
    p.rect(1, 4, 22, 17, INK)
    p.rect(2, 5, 20, 15, PAPER)
    p.rect(2, 5, 20, 3, BAND)
    p.rect(4, 6, 6, 1, LABEL)
    p.rect(4, 10, 6, 8, PHOTO)
    p.clip('photo', 4, 10, 6, 8)
    p.ellipse(7, 12.5, 1.6, 1.6, FACE)
    p.ellipse(7, 18, 3, 3, COAT, clip='photo')
    p.rect(12, 10, 9, 2, INK)
    p.rect(12, 13, 8, 1, GREY)
    p.rect(12, 15, 9, 1, GREY)
    p.rect(12, 17, 6, 1, GREY)
    return p


def card_32():
    p = Picture(32, 32)
    p.rect(2, 7, 29, 22, SHADOW, r=1.5, opacity=0.25)
    p.rect(4, 2, 10, 6, TAB, r=1)
    p.rect(1, 6, 29, 22, INK, r=1.5)
    p.rect(2, 7, 27, 20, PAPER, r=0.5)
    p.clip('card', 2, 7, 27, 20, r=0.5)
    p.rect(2, 7, 27, 4, BAND, clip='card')
    p.rect(4, 8, 10, 2, LABEL)
    p.rect(4, 13, 8, 11, PHOTO)
    p.clip('photo', 4, 13, 8, 11)
    p.ellipse(8, 16.5, 2.2, 2.2, FACE)
    p.ellipse(8, 24, 4, 4.2, COAT, clip='photo')
    p.rect(14, 13, 13, 2, INK)
    p.rect(14, 17, 11, 1, GREY)
    p.rect(14, 20, 12, 1, GREY)
    p.rect(14, 23, 8, 1, GREY)
    return p


def card_master(size, snap):
    """The 64-unit design.  With snap, every edge lands on a pixel of a
    size x size grid (the viewBox is then in pixels)."""
    k = size / 64 if snap else 1
    view = size if snap else 64

    def s(v):
        return round(v * k) if snap else v

    def box(x, y, w, h):
        x0, y0, x1, y1 = s(x), s(y), s(x + w), s(y + h)
        return x0, y0, x1 - x0, y1 - y0

    line = max(1, round(size / 40)) if snap else 1.5   # border width
    p = Picture(size, view)
    r = s(4)
    x, y, w, h = box(5, 14, 57, 45)
    p.rect(x, y, w, h, SHADOW, r=r, opacity=0.22)
    x, y, w, h = box(8, 4, 20, 14)
    p.rect(x, y, w, h, TAB, r=s(2.5))
    cx, cy, cw, ch = box(2, 10, 58, 46)
    p.rect(cx, cy, cw, ch, INK, r=r)
    ix, iy, iw, ih = cx + line, cy + line, cw - 2 * line, ch - 2 * line
    ir = max(0, r - line)
    p.rect(ix, iy, iw, ih, PAPER, r=ir)
    p.clip('card', ix, iy, iw, ih, r=ir)
    bx, by, bw, bh = box(2, 10, 58, 10)
    p.rect(ix, iy, iw, by + bh - iy, BAND, clip='card')
    p.rect(*box(7, 13, 20, 3), LABEL)
    fx, fy, fw, fh = box(7, 24, 17, 25)
    p.rect(fx, fy, fw, fh, INK)
    fx, fy, fw, fh = fx + line, fy + line, fw - 2 * line, fh - 2 * line
    p.rect(fx, fy, fw, fh, PHOTO)
    p.clip('photo', fx, fy, fw, fh)
    p.ellipse(s(15.5), s(32), s(5) if snap else 5, s(5) if snap else 5, FACE)
    p.ellipse(s(15.5), s(49), s(9.5), s(9), COAT, clip='photo')
    p.rect(*box(28, 25, 27, 4), INK)
    p.rect(*box(28, 32, 22, 3), GREY)
    p.rect(*box(28, 38, 25, 3), GREY)
    p.rect(*box(28, 44, 16, 3), GREY)
    return p


def picture(size):
    return {16: card_16, 24: card_24, 32: card_32}.get(size, lambda: card_master(size, True))()


def render(svg):
    try:
        return subprocess.run(['rsvg-convert', '--format=png'], input=svg.encode(),
                              capture_output=True, check=True).stdout
    except FileNotFoundError:
        sys.exit('make_icon.py: rsvg-convert is missing (Debian: librsvg2-bin)')


def write(path, data, mode='wb'):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


def main():
    icons = os.path.join(ROOT, 'data', 'icons')
    write(os.path.join(icons, ICON_NAME + '.svg'), card_master(256, False).svg(scalable=True), 'w')
    pngs = []
    for size in SIZES:
        png = render(picture(size).svg())
        if png[16:24] != size.to_bytes(4, 'big') * 2:
            sys.exit(f'make_icon.py: the {size} pixel picture came out in another size')
        write(os.path.join(icons, f'{size}x{size}', ICON_NAME + '.png'), png)
        pngs.append((size, png))

    out = ['// The icon "ICON_1": the address card of data/icons/ as PNG pictures,',
           '// one for each size.  Written by tools/make_icon.py; do not edit.',
           '#include <cstring>', '', '#include "platform/resource.h"', '', 'namespace {', '']
    for size, png in pngs:
        out.append(f'const unsigned char png{size}[] = {{')
        for i in range(0, len(png), 16):
            out.append('    ' + ', '.join(f'0x{b:02x}' for b in png[i:i + 16]) + ',')
        out.append('};')
        out.append('')
    out.append('constexpr IconImage icon1Images[] = {')
    out += [f'    {{{size}, png{size}}},' for size, _ in pngs]
    out.append('};')
    out.append('')
    out.append('constexpr IconTemplate icons[] = {{"ICON_1", icon1Images}};')
    out += ['', '}  // namespace', '',
            'const IconTemplate* findIconTemplate(const char* name) {',
            '    for (const IconTemplate& i : icons)',
            '        if (std::strcmp(i.name, name) == 0) return &i;',
            '    return nullptr;',
            '}']
    write(os.path.join(ROOT, 'resources', 'icon.cpp'), '\n'.join(out) + '\n', 'w')


if __name__ == '__main__':
    main()
