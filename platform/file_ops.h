// The system calls that change or sync a file (the address file's, the
// settings file's), with one hook for tests.  No Qt: part of the ground floor.
//
// Every operation that changes or syncs a file goes through here, so that a
// test can make the Nth of them fail (with an errno of its choosing) or end
// the process hard at that point.  In a normal run the hook is null and each
// call costs one test of a pointer.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace fileops {

// Writeback: starting a file's writeback early (a hint; the sync that
// follows is what makes the data durable).
enum class Op { Open, Read, Write, Sync, Rename, Remove, Chmod, Truncate, Writeback };

// Returns 0 to let the operation run, or an errno value to make it fail.
using Hook = int (*)(Op op);
extern Hook hook;

// When non-zero, each single write(2), pwrite(2) or writev(2) call moves at
// most this many bytes, as a nearly full disk or a signal can make it do,
// so that tests reach the paths that carry on after a partial write.
extern std::size_t writeChunkLimit;

bool injectedSlow(Op op);
// True (with errno set) when the hook fails this operation.
inline bool injected(Op op) {
    if (hook == nullptr) return false;
    return injectedSlow(op);
}

// open(2) and openat(2).
int open(const char* path, int flags, mode_t mode = 0);
int openat(int dirFd, const char* name, int flags, mode_t mode = 0);
// pread(2) until `size` bytes or the end of the file; -1 on error.
ssize_t preadAll(int fd, void* data, size_t size, off_t pos);
// pwrite(2) until all of `size` is written; false on any error.
bool pwriteAll(int fd, const void* data, size_t size, off_t pos);
// writev(2) until all pieces are written; the pieces are used up.
bool writevAll(int fd, iovec* pieces, int count);
// copy_file_range(2) of `size` bytes from `pos` of `from` to the current
// position of `to`, inside the kernel (file systems that can share the
// extents instead).  Returns the bytes copied: fewer than `size` when the
// source ends early or a call fails after some bytes (errno then set, 0 when
// the source just ended); -1 when nothing could be copied.
ssize_t copyRange(int from, off_t pos, int to, size_t size);
// Starts writing the range of `fd` out to the disk without waiting for it,
// so that the sync at the end has little left to wait for.
void startWriteback(int fd, off_t pos, off_t size);
bool fsync(int fd);
bool fchmod(int fd, mode_t mode);
bool unlinkat(int dirFd, const char* name);
bool linkat(int fromDir, const char* from, int toDir, const char* to);
bool renameat(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
bool ftruncate(int fd, off_t size);

// Path helpers.  The directory of "/a/b/c" is "/a/b"; of "c" it is ".".
std::string directoryOf(const std::string& path);
std::string nameOf(const std::string& path);

}  // namespace fileops
