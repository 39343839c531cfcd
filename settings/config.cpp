// SPDX-License-Identifier: GPL-3.0-or-later
// "KARTOL.CFG": the print layout and the processing options between runs.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "settings/settings.h"
#include "base/file_ops.h"

namespace {

// The file's 36 bytes: the layout, then the options.
struct ConfigImage {
    PrintLayout layout;
    ProcessingOptions options;
};
static_assert(sizeof(ConfigImage) == 36);
static_assert(offsetof(ConfigImage, options) == 32);

std::string joined(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The file's name in `dir` as it is spelt there: files copied from the old
// system come in any case.  "KARTOL.CFG" itself when there is none.
std::string configFileName(const std::string& dir) {
    struct stat st;
    const std::string exact = joined(dir, CONFIG_FILE_NAME);
    if (::lstat(exact.c_str(), &st) == 0) return CONFIG_FILE_NAME;
    std::vector<std::string> found;
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (::strcasecmp(e->d_name, CONFIG_FILE_NAME) == 0) found.emplace_back(e->d_name);
        ::closedir(d);
    }
    if (found.empty()) return CONFIG_FILE_NAME;
    std::sort(found.begin(), found.end());
    return found.front();
}

// A settings file in a folder that others share (a network drive, a
// common folder) is used only when it is a regular file of the folder's
// owner or of the running user; a link under its name is followed only
// when the link itself is theirs.  Another user's file is neither read nor
// replaced: the run keeps its starting values and does not save them.
// (Its permissions are not asked: files copied from the old system often
// come writable by all, and they are the user's own.)
bool isOwnersSettings(const std::string& dir, const std::string& path) {
    struct stat folder, named;
    if (::stat(dir.empty() ? "." : dir.c_str(), &folder) != 0) return false;
    if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT;
    if (S_ISLNK(named.st_mode)) {
        if (named.st_uid != folder.st_uid && named.st_uid != ::geteuid()) return false;
        if (::stat(path.c_str(), &named) != 0) return false;
    }
    return S_ISREG(named.st_mode) && (named.st_uid == folder.st_uid || named.st_uid == ::geteuid());
}

}  // namespace

void setDefaultLayout(PrintLayout& layout) {
    std::memset(&layout, 0, sizeof layout);
    layout.printAnrede = 1;
    layout.printName = 1;
    layout.printVorname = 1;
    layout.printStrasse = 1;
    layout.printLand = 1;
    layout.printPlz = 1;
    layout.printOrt = 1;
    layout.printTelefon = 1;
    layout.printBemerkung = 0;
    layout.cardForm = 1;
    layout.listForm = 0;
    layout.withLabels = 0;
    layout.leftMargin[0] = '5';
    layout.rightMargin[0] = '5';
}

void setDefaultOptions(ProcessingOptions& options) {
    options.includeDeleted = 0;
    options.saveConfig = 1;
}

bool readConfigFile(const std::string& dir, PrintLayout& layout, ProcessingOptions& options) {
    // Only a plain file counts; a pipe or device of that name would block
    // the start or feed it garbage without end.
    const std::string path = joined(dir, configFileName(dir));
    if (!isOwnersSettings(dir, path)) return false;
    fileops::Fd fd(fileops::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A short file covers only its first fields; the others keep the
    // starting values.  Bytes beyond the 36th are not used.
    ConfigImage image;
    setDefaultLayout(image.layout);
    setDefaultOptions(image.options);
    unsigned char bytes[sizeof image];
    ssize_t got = fileops::preadAll(fd.get(), bytes, sizeof bytes, 0);
    if (got > 0) std::memcpy(&image, bytes, static_cast<std::size_t>(got));
    layout = image.layout;
    options = image.options;
    return true;
}

bool writeConfigFile(const std::string& dir, const PrintLayout& layout, const ProcessingOptions& options) {
    ConfigImage image;
    image.layout = layout;
    image.options = options;

    // The file is replaced under the name it has, keeping its permissions;
    // a symbolic link stays, and the file it points to is replaced.  A pipe
    // or a device under that name (or behind the link) stays what it is,
    // and the settings are not written.  Two programs writing at once each
    // write a temporary file of their own; the last rename wins, whole.
    const std::string path = joined(dir, configFileName(dir));
    if (!isOwnersSettings(dir, path)) return false;
    fileops::Replacement file;
    if (file.begin(path, fileops::LinkPolicy::FollowLink) != 0) return false;
    return fileops::pwriteAll(file.fd(), &image, sizeof image, 0) && file.commit() == 0;
}
