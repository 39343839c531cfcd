// SPDX-License-Identifier: GPL-3.0-or-later
// The printer entry of "win.ini" from outside: the device context is asked
// for with the entry's device name, driver and port exactly as its first two
// commas split it, the status texts hold their beginnings and end inside
// their fields, and an entry too long for its text names no printer.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/printseam.h"
#include "platform/winapi.h"
#include "app/print_job.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::start();
    printseam::install();
    const fs::path ini = fs::path(fuzz::workDir()) / "kartolin" / "win.ini";
    fs::create_directories(ini.parent_path());
    std::ofstream(ini, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    // The entry as the profile gives it, and one character more.
    char value[82];
    const int n = GetProfileString("WINDOWS", "DEVICE", "", value, sizeof value);
    const std::string entry(value, static_cast<std::size_t>(n));
    std::memset(printerName, 'Q', sizeof printerName);
    std::memset(printerPort, 'Q', sizeof printerPort);
    HDC dc = readDefaultPrinter();
    if (dc) DeleteDC(dc);

    FUZZ_CHECK(printseam::creations().size() == 1, "one device context asked for");
    const printseam::CreateCall& made = printseam::creations()[0];
    FUZZ_CHECK(made.made == (dc != nullptr), "the answer is passed on");
    FUZZ_CHECK(::memchr(printerName, 0, sizeof printerName), "the name ends in its field");
    FUZZ_CHECK(::memchr(printerPort, 0, sizeof printerPort), "the port ends in its field");
    const std::string shownName = printerName, shownPort = printerPort;
    if (entry.size() > 79) {
        FUZZ_CHECK(made.device.empty() && made.driver.empty() && made.port.empty(), "a cut entry names nothing");
        return 0;
    }
    std::string device = entry, driver, port;
    if (std::size_t first = entry.find(','); first != std::string::npos) {
        device = entry.substr(0, first);
        driver = entry.substr(first + 1);
        if (std::size_t second = driver.find(','); second != std::string::npos) {
            port = driver.substr(second + 1);
            driver.resize(second);
        }
    }
    // A NUL in the entry ends each part there, as it ends the text.
    for (std::string* s : {&device, &driver, &port}) s->resize(::strnlen(s->c_str(), s->size()));
    FUZZ_CHECK(made.device == device, "the device name");
    FUZZ_CHECK(made.driver == driver, "the driver");
    FUZZ_CHECK(made.port == port, "the port");
    FUZZ_CHECK(shownName == device.substr(0, 31), "the name shown");
    FUZZ_CHECK(shownPort == port.substr(0, 11), "the port shown");
    return 0;
}
