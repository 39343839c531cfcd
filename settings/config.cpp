// "KARTOL.CFG": the print layout and the processing options between runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/main_window.h"
#include "settings/settings.h"

namespace {

// The file's 36 bytes: the layout, then the options.
struct ConfigImage {
    PrintLayout layout;
    ProcessingOptions options;
};
static_assert(sizeof(ConfigImage) == 36);
static_assert(offsetof(ConfigImage, options) == 32);

// The new file is written under this name beside the old one and then
// renamed over it, so the old file stays whole until the new one is.
constexpr const char* NEW_CONFIG_FILE_NAME = "KARTOL.CF$";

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

bool TMyWindow::readConfigFile() {
    // Only a plain file counts; a pipe or device of that name would block
    // the start or feed it garbage without end.
    int fd = ::open(CONFIG_FILE_NAME, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    std::FILE* file = nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (file = ::fdopen(fd, "rb")) == nullptr) {
        ::close(fd);
        return false;
    }
    // A short file covers only its first fields; the others keep the
    // starting values.  Bytes beyond the 36th are not used.
    ConfigImage image;
    setDefaultLayout(image.layout);
    setDefaultOptions(image.options);
    std::size_t got = std::fread(&image, 1, sizeof image, file);
    (void)got;
    std::fclose(file);
    layout = image.layout;
    options = image.options;
    return true;
}

bool TMyWindow::writeConfigFile() {
    if (options.saveConfig != 1) return false;
    ConfigImage image;
    image.layout = layout;
    image.options = options;

    // A fresh file, never one reached through a link left under its name.
    ::unlink(NEW_CONFIG_FILE_NAME);
    int fd = ::open(NEW_CONFIG_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        std::remove(NEW_CONFIG_FILE_NAME);
        return false;
    }
    bool ok = std::fwrite(&image, 1, sizeof image, file) == sizeof image;
    ok = std::fflush(file) == 0 && ok;
    ok = ::fsync(::fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(NEW_CONFIG_FILE_NAME, CONFIG_FILE_NAME) != 0) {
        std::remove(NEW_CONFIG_FILE_NAME);
        return false;
    }
    // Make the new name itself durable.
    int dir = ::open(".", O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
