#!/usr/bin/env python3
"""Draws Kartolin's icon ICON_1 (64 x 64, 16 colours) and writes it as XPM
rows into resources/icon.cpp.  Run it again after changing the picture."""
import os

W = H = 64
palette = {  # the 16 colours of the classic VGA palette
    ' ': 'None', '.': '#000000', 'r': '#800000', 'g': '#008000', 'o': '#808000',
    'b': '#000080', 'm': '#800080', 'c': '#008080', 's': '#C0C0C0', 'd': '#808080',
    'R': '#FF0000', 'G': '#00FF00', 'Y': '#FFFF00', 'B': '#0000FF', 'M': '#FF00FF',
    'w': '#FFFFFF',
}
px = [[' '] * W for _ in range(H)]

def rect(x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            px[y][x] = c

# shadow, card, border
rect(6, 12, 61, 55, 'd')
rect(3, 9, 58, 52, 'w')
for x in range(3, 59):
    px[9][x] = px[52][x] = '.'
for y in range(9, 53):
    px[y][3] = px[y][58] = '.'
# index tab and title band
rect(4, 10, 57, 17, 'b')
rect(8, 5, 22, 9, 'b')
for x in range(8, 23):
    px[4][x] = '.'
for y in range(4, 10):
    px[y][7] = px[y][23] = '.'
rect(10, 12, 30, 14, 'Y')
# portrait: head and shoulders
for y in range(22, 47):
    for x in range(8, 27):
        dx, dy = x - 17, y - 28
        if dx * dx + dy * dy <= 25:
            px[y][x] = 'o'
        elif y >= 36 and abs(x - 17) <= 8 - max(0, 40 - y):
            px[y][x] = 'c'
rect(8, 46, 26, 46, '.')
# address lines
for i, (y, length, c) in enumerate([(24, 26, '.'), (30, 22, 'd'), (36, 24, 'd'), (42, 16, 'r')]):
    rect(30, y, 30 + length, y + 1, c)
# a red corner stamp
rect(48, 44, 54, 49, 'R')

rows = ['"%d %d %d 1",' % (W, H, len(palette))]
rows += ['"%s c %s",' % (k, v) for k, v in palette.items()]
rows += ['"%s",' % ''.join(r) for r in px]
out = os.path.join(os.path.dirname(__file__), '..', 'resources', 'icon.cpp')
with open(out, 'w') as f:
    f.write('// The icon "ICON_1": an address card, 64 x 64 pixels in 16 colours.\n')
    f.write('// Drawn by tools/make_icon.py.\n')
    f.write('#include <cstring>\n\n#include "platform/resource.h"\n\nnamespace {\n\n')
    f.write('const char* const icon1[] = {\n')
    for r in rows:
        f.write('    ' + r + '\n')
    f.write('};\n\nconstexpr IconTemplate icons[] = {{"ICON_1", icon1}};\n\n}  // namespace\n\n')
    f.write('const IconTemplate* findIconTemplate(const char* name) {\n')
    f.write('    for (const IconTemplate& i : icons)\n')
    f.write('        if (std::strcmp(i.name, name) == 0) return &i;\n')
    f.write('    return nullptr;\n}\n')
