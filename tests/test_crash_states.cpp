// SPDX-License-Identifier: GPL-3.0-or-later
// What a power loss can leave of an operation on the address file, tried
// state by state.  The operation's file calls are recorded through the
// file-ops seam; from them every state a crash can leave is built: each
// prefix of the calls, and after it each subset of the writes, truncations,
// creations and removals not yet covered by a sync dropped (all subsets up
// to eight of them, else none, all and each one alone), each kept write also
// torn at every 512-byte sector and 4 KiB page boundary inside it, and a
// write that lengthens the file also as the new length of zero bytes.  Each
// state is opened as the next program opens it (the journal played back)
// and must hold the file as before the operation or as after it: never a
// record of two, never a record of zeros, never anything else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "store/address_file.h"
#include "store/journal.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using fixtures::bytesOf;
using fixtures::readBytes;
using Bytes = std::vector<unsigned char>;
using fileops::Op;

namespace {

AddressRecord card(int i) {
    return fixtures::makeRecord({.anrede = "Frau", .name = "Alt" + std::to_string(i), .vorname = "Anna",
                                 .strasse = "Alter Weg " + std::to_string(i), .land = "D", .plz = "1000" + std::to_string(i),
                                 .ort = "Altdorf", .telefon = "0111", .bemerkung = "alt"});
}

ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

// One recorded call, with the file it concerns by name.
struct Event {
    Op op;
    std::string path;  // "." for the folder
    off_t offset = 0;
    Bytes data = {};
    std::size_t size = 0;
    bool create = false;  // an open that may have made the file
};

struct Recording {
    static inline std::vector<Event> events;
    static inline std::map<int, std::string> names;
    static void see(const fileops::Call& c) {
        if (c.op == Op::Open) {
            std::string name = c.path;
            if (name.rfind("./", 0) == 0) name = name.substr(2);
            names[c.fd] = name;
            if (c.flags & O_CREAT) events.push_back({.op = Op::Open, .path = name, .create = true});
            if (c.flags & O_TRUNC) events.push_back({.op = Op::Truncate, .path = name, .size = 0});
            return;
        }
        if (c.op == Op::Remove) {
            events.push_back({.op = Op::Remove, .path = c.path});
            return;
        }
        const auto it = names.find(c.fd);
        if (it == names.end()) return;  // a file of no interest (an import's source)
        Event e{.op = c.op, .path = it->second, .offset = c.offset, .size = c.size};
        if (c.op == Op::Write) e.data.assign(static_cast<const unsigned char*>(c.data),
                                             static_cast<const unsigned char*>(c.data) + c.size);
        events.push_back(std::move(e));
    }
    // `fd`: the address file, open before.
    Recording(int fd, const std::string& name) {
        events.clear();
        names = {{fd, name}};
        fileops::recorder = &see;
    }
    ~Recording() { fileops::recorder = nullptr; }
};

using Files = std::map<std::string, Bytes>;  // what exists, by name

// How a kept write lands: whole, only its first `cut` bytes, or (zeros) only
// the length it gives the file.
struct Landing {
    std::size_t cut = SIZE_MAX;
    bool zeros = false;
};

void apply(Files& files, const Event& e, const Landing& how = {}) {
    switch (e.op) {
    case Op::Open:
        if (e.create) files.try_emplace(e.path);
        break;
    case Op::Remove: files.erase(e.path); break;
    case Op::Truncate:
        if (auto it = files.find(e.path); it != files.end()) it->second.resize(e.size, 0);
        break;
    case Op::Write: {
        auto it = files.find(e.path);
        if (it == files.end()) break;
        Bytes& b = it->second;
        const std::size_t end = std::size_t(e.offset) + e.data.size();
        if (b.size() < end) b.resize(end, 0);
        if (!how.zeros)
            std::copy(e.data.begin(), e.data.begin() + std::ptrdiff_t(std::min(how.cut, e.data.size())),
                      b.begin() + e.offset);
        break;
    }
    default: break;
    }
}

bool pendingKind(const Event& e) { return e.op == Op::Write || e.op == Op::Truncate || e.op == Op::Open || e.op == Op::Remove; }

// Calls a sync covers: a file's writes and truncations by its own sync, a
// creation or removal by the folder's.
bool covers(const Event& sync, const Event& e) {
    if (e.op == Op::Open || e.op == Op::Remove) return sync.path == ".";
    return sync.path == e.path;
}

struct Outcome {
    long states = 0, bad = 0;
    std::string firstBad;
};

// Every crash state of the recorded events, each opened and judged.
Outcome tryEveryState(const Files& start, const std::vector<Event>& events, const Bytes& before, const Bytes& after,
                      const fs::path& scratch) {
    Outcome out;
    const auto judge = [&](const Files& state) {
        ++out.states;
        // The address file keeps its inode (rewritten in place), as after a
        // power loss: the journal names it by that.
        for (const auto& e : fs::directory_iterator(scratch))
            if (e.path().filename() != "adr.ADB") fs::remove_all(e.path());
        for (const auto& [name, bytes] : state) fixtures::writeBytes(scratch / name, bytes);
        store::AddressFile f;
        const int e = f.open((scratch / "adr.ADB").string());
        const Bytes now = readBytes(scratch / "adr.ADB");
        if (e == 0 && (now == before || now == after)) return;
        if (++out.bad == 1) {
            out.firstBad = "state " + std::to_string(out.states) + ": " + std::to_string(now.size()) + " bytes;";
            for (const auto& [name, bytes] : state) out.firstBad += " " + name + "=" + std::to_string(bytes.size());
        }
    };
    for (std::size_t prefix = 0; prefix <= events.size(); ++prefix) {
        // What is durable, and what not yet.
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < prefix; ++i) {
            if (events[i].op == Op::Sync)
                std::erase_if(pending, [&](std::size_t p) { return covers(events[i], events[p]); });
            else if (pendingKind(events[i]))
                pending.push_back(i);
        }
        const auto durableUpTo = [&](std::size_t i) { return std::find(pending.begin(), pending.end(), i) == pending.end(); };
        std::vector<std::vector<bool>> subsets;
        const std::size_t n = pending.size();
        if (n <= 8) {
            for (unsigned m = 0; m < (1u << n); ++m) {
                std::vector<bool> keep(n);
                for (std::size_t k = 0; k < n; ++k) keep[k] = (m >> k) & 1;
                subsets.push_back(keep);
            }
        } else {
            subsets.push_back(std::vector<bool>(n, false));
            subsets.push_back(std::vector<bool>(n, true));
            for (std::size_t k = 0; k < n; ++k) {
                std::vector<bool> keep(n, true);
                keep[k] = false;
                subsets.push_back(keep);
            }
        }
        for (const auto& keep : subsets) {
            // Each kept write once torn or zeroed, the others whole.
            std::vector<std::pair<std::size_t, Landing>> variants{{SIZE_MAX, {}}};
            for (std::size_t k = 0; k < n; ++k) {
                const Event& e = events[pending[k]];
                if (!keep[k] || e.op != Op::Write) continue;
                for (std::size_t b = 0; b < e.data.size(); ++b)
                    if ((std::size_t(e.offset) + b) % 512 == 0 && b > 0) variants.push_back({pending[k], {.cut = b}});
                variants.push_back({pending[k], {.zeros = true}});
            }
            for (const auto& [which, how] : variants) {
                Files state = start;
                std::size_t k = 0;
                for (std::size_t i = 0; i < prefix; ++i) {
                    if (!pendingKind(events[i])) continue;
                    const bool kept = durableUpTo(i) || keep[k];
                    if (!durableUpTo(i)) ++k;
                    if (kept) apply(state, events[i], i == which ? how : Landing{});
                }
                judge(state);
            }
        }
    }
    return out;
}

