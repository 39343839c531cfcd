// The icon "ICON_1": an address card, 64 x 64 pixels in 16 colours.
// Drawn by tools/make_icon.py.
#include <cstring>

#include "platform/resource.h"

namespace {

const char* const icon1[] = {
    "64 64 16 1",
    "  c None",
    ". c #000000",
    "r c #800000",
    "g c #008000",
    "o c #808000",
    "b c #000080",
    "m c #800080",
    "c c #008080",
    "s c #C0C0C0",
    "d c #808080",
    "R c #FF0000",
    "G c #00FF00",
    "Y c #FFFF00",
    "B c #0000FF",
    "M c #FF00FF",
    "w c #FFFFFF",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "       .................                                        ",
    "       .bbbbbbbbbbbbbbb.                                        ",
    "       .bbbbbbbbbbbbbbb.                                        ",
    "       .bbbbbbbbbbbbbbb.                                        ",
    "       .bbbbbbbbbbbbbbb.                                        ",
    "   .....bbbbbbbbbbbbbbb....................................     ",
    "   .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.     ",
    "   .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.     ",
    "   .bbbbbbYYYYYYYYYYYYYYYYYYYYYbbbbbbbbbbbbbbbbbbbbbbbbbbb.ddd  ",
    "   .bbbbbbYYYYYYYYYYYYYYYYYYYYYbbbbbbbbbbbbbbbbbbbbbbbbbbb.ddd  ",
    "   .bbbbbbYYYYYYYYYYYYYYYYYYYYYbbbbbbbbbbbbbbbbbbbbbbbbbbb.ddd  ",
    "   .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.ddd  ",
    "   .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.ddd  ",
    "   .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwwwwowwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwooooooowwwwwwwww...........................w.ddd  ",
    "   .wwwwwwwwwooooooooowwwwwwww...........................w.ddd  ",
    "   .wwwwwwwwwooooooooowwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwooooooooowwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwooooooooooowwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwooooooooowwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwooooooooowwwwwwwwdddddddddddddddddddddddwwwww.ddd  ",
    "   .wwwwwwwwwooooooooowwwwwwwwdddddddddddddddddddddddwwwww.ddd  ",
    "   .wwwwwwwwwwooooooowwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwwwwowwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwcccccccccwwwwwwwwdddddddddddddddddddddddddwww.ddd  ",
    "   .wwwwwwwwcccccccccccwwwwwwwdddddddddddddddddddddddddwww.ddd  ",
    "   .wwwwwwwcccccccccccccwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwcccccccccccccccwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwcccccccccccccccccwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwcccccccccccccccccwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwcccccccccccccccccwwwwrrrrrrrrrrrrrrrrrwwwwwwwwwww.ddd  ",
    "   .wwwwwcccccccccccccccccwwwwrrrrrrrrrrrrrrrrrwwwwwwwwwww.ddd  ",
    "   .wwwwwcccccccccccccccccwwwwwwwwwwwwwwwwwwwwwwRRRRRRRwww.ddd  ",
    "   .wwwwwcccccccccccccccccwwwwwwwwwwwwwwwwwwwwwwRRRRRRRwww.ddd  ",
    "   .wwww...................wwwwwwwwwwwwwwwwwwwwwRRRRRRRwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwRRRRRRRwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwRRRRRRRwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwRRRRRRRwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.ddd  ",
    "   ........................................................ddd  ",
    "      dddddddddddddddddddddddddddddddddddddddddddddddddddddddd  ",
    "      dddddddddddddddddddddddddddddddddddddddddddddddddddddddd  ",
    "      dddddddddddddddddddddddddddddddddddddddddddddddddddddddd  ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
};

constexpr IconTemplate icons[] = {{"ICON_1", icon1}};

}  // namespace

const IconTemplate* findIconTemplate(const char* name) {
    for (const IconTemplate& i : icons)
        if (std::strcmp(i.name, name) == 0) return &i;
    return nullptr;
}
