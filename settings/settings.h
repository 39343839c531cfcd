// SPDX-License-Identifier: GPL-3.0-or-later
// The print layout and the processing options, kept in "KARTOL.CFG".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PrintLayout {
    std::uint16_t printAnrede;
    std::uint16_t printName;
    std::uint16_t printVorname;
    std::uint16_t printStrasse;
    std::uint16_t printLand;
    std::uint16_t printPlz;
    std::uint16_t printOrt;
    std::uint16_t printTelefon;
    std::uint16_t printBemerkung;
    std::uint16_t cardForm;
    std::uint16_t listForm;
    std::uint16_t withLabels;
    char leftMargin[4];
    char rightMargin[4];
};

static_assert(sizeof(PrintLayout) == 32);
static_assert(offsetof(PrintLayout, printBemerkung) == 16);
static_assert(offsetof(PrintLayout, cardForm) == 18);
static_assert(offsetof(PrintLayout, listForm) == 20);
static_assert(offsetof(PrintLayout, withLabels) == 22);
static_assert(offsetof(PrintLayout, leftMargin) == 24);
static_assert(offsetof(PrintLayout, rightMargin) == 28);

struct ProcessingOptions {
    std::uint16_t includeDeleted;
    std::uint16_t saveConfig;
};

static_assert(sizeof(ProcessingOptions) == 4);
static_assert(offsetof(ProcessingOptions, saveConfig) == 2);

// The configuration file's name; the program keeps it in the current
// directory.
inline constexpr const char* CONFIG_FILE_NAME = "KARTOL.CFG";

// The layout a first run starts with: every field but the remark, as cards,
// without labels, margins of 5.
void setDefaultLayout(PrintLayout& layout);
// The options a first run starts with: deleted addresses are not searched,
// the settings are saved at the end of the run.
void setDefaultOptions(ProcessingOptions& options);

// Reads the configuration file of directory `dir` ("KARTOL.CFG" in any
// case).  False, with `layout` and `options` untouched, when there is no
// such plain file, or when it is not the folder owner's or the running
// user's (see config.cpp).  A short file sets only the fields it covers; the others
// get the starting values.
bool readConfigFile(const std::string& dir, PrintLayout& layout, ProcessingOptions& options);
// Writes the 36 bytes as a new file that replaces the one in `dir` (under
// the name found there, keeping its permissions; behind a symbolic link,
// the file it points to) once it is synced.  False when the file could not
// be put in place, or when the file there is another user's; the old one
// is then as it was.
bool writeConfigFile(const std::string& dir, const PrintLayout& layout, const ProcessingOptions& options);