class CrashStates : public fixtures::TempDirTest {
protected:
    void TearDown() override {
        store::journalling = true;
        fixtures::TempDirTest::TearDown();
    }
};

TEST_F(CrashStates, EveryStateAPowerLossCanLeaveIsTheFileBeforeOrAfter) {
    // 14 records: record 14 lies across the first 4 KiB page (3952..4255).
    std::vector<AddressRecord> records;
    for (int i = 1; i <= 14; ++i) records.push_back(card(i));
    const Bytes start = bytesOf(records);
    std::vector<AddressRecord> imported{card(91), card(92), card(93)};

    struct Case {
        const char* what;
        std::function<int(store::AddressFile&)> change;
    } cases[] = {
        {"a save across a page", [](store::AddressFile& f) { return f.overwrite(14, fixtures::journalCard()); }},
        {"an append", [](store::AddressFile& f) { return f.append(fixtures::journalCard()); }},
        {"an import of three cards",
         [&](store::AddressFile& f) {
             fixtures::writeAddressFile("quelle", imported);
             const int from = ::open("quelle", O_RDONLY);
             const int e = f.appendRecords(from, 3);
             ::close(from);
             return e;
         }},
    };
    for (bool journal : {true, false}) {
        store::journalling = journal;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (journal ? "" : ", without the journal"));
            fixtures::writeBytes("adr.ADB", start);
            store::AddressFile f;
            ASSERT_EQ(f.open("adr.ADB"), 0);
            std::vector<Event> events;
            {
                Recording recording(f.fd(), "adr.ADB");
                ASSERT_EQ(c.change(f), 0);
                events = Recording::events;
            }
            f.close();
            const Bytes after = readBytes("adr.ADB");
            ASSERT_NE(after, start);
            const ino_t inode = inodeOf("adr.ADB");
            const Outcome o = tryEveryState({{"adr.ADB", start}}, events, start, after, dir);
            ASSERT_EQ(inodeOf("adr.ADB"), inode) << "the states must be built in the address file itself";
            std::printf("%s%s: %ld crash states, %ld neither before nor after\n", c.what,
                        journal ? "" : " (no journal)", o.states, o.bad);
            if (journal) {
                EXPECT_EQ(o.bad, 0) << o.firstBad;
            } else {
                // Without it the torn save, the zero append and the zero
                // import are there: the states reach what a power loss does.
                EXPECT_GT(o.bad, 0) << "the states miss what a power loss does";
            }
        }
    }
}

}  // namespace
