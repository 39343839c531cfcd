#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace fileops {

Hook hook = nullptr;
std::size_t writeChunkLimit = 0;

namespace {

std::size_t chunk(std::size_t size) {
    return writeChunkLimit != 0 && size > writeChunkLimit ? writeChunkLimit : size;
}

// writev(2) of at most `count` pieces, held to writeChunkLimit bytes.
ssize_t writevChunk(int fd, const iovec* pieces, int count) {
    if (writeChunkLimit == 0) return ::writev(fd, pieces, count);
    iovec limited[IOV_MAX];
    std::size_t left = writeChunkLimit;
    int n = 0;
    for (; n < count && left > 0; ++n) {
        limited[n] = pieces[n];
        if (limited[n].iov_len > left) limited[n].iov_len = left;
        left -= limited[n].iov_len;
    }
    return ::writev(fd, limited, n);
}

}  // namespace

bool injectedSlow(Op op) {
    int e = hook(op);
    if (e == 0) return false;
    errno = e;
    return true;
}

int open(const char* path, int flags, mode_t mode) {
    if (injected(Op::Open)) return -1;
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int openat(int dirFd, const char* name, int flags, mode_t mode) {
    if (injected(Op::Open)) return -1;
    int fd;
    do fd = ::openat(dirFd, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t preadAll(int fd, void* data, size_t size, off_t pos) {
    if (injected(Op::Read)) return -1;
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, pos + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool pwriteAll(int fd, const void* data, size_t size, off_t pos) {
    if (injected(Op::Write)) return false;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, chunk(size), pos);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        pos += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writevAll(int fd, iovec* pieces, int count) {
    if (injected(Op::Write)) return false;
    while (count > 0) {
        ssize_t n = writevChunk(fd, pieces, std::min(count, IOV_MAX));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        auto left = static_cast<size_t>(n);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

ssize_t copyRange(int from, off_t pos, int to, size_t size) {
    if (injected(Op::Write)) return -1;
    size_t done = 0;
    while (done < size) {
        loff_t in = pos + static_cast<off_t>(done);
        ssize_t n = ::copy_file_range(from, &in, to, nullptr, chunk(size - done), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        if (n == 0) {
            errno = 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void startWriteback(int fd, off_t pos, off_t size) {
    if (injected(Op::Writeback)) return;
    (void)::sync_file_range(fd, pos, size, SYNC_FILE_RANGE_WRITE);
}

bool fsync(int fd) {
    if (injected(Op::Sync)) return false;
    return ::fsync(fd) == 0;
}

bool fchmod(int fd, mode_t mode) {
    if (injected(Op::Chmod)) return false;
    return ::fchmod(fd, mode) == 0;
}

bool unlinkat(int dirFd, const char* name) {
    if (injected(Op::Remove)) return false;
    return ::unlinkat(dirFd, name, 0) == 0;
}

bool linkat(int fromDir, const char* from, int toDir, const char* to) {
    if (injected(Op::Rename)) return false;
    return ::linkat(fromDir, from, toDir, to, 0) == 0;
}

bool renameat(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (injected(Op::Rename)) return false;
    if (flags == 0) return ::renameat(fromDir, from, toDir, to) == 0;
    return ::renameat2(fromDir, from, toDir, to, flags) == 0;
}

bool ftruncate(int fd, off_t size) {
    if (injected(Op::Truncate)) return false;
    return ::ftruncate(fd, size) == 0;
}


std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace fileops
