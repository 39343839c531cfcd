// SPDX-License-Identifier: GPL-3.0-or-later
// Writes an address file of made-up but plausible German addresses for the
// benchmarks: surnames, first names, streets with house numbers, towns with
// their postal codes and dialling codes, some remarks, in Windows-1252.
//
//   make_addresses RECORDS FILE [DELETED_PERCENT]
//
// The same arguments always give the same bytes.  Every town is drawn with
// the same chance wherever it lies in the file, so the hits of a search for
// a town are spread over the whole file.  The three Neustadts are the
// benchmark's search: "neustadt" in Ort together with "06321" in Telefon
// finds the Neustadt an der Weinstraße cards only.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "store/address_record.h"

namespace {

struct Town {
    const char* name;  // UTF-8
    const char* plz;   // the first digits; the rest is drawn
    const char* vorwahl;
};

const Town towns[] = {
    {"Berlin", "10", "030"},           {"Hamburg", "20", "040"},
    {"München", "80", "089"},          {"Köln", "50", "0221"},
    {"Frankfurt am Main", "60", "069"}, {"Stuttgart", "70", "0711"},
    {"Düsseldorf", "40", "0211"},      {"Leipzig", "04", "0341"},
    {"Dortmund", "44", "0231"},        {"Essen", "45", "0201"},
    {"Bremen", "28", "0421"},          {"Dresden", "01", "0351"},
    {"Hannover", "30", "0511"},        {"Nürnberg", "90", "0911"},
    {"Duisburg", "47", "0203"},        {"Bochum", "44", "0234"},
    {"Wuppertal", "42", "0202"},       {"Bielefeld", "33", "0521"},
    {"Bonn", "53", "0228"},            {"Münster", "48", "0251"},
    {"Mannheim", "68", "0621"},        {"Karlsruhe", "76", "0721"},
    {"Augsburg", "86", "0821"},        {"Wiesbaden", "65", "0611"},
    {"Mönchengladbach", "41", "02161"}, {"Gelsenkirchen", "45", "0209"},
    {"Aachen", "52", "0241"},          {"Braunschweig", "38", "0531"},
    {"Kiel", "24", "0431"},            {"Chemnitz", "09", "0371"},
    {"Halle (Saale)", "06", "0345"},   {"Magdeburg", "39", "0391"},
    {"Freiburg im Breisgau", "79", "0761"}, {"Krefeld", "47", "02151"},
    {"Mainz", "55", "06131"},          {"Lübeck", "23", "0451"},
    {"Erfurt", "99", "0361"},          {"Oberhausen", "46", "0208"},
    {"Rostock", "18", "0381"},         {"Kassel", "34", "0561"},
    {"Hagen", "58", "02331"},          {"Saarbrücken", "66", "0681"},
    {"Potsdam", "14", "0331"},         {"Ludwigshafen am Rhein", "67", "0621"},
    {"Oldenburg", "26", "0441"},       {"Osnabrück", "49", "0541"},
    {"Heidelberg", "69", "06221"},     {"Darmstadt", "64", "06151"},
    {"Regensburg", "93", "0941"},      {"Würzburg", "97", "0931"},
    {"Göttingen", "37", "0551"},       {"Ulm", "89", "0731"},
    {"Wolfsburg", "38", "05361"},      {"Pforzheim", "75", "07231"},
    {"Ingolstadt", "85", "0841"},      {"Offenbach am Main", "63", "069"},
    {"Fürth", "90", "0911"},           {"Bad Homburg", "61", "06172"},
    {"Garmisch-Partenkirchen", "82", "08821"}, {"Schwäbisch Hall", "74", "0791"},
    {"Neustadt/Weinstr.", "67", "06321"}, {"Neustadt bei Coburg", "96", "09568"},
    {"Titisee-Neustadt", "79", "07651"}, {"Quedlinburg", "06", "03946"},
    {"Bad Tölz", "83", "08041"},       {"Görlitz", "02", "03581"},
    {"Flensburg", "24", "0461"},       {"Passau", "94", "0851"},
    {"Konstanz", "78", "07531"},       {"Bamberg", "96", "0951"},
};

const char* const surnames[] = {
    "Müller",    "Schmidt",  "Schneider", "Fischer",  "Weber",     "Meyer",    "Wagner",
    "Becker",    "Schulz",   "Hoffmann",  "Schäfer",  "Koch",      "Bauer",    "Richter",
    "Klein",     "Wolf",     "Schröder",  "Neumann",  "Schwarz",   "Zimmermann", "Braun",
    "Krüger",    "Hofmann",  "Hartmann",  "Lange",    "Schmitt",   "Werner",   "Schmitz",
    "Krause",    "Meier",    "Lehmann",   "Schmid",   "Schulze",   "Maier",    "Köhler",
    "Herrmann",  "König",    "Walter",    "Mayer",    "Huber",     "Kaiser",   "Fuchs",
    "Peters",    "Lang",     "Scholz",    "Möller",   "Weiß",      "Jung",     "Hahn",
    "Schubert",  "Vogel",    "Friedrich", "Keller",   "Günther",   "Frank",    "Berger",
    "Winkler",   "Roth",     "Beck",      "Lorenz",   "Baumann",   "Franke",   "Albrecht",
    "Schuster",  "Simon",    "Ludwig",    "Böhm",     "Winter",    "Kraus",    "Martin",
    "Schumacher", "Krämer",  "Vogt",      "Stein",    "Jäger",     "Otto",     "Sommer",
    "Groß",      "Seidel",   "Heinrich",  "Brandt",   "Haas",      "Schreiber", "Graf",
    "Schulte",   "Dietrich", "Ziegler",   "Kuhn",     "Kühn",      "Pohl",     "Engel",
    "Horn",      "Busch",    "Bergmann",  "Thomas",   "Voigt",     "Sauer",    "Arnold",
    "Wolff",     "Pfeiffer", "von Bülow", "Oberländer-Schüßler",
};

const char* const maleNames[] = {"Peter",  "Michael", "Thomas", "Andreas", "Wolfgang", "Klaus",
                                 "Jürgen", "Günter",  "Stefan", "Uwe",     "Frank",    "Hans-Jörg",
                                 "Jörg",   "Lukas",   "Felix",  "Maximilian", "Jonas", "Björn"};
const char* const femaleNames[] = {"Ursula", "Monika",  "Petra",    "Elisabeth", "Sabine", "Renate",
                                   "Helga",  "Karin",   "Brigitte", "Ingrid",    "Jutta",  "Bärbel",
                                   "Anna",   "Lea",     "Sophie",   "Marie",     "Jülide", "Hannelore"};

const char* const streets[] = {
    "Hauptstraße", "Schulstraße", "Gartenstraße", "Bahnhofstraße", "Dorfstraße", "Bergstraße",
    "Birkenweg",   "Lindenstraße", "Kirchstraße", "Waldstraße",   "Ringstraße", "Schillerstr.",
    "Goethestraße", "Am Sportplatz", "Mühlenweg", "Wiesenweg",    "Rosenstraße", "Jahnstraße",
    "Friedrich-Ebert-Str.", "Kastanienallee", "Am Mühlbach", "Königsallee", "Große Bleiche",
    "Münsterplatz",
};

const char* const remarks[] = {
    "",
    "",
    "",
    "Geburtstag im März",
    "Weihnachtskarte schicken",
    "Kunde seit 1991",
    "neue Anschrift seit Juni\r\nalte: Postfach 12 04",
    "Bitte nur schriftlich",
    "Vereinskasse, Beitrag bezahlt",
    "Schwägerin von Frau Köhler",
};

struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        // xorshift64*: fast and plenty for made-up addresses
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint32_t>((state * 2685821657736338717ULL) >> 32);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((std::uint64_t(next()) * n) >> 32); }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) { return items[below(N)]; }
};

