// SPDX-License-Identifier: GPL-3.0-or-later
// Every file the program replaces whole (an export, the settings, a PDF, the
// purged address file) goes through one helper: the new file keeps the old
// one's permissions whatever the umask, no temporary file is left beside
// it, and two programs replacing one file at once each succeed, the file
// never seen missing, empty or half written.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "store/address_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using fixtures::Process;

namespace {

const std::string KARTOLIN = KARTOLIN_BINARY_DIR "/kartolin";
const std::string CHILDREN = KARTOLIN_TEST_BINARY_DIR;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// file that can't be read by stat gives 0, which matches none of the modes expected here.
mode_t modeOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sorted because a directory is iterated in no fixed order. Names starting with a dot are
// included, so a hidden temporary file would show up too.
std::vector<std::string> namesIn(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a shell command line under umask 077; its exit status.
int underStrictUmask(const std::string& commandLine) {
    // The umask is set inside the shell and inherited by the program it starts, leaving the test
    // process as it was.
    return fixtures::runProgram({"/bin/sh", "-c", "umask 077; " + commandLine}, {}, std::chrono::seconds(30));
}

class ReplaceFile : public fixtures::TempDirTest {};

TEST_F(ReplaceFile, TheNewFileKeepsTheOldOnesPermissionsAndLeavesNothingBeside) {
    // The second record carries the deletion mark, so a purge has one record to drop and one to
    // keep.
    fixtures::writeAddressFile(dir / "adr.ADB", {fixtures::makeRecord(fixtures::sampleAddress()),
                                                 fixtures::makeRecord({"", "Weg", "", "", "", "", "", "", "", 1})});
    struct Case {
        const char* what;
        const char* target;  // in its own folder
        // Replaces the target and returns whether that succeeded; the checks on content, mode and
        // folder are shared by all rows.
        std::function<bool(const fs::path& target)> replace;
    };
    const Case cases[] = {
        {"an export", "k.vcf",
         [&](const fs::path& t) {
             return underStrictUmask("'" + KARTOLIN + "' export '" + (dir / "adr.ADB").string() + "' '" + t.string() +
                                     "'") == 0;
         }},
        {"labels into a PDF", "e.pdf",
         [&](const fs::path& t) {
             // The offscreen platform lets the Qt program run without a display.
             return underStrictUmask("QT_QPA_PLATFORM=offscreen '" + KARTOLIN + "' labels '" +
                                     (dir / "adr.ADB").string() + "' '" + t.string() + "'") == 0;
         }},
        {"the settings", "KARTOL.CFG",
         [](const fs::path& t) {
             PrintLayout layout;
             ProcessingOptions options;
             setDefaultLayout(layout);
             setDefaultOptions(options);
             // This row runs inside the test process, where the umask is process-wide, so the old
             // value is kept and put back before returning.
             const mode_t old = ::umask(077);
             const bool ok = writeConfigFile(t.parent_path().string(), layout, options);
             ::umask(old);
             return ok;
         }},
        {"a purge", "adr.ADB",
         [&](const fs::path& t) {
             // A purge needs a real address file, so the placeholder bytes are overwritten first.
             // The mode is then set to 0664, which is why this row expects that value and not the
             // loop's.
             fs::copy_file(dir / "adr.ADB", t, fs::copy_options::overwrite_existing);
             fs::permissions(t, fs::perms(0664));
             store::AddressFile f;
             store::AddressFile::PurgeResult result;
             const mode_t old = ::umask(077);
             const bool ok = f.open(t.string()) == 0 && f.purge(nullptr, result) == 0 && result.kept == 1;
             ::umask(old);
             return ok;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Under umask 077 a newly created file gets at most 0600 from either mode, so both survive
        // only if the old permissions are carried over.
        for (const mode_t mode : {mode_t(0666), mode_t(0640)}) {
            const fs::path folder = dir / ("ziel" + std::to_string(mode));
            // The folder name depends on the mode alone (0666 gives "ziel438", in decimal), so
            // each row meets the folders of the row before.
            fs::remove_all(folder);
            fs::create_directory(folder);
            const fs::path target = folder / c.target;
            fixtures::writeBytes(target, {'a', 'l', 't'});
            ::chmod(target.c_str(), mode);
            ASSERT_TRUE(c.replace(target));
            EXPECT_NE(fixtures::readBytes(target), (std::vector<unsigned char>{'a', 'l', 't'}));
            EXPECT_EQ(modeOf(target), std::string(c.target) == "adr.ADB" ? mode_t(0664) : mode) << std::oct << mode;
            // The target must be the only name left; a leftover temporary file would make the list
            // longer.
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{c.target});
        }
    }
}

TEST_F(ReplaceFile, TwoProgramsWritingTheSettingsAtOnceBothSucceed) {
    constexpr int writes = 150;
    const fs::path home = dir / "home";
    fs::create_directory(home);
    Process a({CHILDREN + "/child_settings_loop", home.string(), std::to_string(writes)}, {.stderrFile = dir / "a.err"});
    Process b({CHILDREN + "/child_settings_loop", home.string(), std::to_string(writes)}, {.stderrFile = dir / "b.err"});
    // Meanwhile the file, whenever it is there, is whole.
    int looks = 0;
    // A wait of zero only polls, so the loop keeps looking until both writers have ended.
    while (!a.waitFor(std::chrono::milliseconds(0)) || !b.waitFor(std::chrono::milliseconds(0))) {
        if (!fs::exists(home / "KARTOL.CFG")) {
            // The file may be absent only before its first sighting. Once looks is above 0, a gap
            // means a replacement removed the old file before the new one was in place.
            ASSERT_EQ(looks, 0) << "the settings file was seen missing";
            continue;
        }
        const auto bytes = fixtures::readBytes(home / "KARTOL.CFG");
        // A complete settings file has 36 bytes here, so any other size means a write was caught
        // midway.
        ASSERT_EQ(bytes.size(), 36u) << "the settings file was seen half written";
        ++looks;
    }
    EXPECT_TRUE(WIFEXITED(a.status()) && WEXITSTATUS(a.status()) == 0) << fixtures::readText(dir / "a.err");
    EXPECT_TRUE(WIFEXITED(b.status()) && WEXITSTATUS(b.status()) == 0) << fixtures::readText(dir / "b.err");
    // Without a single look at the file the checks in the loop would have proved nothing.
    EXPECT_GT(looks, 0);
    EXPECT_EQ(namesIn(home), std::vector<std::string>{"KARTOL.CFG"});
}

}  // namespace
