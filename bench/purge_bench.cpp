// How long removing the deleted records takes, against copying the same
// file with cp and syncing the copy, measured in the same run.
//
//   purge_bench [DIRECTORY]    (default: the system's temporary directory)
//
// The file has 1,000,000 records, every tenth marked deleted.  Each round
// times `cp` + `sync` of the file and the purge of a fresh copy of it; the
// medians are compared.  Exit status 1 when the purge takes more than 1.5
// times as long as the copy.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/address_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int RECORDS = 1000000;
constexpr int ROUNDS = 5;
constexpr double LIMIT = 1.5;

void writeMaster(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::exit(2);
    std::vector<AddressRecord> block(10000);
    for (int done = 0; done < RECORDS; done += static_cast<int>(block.size())) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            int n = done + static_cast<int>(i) + 1;
            AddressRecord& r = block[i];
            std::memset(&r, 0, sizeof r);
            std::snprintf(r.anrede, sizeof r.anrede, "Frau");
            std::snprintf(r.name, sizeof r.name, "Name %d", n);
            std::snprintf(r.vorname, sizeof r.vorname, "Vorname %d", n % 977);
            std::snprintf(r.strasse, sizeof r.strasse, "Hauptstr. %d", n % 211);
            std::snprintf(r.land, sizeof r.land, "D");
            std::snprintf(r.plz, sizeof r.plz, "%05d", n % 99999);
            std::snprintf(r.ort, sizeof r.ort, "Ort %d", n % 4999);
            std::snprintf(r.telefon, sizeof r.telefon, "0%d", n);
            std::snprintf(r.bemerkung, sizeof r.bemerkung, "Bemerkung zu %d\r\nzweite Zeile", n);
            r.geloescht = n % 10 == 0 ? 1 : 0;
        }
        if (::write(fd, block.data(), block.size() * sizeof(AddressRecord)) !=
            static_cast<ssize_t>(block.size() * sizeof(AddressRecord)))
            std::exit(2);
    }
    ::fsync(fd);
    ::close(fd);
}

void copyAndSync(const fs::path& from, const fs::path& to) {
    int fdIn = ::open(from.c_str(), O_RDONLY);
    int fdOut = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(1 << 20);
    ssize_t n;
    while ((n = ::read(fdIn, buf.data(), buf.size())) > 0)
        if (::write(fdOut, buf.data(), static_cast<size_t>(n)) != n) std::exit(2);
    ::fsync(fdOut);
    ::close(fdIn);
    ::close(fdOut);
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    fs::path work = base / ("kartolin-purge-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    fs::current_path(work);

    std::printf("writing %d records (%.0f MB) in %s\n", RECORDS, RECORDS * 304.0 / 1e6, work.c_str());
    writeMaster("master.ADB");

    std::vector<double> reference, purge;
    for (int round = 0; round < ROUNDS; ++round) {
        // The reference: cp of the file, then sync of the copy.
        auto t0 = Clock::now();
        int rc = std::system("cp master.ADB copy.ADB && sync copy.ADB");
        auto t1 = Clock::now();
        if (rc != 0) return 2;
        reference.push_back(seconds(t0, t1));
        fs::remove("copy.ADB");

        // The purge of a fresh copy.
        copyAndSync("master.ADB", "adr.ADB");
        {
            store::AddressFile file;
            if (file.open("adr.ADB") != 0 || file.recordCount() != RECORDS) return 2;
            store::AddressFile::PurgeResult result;
            auto t2 = Clock::now();
            const int error = file.purge(nullptr, result);
            auto t3 = Clock::now();
            if (error != 0 || !result.durable || file.recordCount() != RECORDS - RECORDS / 10) return 2;
            purge.push_back(seconds(t2, t3));
        }
        fs::remove("adr.ADB");
        std::printf("round %d: cp+sync %.3f s, purge %.3f s\n", round + 1, reference.back(), purge.back());
    }
    fs::current_path(base);
    fs::remove_all(work);

    double ratio = median(purge) / median(reference);
    std::printf("purge %.3f s, cp+sync %.3f s (medians of %d)\nratio %.2f (limit %.1f)\n", median(purge),
                median(reference), ROUNDS, ratio, LIMIT);
    return ratio <= LIMIT ? 0 : 1;
}
