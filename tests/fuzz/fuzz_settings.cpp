// SPDX-License-Identifier: GPL-3.0-or-later
// "KARTOL.CFG" from outside: read as the file's first 36 bytes over the
// starting values, written back unchanged, and shown in the layout and
// options dialogs, whose OK leaves every switch 0 or 1 and every margin a
// text that ends inside its field.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/owl.h"
#include "platform/testseam.h"
#include "settings/settings.h"
#include "app/settings_dialogs.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::start();
    const fs::path dir = fs::path(fuzz::workDir()) / "settings";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / CONFIG_FILE_NAME, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));

    // What the file must give: its bytes over the starting values.
    unsigned char expected[36];
    PrintLayout start;
    ProcessingOptions startOptions;
    setDefaultLayout(start);
    setDefaultOptions(startOptions);
    std::memcpy(expected, &start, 32);
    std::memcpy(expected + 32, &startOptions, 4);
    if (size > 0) std::memcpy(expected, data, std::min<std::size_t>(size, 36));

    PrintLayout layout;
    ProcessingOptions options;
    std::memset(&layout, 0xEE, sizeof layout);
    std::memset(&options, 0xEE, sizeof options);
    FUZZ_CHECK(readConfigFile(dir.string(), layout, options), "a plain file is read");
    FUZZ_CHECK(std::memcmp(&layout, expected, 32) == 0, "the layout");
    FUZZ_CHECK(std::memcmp(&options, expected + 32, 4) == 0, "the options");

    // Written back, it reads the same.
    fs::remove(dir / CONFIG_FILE_NAME);
    FUZZ_CHECK(writeConfigFile(dir.string(), layout, options), "written");
    std::ifstream back(dir / CONFIG_FILE_NAME, std::ios::binary);
    unsigned char written[37] = {};
    back.read(reinterpret_cast<char*>(written), sizeof written);
    FUZZ_CHECK(back.gcount() == 36 && std::memcmp(written, expected, 36) == 0, "the file written");

    // The dialogs show it and store what they show.
    testseam::reset();
    testseam::onDialog(304, [](TDialog& d) { testseam::click(d, IDOK); });
    GetApplicationObject()->ExecDialog(new TLayoutDialog(nullptr, layout));
    testseam::onDialog(305, [](TDialog& d) { testseam::click(d, IDOK); });
    GetApplicationObject()->ExecDialog(new TOptionsDialog(nullptr, options));
    FUZZ_CHECK(testseam::unusedScripts().empty(), "both dialogs ran");
    const std::uint16_t* word = reinterpret_cast<const std::uint16_t*>(&layout);
    for (int i = 0; i < 12; ++i) FUZZ_CHECK(word[i] <= 1, "layout switch " + std::to_string(i));
    FUZZ_CHECK(::memchr(layout.leftMargin, 0, 4) && ::memchr(layout.rightMargin, 0, 4), "the margins end");
    FUZZ_CHECK(options.includeDeleted <= 1 && options.saveConfig <= 1, "the options");
    return 0;
}