template <std::size_t N>
void put(char (&field)[N], const std::string& ansi) {
    std::memset(field, 0, N);
    std::memcpy(field, ansi.data(), std::min(ansi.size(), N - 1));
}

// Converted once: the tables are UTF-8, the file is Windows-1252.
template <std::size_t N>
std::vector<std::string> ansiTable(const char* const (&items)[N]) {
    std::vector<std::string> out;
    for (const char* s : items) out.push_back(ansiFromUtf8(s));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_addresses RECORDS FILE [DELETED_PERCENT]\n");
        return 2;
    }
    const long long count = std::atoll(argv[1]);
    const int deletedPercent = argc > 3 ? std::atoi(argv[3]) : 0;
    if (count < 0 || count > 0x7fffffff || deletedPercent < 0 || deletedPercent > 100) {
        std::fprintf(stderr, "make_addresses: bad arguments\n");
        return 2;
    }
    const auto surname = ansiTable(surnames), male = ansiTable(maleNames), female = ansiTable(femaleNames),
               street = ansiTable(streets), remark = ansiTable(remarks);
    std::vector<std::string> townName;
    for (const Town& t : towns) townName.push_back(ansiFromUtf8(t.name));

    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    Random rnd{0x4b6172746f6c696eULL};
    std::vector<AddressRecord> block(8192);
    for (long long done = 0; done < count;) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(block.size(), count - done));
        for (std::size_t i = 0; i < n; ++i) {
            AddressRecord& r = block[i];
            std::memset(&r, 0, sizeof r);
            const bool woman = rnd.below(2) == 0;
            const std::uint32_t kind = rnd.below(20);
            put(r.anrede, kind == 0 ? "Familie" : kind == 1 ? (woman ? "Frau Dr." : "Herrn Dr.")
                                                             : (woman ? "Frau" : "Herrn"));
            put(r.name, surname[rnd.below(static_cast<std::uint32_t>(surname.size()))]);
            if (kind != 0)
                put(r.vorname, woman ? female[rnd.below(static_cast<std::uint32_t>(female.size()))]
                                     : male[rnd.below(static_cast<std::uint32_t>(male.size()))]);
            std::string s = street[rnd.below(static_cast<std::uint32_t>(street.size()))];
            s += ' ';
            s += std::to_string(1 + rnd.below(rnd.below(4) == 0 ? 180 : 40));
            if (rnd.below(12) == 0) s += static_cast<char>('a' + rnd.below(3));
            put(r.strasse, s);
            const std::uint32_t t = rnd.below(static_cast<std::uint32_t>(std::size(towns)));
            const Town& town = towns[t];
            put(r.land, rnd.below(50) == 0 ? "" : "D");
            char plz[9];
            std::snprintf(plz, sizeof plz, "%s%03u", town.plz, rnd.below(1000));
            put(r.plz, plz);
            put(r.ort, townName[t]);
            char tel[17];
            std::snprintf(tel, sizeof tel, "%s %u", town.vorwahl, 100000 + rnd.below(8999999));
            if (rnd.below(8) != 0) put(r.telefon, tel);
            put(r.bemerkung, remark[rnd.below(static_cast<std::uint32_t>(remark.size()))]);
            r.geloescht = rnd.below(100) < static_cast<std::uint32_t>(deletedPercent) ? 1 : 0;
        }
        const std::size_t bytes = n * sizeof(AddressRecord);
        if (::write(fd, block.data(), bytes) != static_cast<ssize_t>(bytes)) {
            std::perror(argv[2]);
            ::close(fd);
            return 1;
        }
        done += static_cast<long long>(n);
    }
    if (::close(fd) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
