// Saves that survive a kill: the program saves addresses through its dialog
// in a loop and is killed (SIGKILL) at random moments.  After every kill each
// save it reported before is in the file, and the file holds whole records
// only: the one save under way may have landed or not, nothing else.
//
// KARTOLIN_CRASH_KILLS sets the number of kills (200 by default).
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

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

std::string field(const char* bytes, std::size_t width) { return std::string(bytes, ::strnlen(bytes, width)); }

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
    std::map<int, Save> reported;  // record number -> its last reported save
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
            if (!(words >> what >> s.record >> s.name >> s.ort)) continue;  // "ready", or cut by the kill
            if (what == "saving") underWay = s;
            if (what == "saved") {
                reported[s.record] = s;
                underWay.reset();
            }
        }

        const auto bytes = fixtures::readBytes(file);
        ASSERT_EQ(bytes.size() % sizeof(AddressRecord), 0u) << "a record was cut";
        const auto records = fixtures::readAddressFile(file);
        const int count = static_cast<int>(records.size());
        const int last = reported.empty() ? 0 : reported.rbegin()->first;
        for (const auto& [number, s] : reported) {
            ASSERT_LE(number, count) << "a reported save is missing";
            const AddressRecord& r = records[number - 1];
            const std::string name = field(r.name, sizeof r.name), ort = field(r.ort, sizeof r.ort);
            const bool landedLater = underWay && underWay->record == number && ort == underWay->ort;
            ASSERT_EQ(name, s.name) << "record " << number;
            if (!landedLater) {
                ASSERT_EQ(ort, s.ort) << "record " << number;
            }
        }
        // A change under way that landed is what later runs must keep.
        if (underWay && underWay->record != 0 && underWay->record <= count) {
            const AddressRecord& r = records[underWay->record - 1];
            if (field(r.ort, sizeof r.ort) == underWay->ort) reported[underWay->record] = *underWay;
        }
        // Behind the reported records only the new record under way may stand.
        ASSERT_LE(count, last + 1);
        if (count == last + 1) {
            ASSERT_TRUE(underWay && underWay->record == 0) << "a record nobody saved";
            const AddressRecord& r = records[count - 1];
            EXPECT_EQ(field(r.name, sizeof r.name), underWay->name);
            EXPECT_EQ(field(r.ort, sizeof r.ort), underWay->ort);
            reported[count] = *underWay;  // it is there now; later runs must keep it
            reported[count].record = count;
        }
    }
    EXPECT_GT(reported.size(), 0u);
}

}  // namespace
