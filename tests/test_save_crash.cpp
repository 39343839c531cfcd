// SPDX-License-Identifier: GPL-3.0-or-later
// Saves that survive a kill: the program saves addresses through its dialog
// in a loop and is killed (SIGKILL) at random moments.  After every kill each
// save it reported before is in the file, and the file holds whole records
// only: the one save under way may have landed or not, nothing else.  The
// file is looked at as the next program opens it: a save cut between two
// pages of the file is taken back by its journal then.
//
// KARTOLIN_CRASH_KILLS sets the number of kills (200 by default).
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "store/address_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using fixtures::Process;
using fixtures::readText;

namespace {

struct Save {
    int record = 0;  // 0: a new record, appended
    std::string name, ort;
};

// The record the dialog writes for a save: "Neu" cleared the buffer, the
// name and the town were typed (a changed town has the length of the old).
std::vector<unsigned char> recordOf(const Save& s) {
    return fixtures::recordBytes(fixtures::makeRecord({"", s.name, "", "", "", "", s.ort, "", "", 0}));
}

bool sameBytes(const std::vector<unsigned char>& file, std::size_t at, const std::vector<unsigned char>& want,
               std::size_t from, std::size_t length) {
    return std::equal(want.begin() + from, want.begin() + from + length, file.begin() + at + from);
}

class SaveCrashTest : public fixtures::TempDirTest {};

TEST_F(SaveCrashTest, EverySaveReportedBeforeAKillIsInTheFile) {
    const char* wanted = std::getenv("KARTOLIN_CRASH_KILLS");
    const int kills = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 200;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, 15000);  // microseconds into the loop

    const fs::path file = dir / "adr.ADB";
    fixtures::writeBytes(file, {});
    std::vector<unsigned char> expected;  // the file with every reported save
    int landed = 0, lost = 0, torn = 0;   // what became of the save under way
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        Process child({KARTOLIN_TEST_BINARY_DIR "/child_save_loop", file.string()},
                      {.env = {"QT_QPA_PLATFORM=offscreen"}, .pipeStdout = true, .stderrFile = dir / "child.err"});
        ASSERT_TRUE(child.started());
        ASSERT_NE(child.readOutput(std::chrono::seconds(20), "ready\n").find("ready\n"), std::string::npos)
            << "the program did not start: " << readText(dir / "child.err");
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child.pid(), SIGKILL);
        ASSERT_TRUE(child.waitFor(std::chrono::seconds(10)));
        ASSERT_TRUE(WIFSIGNALED(child.status()) && WTERMSIG(child.status()) == SIGKILL)
            << "the loop ended by itself: status " << child.status() << "\n" << readText(dir / "child.err");
        std::istringstream said(child.readOutput(std::chrono::seconds(5)));

        // What it reported, and the one save that was under way.
        std::optional<Save> underWay;
        for (std::string line; std::getline(said, line);) {
            std::istringstream words(line);
            std::string what;
            Save s;
            if (!(words >> what >> s.record >> s.name >> s.ort)) continue;  // "ready"
            if (what == "saving") underWay = s;
            if (what != "saved") continue;
            underWay.reset();
            const std::size_t at = static_cast<std::size_t>(s.record - 1) * sizeof(AddressRecord);
            ASSERT_GE(s.record, 1);
            ASSERT_LE(at, expected.size()) << "reported as record " << s.record;
            const auto bytes = recordOf(s);
            if (at == expected.size())
                expected.insert(expected.end(), bytes.begin(), bytes.end());
            else
                std::copy(bytes.begin(), bytes.end(), expected.begin() + at);
        }

        // The file holds every reported save; the save under way has landed
        // whole or not at all (killed inside its write where the record
        // crosses a page of the file, the kernel ends the write between two
        // pages, and the journal takes the part written back).
        {
            store::AddressFile next;
            ASSERT_EQ(next.open(file.string()), 0);
        }
        const auto onDisk = fixtures::readBytes(file);
        if (!underWay) {
            ASSERT_TRUE(onDisk == expected) << "the file is not what was reported saved";
            continue;
        }
        const auto next = recordOf(*underWay);
        constexpr std::size_t size = sizeof(AddressRecord);
        if (underWay->record == 0) {
            ASSERT_GE(onDisk.size(), expected.size()) << "a reported save is missing";
            ASSERT_LE(onDisk.size(), expected.size() + size) << "more than the save under way";
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), onDisk.begin()))
                << "the file is not what was reported saved";
            const std::size_t part = onDisk.size() - expected.size();
            ASSERT_TRUE(sameBytes(onDisk, expected.size(), next, 0, part)) << "a record nobody saved";
            if (part == size) {
                ++landed;
                expected = onDisk;
            } else if (part == 0) {
                ++lost;
            } else {
                // The rest of a cut record is gone; the next runs start from whole records.
                ++torn;
                std::filesystem::resize_file(file, expected.size());
            }
        } else {
            const std::size_t at = static_cast<std::size_t>(underWay->record - 1) * size;
            ASSERT_EQ(onDisk.size(), expected.size()) << "the file changed its size";
            ASSERT_LE(at + size, expected.size());
            ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + at, onDisk.begin()) &&
                        std::equal(expected.begin() + at + size, expected.end(), onDisk.begin() + at + size))
                << "a record other than the one under way changed";
            std::size_t cut = 0;
            while (cut < size && onDisk[at + cut] == next[cut]) ++cut;
            std::vector<unsigned char> old(expected.begin() + at, expected.begin() + at + size);
            ASSERT_TRUE(sameBytes(onDisk, at, old, cut, size - cut)) << "record " << underWay->record << " is garbled";
            if (std::equal(old.begin(), old.end(), onDisk.begin() + at))
                ++lost;
            else if (cut == size)
                ++landed;
            else
                ++torn;
            expected = onDisk;
        }
    }
    EXPECT_GT(expected.size(), 0u);
    std::printf("%d kills; the save under way landed %d times, not at all %d times, in part %d times\n", kills,
                landed, lost, torn);
    EXPECT_EQ(torn, 0) << "a save cut short stayed in the file";
}

}  // namespace
