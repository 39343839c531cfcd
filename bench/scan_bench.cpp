// How fast the search's scan goes through a large address file, measured
// against reading the same file once with large reads (dd) and against a
// plain-text search of it (ripgrep), all in the page cache.
//
//   scan_bench [records] [directory]
//
// Builds an address file of 1,000,000 records (by default) in the directory
// (the system's temporary directory by default), warms the cache, then times
// each contender several times and compares the medians.  Fails when the
// scan takes more than 1.5 times as long as dd.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "search/scan.h"
#include "store/address_file.h"

extern char** environ;

namespace {

template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

const char* const surnames[] = {"Meier",   "Huber",   "Bauer",  "Wagner",   "Pichler", "Steiner",
                                "Moser",   "Mayer",   "Hofer",  "Leitner",  "Berger",  "Fuchs",
                                "Eder",    "Fischer", "Schmid", "Winkler",  "Weber",   "Schwarz",
                                "Maier",   "Schneider", "Reiter", "Mayr",   "Schmidt", "Wimmer"};
const char* const firstNames[] = {"Hans", "Anna", "Maria", "Josef", "Franz", "Eva",
                                  "Karl", "Petra", "Johann", "Monika", "Peter", "Sabine"};
const char* const towns[] = {"Wien", "Graz", "Linz", "Salzburg", "Innsbruck", "Klagenfurt",
                             "Villach", "Wels", "St. Pölten", "Dornbirn", "Steyr", "Bregenz"};
const char* const streets[] = {"Hauptstr.", "Bahnhofstr.", "Kirchgasse", "Schulweg",
                               "Ringstr.", "Am Anger", "Feldgasse", "Lindenallee"};

// Every 20,000th record is an "Obermeierhofer" in "Neusiedl": 50 hits for
// the criteria below, so the scan runs to the end of the file.
bool writeBenchFile(const std::filesystem::path& path, std::int32_t records) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<AddressRecord> block(4096);
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (std::int32_t done = 0; done < records;) {
        std::size_t n = std::min<std::size_t>(block.size(), static_cast<std::size_t>(records - done));
        for (std::size_t i = 0; i < n; ++i) {
            AddressRecord& r = block[i];
            std::memset(&r, 0, sizeof r);
            const std::int32_t index = done + static_cast<std::int32_t>(i);
            const bool special = index % 20000 == 7;
            put(r.anrede, next() % 2 ? "Herrn" : "Frau");
            put(r.name, special ? "Obermeierhofer" : surnames[next() % std::size(surnames)]);
            put(r.vorname, firstNames[next() % std::size(firstNames)]);
            put(r.strasse, std::string(streets[next() % std::size(streets)]) + " " +
                               std::to_string(next() % 200 + 1));
            put(r.land, "A");
            put(r.plz, std::to_string(1000 + next() % 9000));
            put(r.ort, special ? "Neusiedl" : towns[next() % std::size(towns)]);
            put(r.telefon, "0" + std::to_string(next() % 1000) + " " + std::to_string(next() % 100000));
            put(r.bemerkung, "Kunde seit " + std::to_string(1980 + next() % 40));
            r.geloescht = !special && next() % 10 == 0 ? 1 : 0;
        }
        if (std::fwrite(block.data(), sizeof(AddressRecord), n, f) != n) {
            std::fclose(f);
            return false;
        }
        done += static_cast<std::int32_t>(n);
    }
    return std::fclose(f) == 0;
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program with its output thrown away; false when it could not run
// or failed.
bool runQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    // rg ends with 1 when it found nothing; that is a run, not a failure.
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::int32_t records = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const std::filesystem::path dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const std::filesystem::path path = dir / ("scan-bench-" + std::to_string(::getpid()) + ".ADB");
    if (records < 1 || !writeBenchFile(path, records)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 2;
    }

    store::AddressFile file;
    if (file.openReadOnly(path.string()) != 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::filesystem::remove(path);
        return 2;
    }

    SearchCriteria criteria{};
    std::strcpy(criteria.name, "meierhof");
    std::strcpy(criteria.ort, "neusiedl");
    SearchKeys keys;
    makeSearchKeys(criteria, keys);
    static char hitLines[MAX_HITS][HIT_LINE_SIZE];
    static std::int32_t hitRecords[MAX_HITS];
    std::int16_t hits = 0;
    auto scan = [&] { hits = scanAddressFile(file.fd(), records, keys, false, hitLines, hitRecords); };

    const std::vector<std::string> dd = {"dd", "if=" + path.string(), "of=/dev/null", "bs=1M"};
    const std::vector<std::string> rg = {"rg", "-c", "-i", "-F", "meierhof", path.string()};
    const bool haveRg = runQuietly(rg);

    // Warm-up: the file in the page cache, the code and the block in memory.
    runQuietly(dd);
    scan();

    constexpr int RUNS = 7;
    std::vector<double> scanTimes, ddTimes, rgTimes;
    bool ddRan = true;
    for (int i = 0; i < RUNS; ++i) {
        scanTimes.push_back(seconds(scan));
        ddTimes.push_back(seconds([&] { ddRan = runQuietly(dd) && ddRan; }));
        if (haveRg) rgTimes.push_back(seconds([&] { runQuietly(rg); }));
    }
    file.close();
    std::filesystem::remove(path);

    if (!ddRan) {
        std::fprintf(stderr, "dd did not run\n");
        return 2;
    }
    const double tScan = median(scanTimes), tDd = median(ddTimes);
    std::printf("records: %d (%.0f MB), hits: %d\n", records, records * 304.0 / 1e6, hits);
    std::printf("scan:                  %8.2f ms\n", tScan * 1e3);
    std::printf("dd bs=1M:              %8.2f ms   scan/dd = %.2f\n", tDd * 1e3, tScan / tDd);
    if (haveRg) {
        const double tRg = median(rgTimes);
        std::printf("rg -c -i -F meierhof:  %8.2f ms   scan/rg = %.2f\n", tRg * 1e3, tScan / tRg);
    } else {
        std::printf("rg: not available\n");
    }
    const bool ok = hits == (records + 19992) / 20000 && tScan <= 1.5 * tDd;
    std::printf("%s\n", ok ? "OK" : "TOO SLOW or wrong hit count");
    return ok ? 0 : 1;
}
