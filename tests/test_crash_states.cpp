// SPDX-License-Identifier: GPL-3.0-or-later
// What a power loss can leave of an operation on the program's files, tried
// state by state.  The operation's file calls are recorded through the
// file-ops seam; from them every state a crash can leave is built: each
// prefix of the calls, and after it each subset of the writes, truncations,
// creations, renames and removals not yet covered by a sync dropped (all
// subsets up to eight of them, else none, all and each one alone), each
// kept write also torn at every 512-byte sector and 4 KiB page boundary
// inside it, and a write that lengthens the file also as the new length of
// zero bytes.  Each state is opened as the next program opens it (the
// journal played back) and must hold the file as before the operation or as
// after it (after it, once the operation has returned): never a record of
// two, never a record of zeros, never a file missing, never anything else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/file_ops.h"
#include "platform/winapi.h"
#include "settings/settings.h"
#include "store/address_file.h"
#include "store/journal.h"
#include "sync/file_book.h"
#include "tests/support/fixtures.h"
#include "tests/support/file_faults.h"

namespace fs = std::filesystem;
using fixtures::bytesOf;
using fixtures::oldCard;
using fixtures::readBytes;
using Bytes = std::vector<unsigned char>;
using fileops::Op;

namespace {

// One recorded call, with the file it concerns by its name in the scratch
// folder ("." the folder itself, "kartolin/win.ini" one below it).
struct Event {
    Op op;
    std::string path = {};
    std::string to = {};  // a rename's new name
    off_t offset = 0;
    Bytes data = {};
    std::size_t size = 0;
    bool create = false;    // an open that may have made the file
    bool exchange = false;  // a rename that swaps the two names
};

std::string folderOf(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? "." : name.substr(0, slash);
}

struct Recording {
    static inline std::vector<Event> events;
    static inline std::string scratch;
    // The name in the scratch folder of what `fd` is open as (of `name`
    // relative to it), or empty for a file elsewhere or without a name.
    static std::string nameOf(int fd, const char* name = nullptr) {
        std::string path;
        if (fd == AT_FDCWD) {
            path = fs::current_path().string();
        } else {
            char link[PATH_MAX];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
            if (n <= 0) return {};
            path.assign(link, std::size_t(n));
        }
        if (name != nullptr) path = name[0] == '/' ? std::string(name) : path + "/" + name;
        path = fs::path(path).lexically_normal().string();
        if (path == scratch) return ".";
        if (path.rfind(scratch + "/", 0) != 0 || path.ends_with(" (deleted)")) return {};
        return path.substr(scratch.size() + 1);
    }
    static void see(const fileops::Call& c) {
        Event e{.op = c.op};
        switch (c.op) {
        case Op::Open:
            e.path = nameOf(c.fd);
            if (e.path.empty()) return;
            if (c.flags & O_CREAT) {
                e.create = true;
                events.push_back(e);
            }
            if (c.flags & O_TRUNC) events.push_back({.op = Op::Truncate, .path = e.path, .size = 0});
            return;
        case Op::Remove: e.path = nameOf(c.dir, c.path); break;
        case Op::Rename:
            e.path = nameOf(c.dir, c.path);
            e.to = nameOf(c.toDir, c.to);
            e.exchange = (c.flags & RENAME_EXCHANGE) != 0;
            break;
        default:
            e.path = nameOf(c.fd);  // a file of no interest (an import's source) has none
            e.offset = c.offset;
            e.size = c.size;
            if (c.op == Op::Write)
                e.data.assign(static_cast<const unsigned char*>(c.data), static_cast<const unsigned char*>(c.data) + c.size);
        }
        if (!e.path.empty()) events.push_back(std::move(e));
    }
    Recording() {
        events.clear();
        scratch = fs::current_path().lexically_normal().string();
        faults::setRecorder(&see);
    }
    ~Recording() { faults::setRecorder(nullptr); }
};

// A file's contents and which file it is: the journal names the address
// file by its inode, so a state keeps each file's own (a file made by the
// operation is a new one, and a rename takes it along).
struct File {
    Bytes bytes;
    int id = 0;
};
using Files = std::map<std::string, File>;  // what exists, by name
constexpr int MADE = 1000;                  // + the event that made it

// Every file below the scratch folder, each also linked as its id into
// `inodes`, which keeps it when the operation removes or replaces it.
Files filesIn(const fs::path& scratch, const fs::path& inodes) {
    Files files;
    fs::remove_all(inodes);
    fs::create_directories(inodes);
    int id = 0;
    for (const auto& e : fs::recursive_directory_iterator(scratch)) {
        if (!e.is_regular_file()) continue;
        files[fs::relative(e.path(), scratch).string()] = {readBytes(e.path()), ++id};
        fs::create_hard_link(e.path(), inodes / std::to_string(id));
    }
    return files;
}

// How a kept write lands: whole, only its first `cut` bytes, or (zeros) only
// the length it gives the file.
struct Landing {
    std::size_t cut = SIZE_MAX;
    bool zeros = false;
};

// Event `index` `e` landed on the files.
void apply(Files& files, std::size_t index, const Event& e, const Landing& how = {}) {
    switch (e.op) {
    case Op::Open:
        if (e.create) files.try_emplace(e.path, File{{}, MADE + int(index)});
        break;
    case Op::Remove: files.erase(e.path); break;
    case Op::Rename: {
        auto from = files.find(e.path);
        if (from == files.end()) break;
        auto to = files.find(e.to);
        if (e.exchange && to != files.end()) {
            std::swap(from->second, to->second);
        } else {
                File moved = std::move(from->second);
            files.erase(from);
            files[e.to] = std::move(moved);
        }
        break;
    }
    case Op::Truncate:
        if (auto it = files.find(e.path); it != files.end()) it->second.bytes.resize(e.size, 0);
        break;
    case Op::Write: {
        auto it = files.find(e.path);
        if (it == files.end()) break;
        Bytes& b = it->second.bytes;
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

bool pendingKind(const Event& e) { return e.op != Op::Sync; }
bool nameChange(const Event& e) { return e.op == Op::Open || e.op == Op::Remove || e.op == Op::Rename; }

// Calls a sync covers: a file's writes and truncations by its own sync, a
// creation, rename or removal by its folder's.
bool covers(const Event& sync, const Event& e) {
    if (nameChange(e)) return sync.path == folderOf(e.path) && (e.op != Op::Rename || sync.path == folderOf(e.to));
    return sync.path == e.path;
}

struct Outcome {
    long states = 0, bad = 0;
    std::string firstBad;
};

// Every crash state of the recorded events from event `from` on (those
// before it ran to their end before the crash, but what of them was not
// synced may still be lost), each opened as the next program opens it:
// `look` gives the bytes it then finds under the name that matters, which
// must be `before` or `after`.
Outcome tryEveryState(const Files& start, const std::vector<Event>& events, std::size_t from, const Bytes& before,
                      const Bytes& after, const fs::path& scratch, const fs::path& inodes,
                      const std::function<Bytes()>& look) {
    Outcome out;
    // Once the operation has returned, only the file after it will do.
    const auto judge = [&](const Files& state, bool acknowledged) {
        ++out.states;
        // Each file under its name again, rewritten in place in the file
        // it is.
        for (const auto& e : fs::directory_iterator(scratch)) fs::remove_all(e.path());
        for (const auto& [name, file] : state) {
            const fs::path inode = inodes / std::to_string(file.id);
            fixtures::writeBytes(inode, file.bytes);
            fs::create_directories((scratch / name).parent_path());
            fs::create_hard_link(inode, scratch / name);
        }
        const Bytes now = look();
        if (now == after || (now == before && !acknowledged)) return;
        if (++out.bad == 1) {
            out.firstBad = "state " + std::to_string(out.states) + ": " + std::to_string(now.size()) + " bytes;";
            for (const auto& [name, file] : state) out.firstBad += " " + name + "=" + std::to_string(file.bytes.size());
        }
    };
    for (std::size_t prefix = from; prefix <= events.size(); ++prefix) {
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
                    if (kept) apply(state, i, events[i], i == which ? how : Landing{});
                }
                judge(state, prefix == events.size());
            }
        }
    }
    return out;
}

// The address file as the next program finds it (its open plays back a
// journal); an open that fails finds nothing, and one that takes a journal
// the program wrote itself for damaged or foreign tells the user a falsehood.
Bytes openedAddressFile() {
    store::AddressFile f;
    if (f.open("adr.ADB") != 0) return {'?'};
    if (f.interrupted() == store::Interrupted::SetAside) return {'!'};
    return readBytes("adr.ADB");
}

// A file read as it lies; a missing one reads as nothing at all.
std::function<Bytes()> plainFile(fs::path path) {
    return [path] { return fs::exists(path) ? readBytes(path) : Bytes{'?'}; };
}

class CrashStates : public fixtures::TempDirTest {
protected:
    bool journalled = true;  // the changes made with their journal

