// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin duplicates: the groups of cards that are probably one person,
// each with what its cards share and how sure that is; with --merge=N the
// group's cards merged into its first by the preselection (--dry-run only
// shows it).
#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "search/duplicates.h"
#include "search/scan.h"

namespace cli {

namespace {

struct DuplicatesArguments {
    doubles::FindRequest find;
    int merge = 0;  // the group to merge, 1-based; 0: list them
    bool dryRun = false;
    std::string path;
};

std::string groupHeading(std::size_t number, const doubles::Group& g) {
    return "Gruppe " + std::to_string(number) + ", " + std::to_string(g.score) +
           " Punkte: " + doubles::reasonText(g.reasons) + "\n";
}

std::string cardLine(std::int32_t n, const AddressRecord& r) {
    char line[HIT_LINE_SIZE];
    buildHitLine(r, line);
    return std::to_string(n) + "\t" + shownAnsi(line) + "\n";
}

int listGroups(const store::AddressFile& file, const std::vector<doubles::Group>& groups, Output& out) {
    AddressRecord r;
    for (std::size_t i = 0; i < groups.size() && out.error() == 0; ++i) {
        std::string text = (i > 0 ? "\n" : "") + groupHeading(i + 1, groups[i]);
        for (const std::int32_t n : groups[i].records) {
            if (file.read(n, r) != RECORD_SIZE) return fail(syserr::Error{"kann nicht gelesen werden", file.path(), errno != 0 ? errno : ERANGE});
            text += cardLine(n, r);
        }
        out.put(text);
    }
    return EXIT_DONE;
}

// The merged card field by field, with the record each value comes from.
std::string mergeText(const doubles::Group& g, const std::vector<AddressRecord>& cards, const doubles::Choice& choice,
                      const AddressRecord& merged) {
    std::string text = "Satz " + std::to_string(g.records.front()) + " wird zu:\n";
    for (std::size_t f = 0; f < store::RECORD_FIELDS.size(); ++f) {
        const store::RecordField& field = store::RECORD_FIELDS[f];
        std::string value = shownAnsi(store::fieldText(merged, field));
        for (std::size_t at = 0; (at = value.find("\r\n", at)) != std::string::npos;) value.replace(at, 2, " / ");
        text += std::string("  ") + field.heading + ": " + value;
        if (!value.empty()) text += " (aus Satz " + std::to_string(g.records[choice[f]]) + ")";
        text += "\n";
    }
    for (std::size_t i = 1; i < cards.size(); ++i)
        text += "Satz " + std::to_string(g.records[i]) + " wird als gelöscht markiert.\n";
    return text;
}

int mergeGroup(store::AddressFile& file, const DuplicatesArguments& a, const std::vector<doubles::Group>& groups,
               Output& out) {
    if (static_cast<std::size_t>(a.merge) > groups.size())
        return fail("duplicates: keine Gruppe " + std::to_string(a.merge) + " (es gibt " +
                    std::to_string(groups.size()) + ")");
    const doubles::Group& g = groups[static_cast<std::size_t>(a.merge) - 1];
    std::vector<AddressRecord> cards;
    if (const int err = doubles::readCards(file, g, cards); err != 0)
        return fail(syserr::Error{"kann nicht gelesen werden", a.path, err});
    const doubles::Choice choice = doubles::preselect(cards);
    const AddressRecord merged = doubles::mergedCard(cards, choice);
    out.put(groupHeading(static_cast<std::size_t>(a.merge), g));
    for (std::size_t i = 0; i < cards.size(); ++i) out.put(cardLine(g.records[i], cards[i]));
    out.put(mergeText(g, cards, choice, merged));
    if (a.dryRun) {
        out.put("Nichts geschrieben (--dry-run).\n");
        return EXIT_DONE;
    }
    // The listing was read without the lock; the merge writes only while
    // each record still holds the bytes just shown.
    if (const int err = doubles::applyMerge(file, g, cards, merged); err != 0) {
        out.finish();
        if (err == store::RECORD_CHANGED)
            return fail("duplicates: " + a.path + ": ein Satz der Gruppe wurde inzwischen von einem anderen Programm "
                        "geändert; nichts zusammengeführt");
        return fail(syserr::Error{"kann nicht geschrieben werden", a.path, err});
    }
    out.put("Zusammengeführt.\n");
    return EXIT_CHANGED;
}

}  // namespace

int runDuplicates(int argc, char** argv) {
    DuplicatesArguments a;
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [&](std::string_view arg) -> std::optional<int> {
        if (arg == "--deleted") {
            a.find.includeDeleted = true;
        } else if (arg == "--dry-run") {
            a.dryRun = true;
        } else if (arg.substr(0, 8) == "--merge=") {
            const std::string_view v = arg.substr(8);
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), a.merge);
            if (ec != std::errc() || end != v.data() + v.size() || a.merge < 1)
                return fail("duplicates: --merge= braucht die Nummer einer Gruppe (1, 2, …)");
        } else {
            return fail("duplicates: unbekannte Option \"" + std::string(arg) + "\"");
        }
        return std::nullopt;
    });
    if (stop) return *stop;
    if (files.size() != 1) return fail("duplicates: genau eine Adressdatei angeben (Hilfe: kartolin --help)");
    if (a.dryRun && a.merge == 0) return fail("duplicates: --dry-run nur mit --merge=GRUPPE");
    a.path = files[0];

    store::AddressFile file;
    if (!openAddressFileForReading(file, a.path)) return EXIT_ERROR;
    if (!looksLikeAddressRecords(file)) return fail(a.path + ": ist keine Adressdatei");
    if (a.merge > 0 && !a.dryRun) {
        if (const int err = file.open(a.path); err != 0)
            return fail(syserr::Error{"kann nicht beschrieben werden", a.path, err});
        noteInterrupted(file);
    }
    std::vector<doubles::Group> groups;
    if (const int err = doubles::findGroups(file, a.find, groups); err != 0)
        return fail(syserr::Error{"kann nicht gelesen werden", a.path, err});
    Output out(1);
    int status = a.merge > 0 ? mergeGroup(file, a, groups, out) : listGroups(file, groups, out);
    if (a.merge > 0 && !a.dryRun) noteInterrupted(file);  // what the merge's change swept
    if (a.merge == 0 && status == EXIT_DONE && groups.empty()) status = EXIT_CHANGED;  // as a search without hits
    if (const int err = out.finish(); err != 0 && status != EXIT_ERROR)
        return fail(syserr::Error{"kann nicht geschrieben werden", "Standardausgabe", err});
    return status;
}

}  // namespace cli
