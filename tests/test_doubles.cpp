// SPDX-License-Identifier: GPL-3.0-or-later
// Names found as they sound, double cards found and merged: the search's
// --similar, "kartolin duplicates" and its merge.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ansi.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;

namespace {

using fixtures::Fields;

const std::string KARTOLIN = KARTOLIN_BINARY_DIR "/kartolin";

struct Result {
    int status;
    std::string out, err;
};

class Doubles : public fixtures::TempDirTest {
protected:
    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), KARTOLIN);
        fixtures::Process p(args, {.pipeStdout = true, .stderrFile = dir / ".err"});
        Result r;
        r.out = p.readOutput(std::chrono::seconds(20));
        r.status = p.waitFor(std::chrono::seconds(20)) && WIFEXITED(p.status()) ? WEXITSTATUS(p.status()) : -1;
        r.err = fixtures::readText(dir / ".err");
        fs::remove(dir / ".err");
        return r;
    }
};

TEST_F(Doubles, SimilarFindsNamesAsTheySoundWithTheOtherCriteriaAsAlways) {
    fixtures::writeAddressFile(dir / "s.ADB", {
        fixtures::makeRecord({"", "Meier", "Hans", "", "", "", "Köln", "", ""}),
        fixtures::makeRecord({"", "Maier", "Hans-Peter", "", "", "", "Bonn", "", ""}),
        fixtures::makeRecord({"", "Mayer", "", "", "", "", "Köln", "", ""}),
        fixtures::makeRecord({"", "Meyer", "Jürgen", "", "", "", "Köln", "", ""}),
        fixtures::makeRecord({"", "Mayr", "", "", "", "", "", "", "", 1}),
        fixtures::makeRecord({"", "Müller-Meier", "Juergen", "", "", "", "", "", ""}),
        fixtures::makeRecord({"", "Obermeier", "", "", "", "", "Köln", "", ""}),  // contains, sounds otherwise
        fixtures::makeRecord({"", "Mai", "", "", "", "", "Köln", "", ""}),
    });
    const struct {
        std::vector<std::string> options;
        std::string out;
        int status;
    } cases[] = {
        {{"--name=Meier"}, "1\tMeier,Hans, Köln,\n2\tMaier,Hans-Peter, Bonn,\n3\tMayer, Köln,\n"
                           "4\tMeyer,Jürgen, Köln,\n6\tMüller-Meier,Juergen, \n", 0},
        {{"--name=Meier", "--deleted", "--count"}, "6\n", 0},
        {{"--name=Meier", "--ort=köln"}, "1\tMeier,Hans, Köln,\n3\tMayer, Köln,\n4\tMeyer,Jürgen, Köln,\n", 0},
        {{"--vorname=Jürgen"}, "4\tMeyer,Jürgen, Köln,\n6\tMüller-Meier,Juergen, \n", 0},
        {{"--name=Mayr", "--vorname=Hans"}, "1\tMeier,Hans, Köln,\n2\tMaier,Hans-Peter, Bonn,\n", 0},
        {{"--name=Schulze"}, "", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"search", "--similar"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("s.ADB");
        SCOPED_TRACE(args[2]);
        const Result r = run(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
    }
    const Result r = run({"search", "--similar", "--ort=Köln", "s.ADB"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kartolin: search: --similar vergleicht Name und Vorname nach dem Klang: --name=T oder --vorname=T angeben\n");
}

}  // namespace
