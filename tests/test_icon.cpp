// SPDX-License-Identifier: GPL-3.0-or-later
// The window icon ICON_1 carries the installed pictures: every size the
// desktop gets, byte for byte, each a PNG of its own pixel size.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/resource.h"
#include "tests/support/fixtures.h"

namespace {

unsigned bigEndian(const unsigned char* p) {
    return (unsigned{p[0]} << 24) | (unsigned{p[1]} << 16) | (unsigned{p[2]} << 8) | p[3];
}

TEST(Icon, WindowIconIsTheInstalledPictureAtEverySize) {
    const IconTemplate* icon = findIconTemplate("ICON_1");
    ASSERT_NE(icon, nullptr);
    std::set<int> sizes;
    for (const IconImage& image : icon->images) {
        SCOPED_TRACE(image.size);
        sizes.insert(image.size);
        const std::string size = std::to_string(image.size);
        const auto installed = fixtures::readBytes(std::string(KARTOLIN_SOURCE_DIR) + "/data/icons/" + size +
                                                   "x" + size + "/de.kartolin.kartolin.png");
        EXPECT_EQ(std::vector<unsigned char>(image.png.begin(), image.png.end()), installed);
        ASSERT_GE(image.png.size(), 24u);
        const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(signature, signature + 8, image.png.begin()));
        EXPECT_EQ(bigEndian(&image.png[16]), static_cast<unsigned>(image.size));  // width
        EXPECT_EQ(bigEndian(&image.png[20]), static_cast<unsigned>(image.size));  // height
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