    void TearDown() override {
        faults::setJournalling(true);
        ::unsetenv("XDG_CONFIG_HOME");
        fixtures::TempDirTest::TearDown();
    }

    // After `setup` (taken as on the disk), records `prepare` and `change`,
    // then tries every state a power loss during `change` can leave;
    // `look` reads the file that matters.
    Outcome everyState(const char* what, const std::function<void()>& setup, const std::function<void()>& prepare,
                       const std::function<int()>& change, const fs::path& file, const std::function<Bytes()>& look) {
        setup();
        const fs::path inodes = dir.string() + "-inodes";
        const Files start = filesIn(dir, inodes);
        std::vector<Event> events;
        std::size_t from = 0;
        Bytes before;
        {
            Recording recording;
            prepare();
            from = Recording::events.size();
            before = fs::exists(file) ? readBytes(file) : Bytes{'?'};
            EXPECT_EQ(change(), 0) << what;
            events = Recording::events;
        }
        const Bytes after = readBytes(file);
        EXPECT_NE(after, before) << what;
        const Outcome o = tryEveryState(start, events, from, before, after, dir, inodes, look);
        fs::remove_all(inodes);
        std::printf("%s%s: %zu calls, %ld crash states, %ld neither before nor after\n", what,
                    journalled ? "" : " (no journal)", events.size() - from, o.states, o.bad);
        return o;
    }
};

// The changes to the address file: with the journal every state is the file
// before or after; without it the simulator finds the torn save, the zero
// append and the zero import (so it reaches what a power loss does).  An
// import taken back cuts the file without a journal: the journal of the
// save before it must not come back to undo more.
TEST_F(CrashStates, EveryStateAPowerLossLeavesOfAChangeIsTheFileBeforeOrAfter) {
    // 14 records: record 14 lies across the first 4 KiB page (3952..4255).
    std::vector<AddressRecord> records;
    for (int i = 1; i <= 14; ++i) records.push_back(oldCard(i));
    const Bytes start = bytesOf(records);

    store::AddressFile f;
    std::unique_ptr<davsync::FileBook> book;
    const auto fresh = [&] {
        book.reset();
        f.close();
        for (const char* side : {"adr.ADB.uid", "adr.ADB.uid-wal", "adr.ADB.uid-shm"}) fs::remove(side);
        fixtures::writeBytes("adr.ADB", start);
        ASSERT_EQ(f.open("adr.ADB"), 0);
    };
    const auto import = [&] {
        fixtures::writeAddressFile("quelle", {oldCard(91), oldCard(92), oldCard(93)});
        const int from = ::open("quelle", O_RDONLY);
        const int e = f.appendRecords(from, 3);
        ::close(from);
        return e;
    };
    // An import that knows three of its cards: those records updated in
    // place, two appended, as one change.
    const auto importWithUpdates = [&] {
        fixtures::writeAddressFile("quelle", {oldCard(94), oldCard(95)});
        const int from = ::open("quelle", O_RDONLY);
        std::vector<store::AddressFile::Overwrite> updates;
        for (int n : {2, 7, 14}) updates.push_back({n, fixtures::journalCard(), oldCard(n)});
        const int e = f.change(from, 2, updates);
        ::close(from);
        return e;
    };
    // A sync that takes five changes from the server: three records
    // changed, two cards new, as one change of the file.
    std::vector<davsync::LocalCard> changed, added;
    const auto syncReads = [&] {
        book = std::make_unique<davsync::FileBook>();
        ASSERT_EQ(book->open("adr.ADB"), 0);
        std::vector<davsync::LocalCard> all;
        ASSERT_EQ(book->cards(all), 0);
        ASSERT_EQ(all.size(), 14u);
        changed.clear();
        for (int n : {2, 7, 14}) changed.push_back({all[std::size_t(n - 1)].uid, fixtures::journalCard()});
        added = {{"neu-1", oldCard(96)}, {"neu-2", oldCard(97)}};
    };
    const auto syncWrites = [&] {
        std::vector<std::string> skipped;
        const int e = book->apply(changed, added, skipped);
        return e == 0 && !skipped.empty() ? EAGAIN : e;
    };
    store::AddressFile::Mark mark;
    const auto nothing = [] {};
    const auto save = [&] { ASSERT_EQ(f.overwrite(3, fixtures::journalCard()), 0); };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<int()> change;
        bool journalled = true;  // without the journal it tears
    } cases[] = {
        {"a save across a page", nothing, [&] { return f.overwrite(14, fixtures::journalCard()); }},
        // The journal stays in place after the first change: the second
        // one rewrites it.
        {"a second save across a page", save, [&] { return f.overwrite(14, fixtures::journalCard()); }},
        {"an append", nothing, [&] { return f.append(fixtures::journalCard()); }},
        {"an append after a save", save, [&] { return f.append(fixtures::journalCard()); }},
        {"an import of three cards", nothing, import},
        {"an import updating three records and appending two", nothing, importWithUpdates},
        {"the same after a save", save, importWithUpdates},
        {"a sync applying five changes", syncReads, syncWrites},
        // An import with updates taken back: the updates' old bytes, the
        // tail where it was, the length, in one change.
        {"an import with updates taken back",
         [&] {
             fixtures::writeBytes("adr.ADB", [&] {
                 Bytes b = start;
                 b.insert(b.end(), {'R', 'e', 's', 't'});
                 return b;
             }());
             f.close();
             ASSERT_EQ(f.open("adr.ADB"), 0);
             mark = f.mark();
             ASSERT_EQ(importWithUpdates(), 0);
         },
         [&] {
             std::vector<store::AddressFile::Overwrite> back;
             for (int n : {2, 7, 14}) back.push_back({n, oldCard(n), fixtures::journalCard()});
             return f.changeBack(mark, back);
         }},
        // Taken back without a journal of its own, behind a save whose
        // journal is still beside the file.
        {"an import taken back",
         [&] {
             save();
             mark = f.mark();
             ASSERT_EQ(import(), 0);
             ASSERT_EQ(f.overwrite(14, fixtures::journalCard()), 0);
         },
         [&] { return f.restore(mark); }, false},
    };
    for (bool journal : {true, false}) {
        faults::setJournalling(journal);
        journalled = journal;
        for (const Case& c : cases) {
            if (!journal && !c.journalled) continue;
            SCOPED_TRACE(std::string(c.what) + (journal ? "" : ", without the journal"));
            const Outcome o = everyState(c.what, fresh, c.prepare, c.change, "adr.ADB", openedAddressFile);
            book.reset();
            f.close();
            if (journal) EXPECT_EQ(o.bad, 0) << o.firstBad;
            else EXPECT_GT(o.bad, 0) << "the states miss what a power loss does";
        }
    }
}

