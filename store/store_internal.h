// Helpers shared by the record store and the whole-file commands.
#pragma once

#include <string>

namespace store {

// `filePath` holds the path as the file system spells it (UTF-8); only the
// caption shows it in the program's character set.

// Whether `path` names the same file as the open descriptor `fd`.
bool isSameFile(int fd, const std::string& path);
// Makes the entries of directory `dir` durable (names made or changed in it).
void syncDirectory(const std::string& dir);

}  // namespace store
