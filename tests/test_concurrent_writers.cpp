// SPDX-License-Identifier: GPL-3.0-or-later
// Several programs on one address file at once, as real processes: imports
// (`kartolin import`), the window saving through its dialog, purges.  Each
// scenario runs many trials; after each, every record a program reported as
// saved or appended is in the file exactly once, nothing a program reported
// as failed or interrupted is, nothing else is, and the file holds whole
// records only.
//
// KARTOLIN_LOCK_TRIALS sets the trials per scenario (4 by default; the long
// run outside the suite uses 50 or more).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/address_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using fixtures::Process;
using fixtures::readText;

namespace {

const std::string KARTOLIN = KARTOLIN_BINARY_DIR "/kartolin";
const std::string CHILDREN = KARTOLIN_TEST_BINARY_DIR;

int trials() {
    const char* wanted = std::getenv("KARTOLIN_LOCK_TRIALS");
    return wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 4;
}

enum class Kind {
    Import,             // kartolin import of `count` cards
    InterruptedImport,  // the same, sent SIGINT at a random moment
    SaveLoop,           // the window saving new and changed cards until killed
    Purge,              // `count` purges, a few milliseconds apart
};

struct Actor {
    Kind kind;
    int file = 0;    // which of the trial's two files
    int count = 0;   // cards per import, or purges
    int repeat = 1;   // imports one after the other
    int pauseMs = 0;  // between imports or purges (purges: 0 is a few ms by chance)
};

struct Scenario {
    const char* name;
    std::vector<Actor> actors;
    int saveMs = 0;  // how long the save loops run at least
    int trials = 0;  // 0: trials()
    bool fresh = false;  // the first file does not exist yet
};

const Scenario scenarios[] = {
    {"ImportAndImport", {{Kind::Import, 0, 200, 8}, {Kind::Import, 0, 200, 8}}},
    {"ImportsIntoANewFile", {{Kind::Import, 0, 300}, {Kind::Import, 0, 300}, {Kind::Import, 0, 300}}, 0, 0, true},
    {"InterruptedImportAndImport", {{Kind::InterruptedImport, 0, 4000}, {Kind::Import, 0, 300, 4}}},
    {"TwoWindowsSaving", {{Kind::SaveLoop}, {Kind::SaveLoop}}, 400},
    {"WindowSaveAndImports", {{Kind::SaveLoop}, {Kind::Import, 0, 300, 4}, {Kind::Import, 0, 300, 4}}},
    {"PurgeAndWindowSave", {{Kind::SaveLoop}, {Kind::Purge, 0, 6, 1, 40}}},
    {"PurgeAndImport", {{Kind::Purge, 0, 4}, {Kind::Import, 0, 300, 4}, {Kind::Import, 0, 300, 4}}},
    {"PurgesOfTwoFilesInOneFolder", {{Kind::Purge, 0, 4}, {Kind::Purge, 1, 4}, {Kind::Import, 1, 300, 2}}},
    {"PurgesOfOneFile", {{Kind::Purge, 0, 4}, {Kind::Purge, 0, 4}, {Kind::Import, 0, 300, 2}}},
};

// Four writers and a purge every second for KARTOLIN_SOAK_SECONDS (4 by
// default; tools/soak.sh runs a minute): two windows saving, two imports
// one after the other.
std::vector<Scenario> soak() {
    const char* wanted = std::getenv("KARTOLIN_SOAK_SECONDS");
    const int seconds = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 4;
    const Actor imports{Kind::Import, 0, 300, seconds * 8, 100};
    return {{"Soak", {{Kind::SaveLoop}, {Kind::SaveLoop}, imports, imports, {Kind::Purge, 0, seconds, 1, 1000}}, 0, 1}};
}

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

// A file's cards by name: how often each is there, and its town.
struct Content {
    std::size_t size = 0;
    std::map<std::string, std::vector<std::string>> towns;  // name -> the town of each copy
    int deleted = 0;
};

// The file as the next program sees it: a save killed inside its write,
// where the record crosses a page of the file, is cut between the two pages
// by the kernel, and opening the file takes the part written back through
// its journal.
Content contentOf(const fs::path& file) {
    {
        store::AddressFile next;
        EXPECT_EQ(next.open(file.string()), 0) << file;
    }
    Content c;
    c.size = fs::file_size(file);
    for (const AddressRecord& r : fixtures::readAddressFile(file)) {
        c.towns[std::string(fieldText(r.name))].emplace_back(fieldText(r.ort));
        if (isDeleted(r)) ++c.deleted;
    }
    return c;
}

std::string vcards(const std::string& tag, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:x\r\nN:" + tag + "-" + std::to_string(i) +
                ";;;;\r\nADR:;;;Ort;;;\r\nEND:VCARD\r\n";
    return text;
}

// A record as one of the writers writes it: a name and a town of theirs.
bool looksWhole(const AddressRecord& r) {
    const std::string_view name = fieldText(r.name), town = fieldText(r.ort);
    const bool knownName = name.starts_with("F-") || name.starts_with("I") || name.starts_with("P");
    const bool knownTown = town == "Alt" || town == "Ort" || town.starts_with("Erst") || town.starts_with("Dann");
    return knownName && knownTown && name.find('-') != std::string_view::npos;
}

std::string importTag(std::size_t actor, int run) { return "I" + std::to_string(actor) + "r" + std::to_string(run); }

AddressRecord initialCard(int i, std::uint16_t mark) {
    fixtures::Fields f;
    f.name = "F-" + std::to_string(i);
    f.ort = "Alt";
    f.geloescht = mark;
    return fixtures::makeRecord(f);
}

class ConcurrentWriters : public fixtures::TempDirTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ConcurrentWriters, EveryAcknowledgedCardIsInTheFileOnce) {
    const Scenario& scenario = GetParam();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int n = scenario.trials > 0 ? scenario.trials : trials();
    int interrupted = 0, purges = 0, saves = 0;
    long imported = 0;
    std::string interruptedSaid;
    for (int trial = 0; trial < n; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const fs::path files[2] = {dir / ("t" + std::to_string(trial) + "a.ADB"),
                                   dir / ("t" + std::to_string(trial) + "b.ADB")};
        for (const fs::path& f : files) fixtures::writeAddressFile(f, fixtures::mixedRecords(400, initialCard, nullptr));
        if (scenario.fresh) fs::remove(files[0]);

        // A reader beside the writers, as the window's list and the
        // commands read: it sees whole records only, never one half written.
        std::atomic<bool> reading{true};
        std::string readerSaw;
        long readerLooks = 0;
        std::thread reader([&] {
            while (reading && readerSaw.empty()) {
                store::AddressFile f;
                if (f.openReadOnly(files[0].string()) != 0) {
                    std::this_thread::yield();
                    continue;
                }
                AddressRecord r;
                for (std::int32_t k = 1; k <= f.recordCount() && readerSaw.empty(); ++k) {
                    // The file may have shrunk since it was opened: an
                    // interrupted import takes its records back.
                    if (f.read(k, r) != RECORD_SIZE) break;
                    if (!looksWhole(r)) readerSaw = "record " + std::to_string(k) + " half written";
                }
                ++readerLooks;
            }
        });
        struct StopReader {
            std::atomic<bool>& reading;
            std::thread& reader;
            ~StopReader() {
                reading = false;
                reader.join();
            }
        } stopReader{reading, reader};

        // The save loops first: they take a moment to start.
        std::vector<std::unique_ptr<Process>> running(scenario.actors.size());
        for (std::size_t i = 0; i < scenario.actors.size(); ++i) {
            const Actor& a = scenario.actors[i];
            if (a.kind != Kind::SaveLoop) continue;
            running[i] = std::make_unique<Process>(
                std::vector<std::string>{CHILDREN + "/child_save_loop", files[a.file].string()},
                Process::Options{.env = {"QT_QPA_PLATFORM=offscreen"}, .pipeStdout = true,
                                 .stderrFile = dir / ("err" + std::to_string(i))});
            ASSERT_NE(running[i]->readOutput(std::chrono::seconds(20), "ready\n").find("ready\n"), std::string::npos)
                << readText(dir / ("err" + std::to_string(i)));
        }
        for (std::size_t i = 0; i < scenario.actors.size(); ++i) {
            const Actor& a = scenario.actors[i];
            const std::string err = (dir / ("err" + std::to_string(i))).string();
            if (a.kind == Kind::Import || a.kind == Kind::InterruptedImport) {
                // One import after the other, each of cards of its own; the
                // shell says each one's exit status.
                std::string script;
                for (int r = 0; r < a.repeat; ++r) {
                    const fs::path source = dir / ("src" + std::to_string(i) + "-" + std::to_string(r) + ".vcf");
                    std::ofstream(source, std::ios::binary) << vcards(importTag(i, r), a.count);
                    script += "\"$0\" import '" + source.string() + "' '" + files[a.file].string() + "'; echo $?;";
                    if (a.pauseMs > 0) script += "sleep " + std::to_string(a.pauseMs / 1000.0) + ";";
                }
                running[i] = std::make_unique<Process>(
                    a.kind == Kind::Import ? std::vector<std::string>{"/bin/sh", "-c", script, KARTOLIN}
                                           : std::vector<std::string>{KARTOLIN, "import",
                                                                      (dir / ("src" + std::to_string(i) + "-0.vcf")).string(),
                                                                      files[a.file].string()},
                    Process::Options{.pipeStdout = a.kind == Kind::Import, .stderrFile = err});
            } else if (a.kind == Kind::Purge) {
                running[i] = std::make_unique<Process>(
                    std::vector<std::string>{CHILDREN + "/child_purge_loop", files[a.file].string(),
                                             std::to_string(a.count), std::to_string(a.pauseMs > 0 ? a.pauseMs : random() % 15)},
                    Process::Options{.pipeStdout = true, .stderrFile = err});
            }
        }
        for (std::size_t i = 0; i < scenario.actors.size(); ++i)
            if (scenario.actors[i].kind == Kind::InterruptedImport) {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 25000));
                ::kill(running[i]->pid(), SIGINT);
            }

        // Every actor but the save loops runs to its end; then the save
        // loops are killed.
        std::vector<std::map<std::string, std::string>> expected(2);
        std::vector<std::map<std::string, std::string>> mayBe(2);  // a save under way
        std::vector<std::vector<std::string>> absent(2);
        bool purged[2] = {false, false};
        // What the save loops say is read meanwhile, so that they never
        // wait for the pipe.
        const auto drainSaveLoops = [&] {
            for (std::size_t i = 0; i < scenario.actors.size(); ++i)
                if (scenario.actors[i].kind == Kind::SaveLoop) running[i]->readOutput(std::chrono::milliseconds(5));
        };
        for (std::size_t i = 0; i < scenario.actors.size(); ++i) {
            const Actor& a = scenario.actors[i];
            if (a.kind == Kind::SaveLoop) continue;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60) +
                               std::chrono::milliseconds(a.count * a.pauseMs + a.repeat * a.pauseMs);
            while (!running[i]->waitFor(std::chrono::milliseconds(0))) {
                ASSERT_LT(std::chrono::steady_clock::now(), limit) << scenario.name << " actor " << i << " hangs";
                drainSaveLoops();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const int status = running[i]->status();
            const std::string err = readText(dir / ("err" + std::to_string(i)));
            if (a.kind == Kind::Purge) {
                const std::string said = running[i]->readOutput(std::chrono::seconds(5));
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a purge failed:\n" << said << err;
                purged[a.file] = true;
                purges += a.count;
                continue;
            }
            // What the import said counts: an interruption just after it
            // reported its records may still end it by the signal.
            const bool whole = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                               err.find(" Adressen angehängt") != std::string::npos;
            if (a.kind == Kind::Import) {
                const std::string said = running[i]->readOutput(std::chrono::seconds(5));
                std::string allDone;
                for (int r = 0; r < a.repeat; ++r) allDone += "0\n";
                ASSERT_TRUE(whole && said == allDone)
                    << "an import failed: " << said << err;
            } else if (!whole) {
                // Interrupted: by its handler (reported) or before it.
                ASSERT_TRUE(WIFSIGNALED(status) || err.find("Import abgebrochen; nichts angehängt") != std::string::npos)
                    << "status " << status << ": " << err;
                ++interrupted;
                interruptedSaid = "status " + std::to_string(status) + ": " + err;
            }
            for (int r = 0; r < a.repeat; ++r)
                for (int k = 0; k < a.count; ++k) {
                    if (whole)
                        expected[a.file][importTag(i, r) + "-" + std::to_string(k)] = "Ort", ++imported;
                    else
                        absent[a.file].push_back(importTag(i, r) + "-" + std::to_string(k));
                }
        }
        for (std::size_t i = 0; i < scenario.actors.size(); ++i) {
            const Actor& a = scenario.actors[i];
            if (a.kind != Kind::SaveLoop) continue;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(scenario.saveMs + random() % 100);
            while (std::chrono::steady_clock::now() < until) drainSaveLoops();
            ::kill(running[i]->pid(), SIGKILL);
            ASSERT_TRUE(running[i]->waitFor(std::chrono::seconds(10)));
            ASSERT_TRUE(WIFSIGNALED(running[i]->status()))
                << "the save loop ended by itself: " << readText(dir / ("err" + std::to_string(i)));
            std::istringstream said(running[i]->readOutput(std::chrono::seconds(5)));
            std::string underWay, underWayTown;
            for (std::string line; std::getline(said, line);) {
                std::istringstream words(line);
                std::string what, record, name, town;
                if (!(words >> what >> record >> name >> town)) continue;
                if (what == "saving") underWay = name, underWayTown = town;
                if (what != "saved") continue;
                underWay.clear();
                expected[a.file][name] = town;
                ++saves;
            }
            if (!underWay.empty()) mayBe[a.file][underWay] = underWayTown;
        }

        reading = false;
        ASSERT_EQ(readerSaw, "") << "after " << readerLooks << " looks";
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(files[f].filename().string());
            const Content c = contentOf(files[f]);
            ASSERT_EQ(c.size % sizeof(AddressRecord), 0u) << "a stray tail";
            // The cards the file held before: those not marked deleted stay,
            // the deleted ones go with the first purge.
            for (int i = 1; i <= (scenario.fresh && f == 0 ? 0 : 400); ++i) {
                const std::string name = "F-" + std::to_string(i);
                if (i % 10 != 0) expected[f][name] = "Alt";
                else if (!purged[f]) expected[f][name] = "Alt";
            }
            for (const auto& [name, town] : expected[f]) {
                const auto found = c.towns.find(name);
                ASSERT_NE(found, c.towns.end()) << "lost: " << name;
                ASSERT_EQ(found->second.size(), 1u) << "more than once: " << name;
                const auto maybe = mayBe[f].find(name);
                if (maybe == mayBe[f].end() || maybe->second != found->second[0]) {
                    ASSERT_EQ(found->second[0], town) << name;
                }
            }
            for (const std::string& name : absent[f]) {
                ASSERT_EQ(c.towns.count(name), 0u) << "an interrupted import left " << name << ": " << interruptedSaid;
            }
            for (const auto& [name, towns] : c.towns) {
                ASSERT_TRUE(expected[f].count(name) || mayBe[f].count(name)) << "a card nobody saved: " << name;
            }
            if (purged[f]) {
                ASSERT_EQ(c.deleted, 0) << "the file was not purged";
            }
        }
    }
    std::printf("%s: %d trials, %ld cards imported, %d imports interrupted, %d purges, %d saves; none lost\n",
                scenario.name, n, imported, interrupted, purges, saves);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ConcurrentWriters, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Long, ConcurrentWriters, ::testing::ValuesIn(soak()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// An import that finds the file locked by another program says so after the
// wait and goes on when the lock comes free; with --no-wait it gives up at
// once and appends nothing.
class ImportWaits : public fixtures::TempDirTest {};

TEST_F(ImportWaits, ForTheOtherProgramAndSaysSoOrGivesUpAtOnce) {
    const fs::path file = dir / "adr.ADB";
    fixtures::writeAddressFile(file, fixtures::mixedRecords(10, initialCard, nullptr));
    std::ofstream(dir / "k.vcf", std::ios::binary) << vcards("W", 3);
    const int otherFd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(otherFd, 0);
    auto other = std::make_unique<store::WriteLock>(otherFd, std::chrono::milliseconds(0));
    ASSERT_TRUE(other->held());
    const auto before = fixtures::readBytes(file);

    const int refused = fixtures::runProgram({KARTOLIN, "import", "--no-wait", (dir / "k.vcf").string(), file.string()},
                                             {.stderrFile = dir / "refused.err"});
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(readText(dir / "refused.err"),
              "kartolin: " + file.string() + ": Die Datei wird gerade von einem anderen Programm geändert; nichts angehängt\n");
    EXPECT_EQ(fixtures::readBytes(file), before);

    Process waiting({KARTOLIN, "import", (dir / "k.vcf").string(), file.string()}, {.stderrFile = dir / "waits.err"});
    const std::string says =
        "kartolin: " + file.string() + ": Die Datei wird gerade von einem anderen Programm geändert; der Import wartet, bis es fertig ist …\n";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readText(dir / "waits.err") != says && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(readText(dir / "waits.err"), says);
    EXPECT_FALSE(waiting.waitFor(std::chrono::milliseconds(300))) << "it did not wait";
    EXPECT_EQ(fixtures::readBytes(file), before);
    other.reset();  // the other program is done
    ASSERT_TRUE(waiting.waitFor(std::chrono::seconds(10)));
    EXPECT_TRUE(WIFEXITED(waiting.status()) && WEXITSTATUS(waiting.status()) == 0);
    EXPECT_EQ(readText(dir / "waits.err"), says + "kartolin: " + file.string() + ": 3 Adressen angehängt\n");
    EXPECT_EQ(contentOf(file).towns.count("W-2"), 1u);
    ::close(otherFd);
}

}  // namespace