// The changes that replace a whole file: the purge (the new file written
// and synced, swapped for the old one, the folder synced, the old one
// removed), with a journal left beside the file by a save before it, and
// the settings (KARTOL.CFG and the profile) through the shared file
// replacement.  The file under its name is the old one or the new one
// whole, never missing.
TEST_F(CrashStates, EveryStateAPowerLossLeavesOfAReplacementIsTheOldFileOrTheNew) {
    std::vector<AddressRecord> records;
    for (int i = 1; i <= 14; ++i) records.push_back(oldCard(i));
    records[1].geloescht = 1;
    records[12].geloescht = 1;
    store::AddressFile f;
    PrintLayout layout;
    ProcessingOptions options;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    const auto nothing = [] {};
    struct Case {
        const char* what;
        fs::path file;
        std::function<void()> setup, prepare;
        std::function<int()> change;
        std::function<Bytes()> look;
    } cases[] = {
        {"a purge", "adr.ADB",
         [&] {
             fixtures::writeAddressFile("adr.ADB", records);
             ASSERT_EQ(f.open("adr.ADB"), 0);
         },
         [&] { ASSERT_EQ(f.overwrite(3, fixtures::journalCard()), 0); },
         [&] {
             store::AddressFile::PurgeResult result;
             return f.purge({}, result);
         },
         openedAddressFile},
        {"the settings", "KARTOL.CFG", nothing,
         [&] {
             setDefaultLayout(layout);
             setDefaultOptions(options);
             ASSERT_TRUE(writeConfigFile(".", layout, options));
             layout.withLabels = !layout.withLabels;
         },
         [&] { return writeConfigFile(".", layout, options) ? 0 : EIO; }, plainFile("KARTOL.CFG")},
        {"the profile", "kartolin/win.ini", nothing,
         [&] { ASSERT_TRUE(WriteProfileString("windows", "device", "Alt,CUPS,Alt")); },
         [&] { return WriteProfileString("windows", "device", "Neu,CUPS,Neu") ? 0 : EIO; },
         plainFile("kartolin/win.ini")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        const Outcome o = everyState(c.what, c.setup, c.prepare, c.change, c.file, c.look);
        f.close();
        EXPECT_EQ(o.bad, 0) << o.firstBad;
    }
}

}  // namespace
