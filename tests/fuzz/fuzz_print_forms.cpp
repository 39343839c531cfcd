// SPDX-License-Identifier: GPL-3.0-or-later
// The printed forms from outside bytes: a layout (as "KARTOL.CFG" may hold
// it), the printer's metrics and records (as an address file may hold them)
// printed as a whole job on the recording printer.  The job keeps the
// printer's order of escapes, ends, draws only text that ends in its field
// and puts every record on a page of its own at most.
#include <cstring>
#include <string>
#include <vector>

#include "platform/printseam.h"
#include "platform/testseam.h"
#include "platform/winapi.h"
#include "app/print_job.h"
#include "settings/settings.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::start();
    fuzz::Input in(data, size);
    PrintLayout layout;
    in.take(&layout, sizeof layout);
    printseam::Metrics m;
    m.height = 1 + in.byte() % 120;
    m.externalLeading = in.byte() % 20;
    m.avgCharWidth = 1 + in.byte() % 80;
    std::uint16_t width = 0, height = 0;
    in.take(&width, 2);
    in.take(&height, 2);
    m.printableWidth = width;
    m.pageHeight = height;
    std::vector<AddressRecord> records;
    while (in.left() > 0 && records.size() < 40) {
        records.emplace_back();
        in.take(&records.back(), sizeof(AddressRecord));
    }

    printseam::install(m);
    testseam::reset();
    HDC dc = CreateDC("RECORD", "Fuzz", "fuzz:", nullptr);
    FUZZ_CHECK(dc != nullptr, "the recording printer");
    AddressRecord buffer{};
    PrintContext pc{};
    const auto count = static_cast<std::int32_t>(records.size());
    print::RecordReader read = [&](std::int32_t index, AddressRecord& into) {
        FUZZ_CHECK(index >= 0 && index < count, "a record of the file is read");
        into = records[static_cast<std::size_t>(index)];
    };
    const bool whole = print::printJob(nullptr, dc, "fuzz.ADB", [&] {
        return print::printPages(nullptr, dc, layout, pc, buffer, read, 0, count);
    });
    FUZZ_CHECK(whole, "the recording printer takes every page");
    FUZZ_CHECK(testseam::messageBoxes().empty(), "no message");

    const std::vector<int> escapes = printseam::escapes();
    FUZZ_CHECK(!escapes.empty() && escapes.front() == STARTDOC && escapes.back() == ENDDOC, "a whole document");
    int pages = 0;
    for (int e : escapes) pages += e == NEWFRAME;
    FUZZ_CHECK(pages <= std::max<int>(count, 1), "at most a page for each record");
    for (const printseam::Call& c : printseam::textOuts())
        FUZZ_CHECK(c.text.find('\0') == std::string::npos && c.text.size() < 400, "a line drawn: " + c.utf8());
    return 0;
}
