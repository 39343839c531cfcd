// SPDX-License-Identifier: GPL-3.0-or-later
// Global memory blocks and the string helpers of the window system.
//
// A block is a heap allocation with a header that remembers its size and how
// often it is locked.  Movable and fixed blocks behave alike here: nothing
// ever moves them.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/winapi.h"

namespace {

struct GlobalBlock {
    DWORD size;
    int locks;
    unsigned char* data;
};

GlobalBlock* blockOf(HGLOBAL h) { return reinterpret_cast<GlobalBlock*>(h); }

}  // namespace

int lstrlen(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

LPSTR lstrcpy(LPSTR dest, LPCSTR src) {
    if (!dest || !src) return nullptr;
    return std::strcpy(dest, src);
}

HGLOBAL GlobalAlloc(UINT /*flags*/, DWORD bytes) {
    auto* block = new (std::nothrow) GlobalBlock{bytes, 0, nullptr};
    if (!block) return nullptr;
    // Zeroed, and never of size 0, so that a lock always yields memory.
    block->data = static_cast<unsigned char*>(std::calloc(bytes ? bytes : 1, 1));
    if (!block->data) {
        delete block;
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(block);
}

void* GlobalLock(HGLOBAL h) {
    GlobalBlock* block = blockOf(h);
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
    GlobalBlock* block = blockOf(h);
    if (!block || block->locks == 0) return FALSE;
    --block->locks;
    return block->locks > 0 ? TRUE : FALSE;  // TRUE while it is still locked
}

HGLOBAL GlobalFree(HGLOBAL h) {
    GlobalBlock* block = blockOf(h);
    if (!block) return nullptr;
    std::free(block->data);
    delete block;
    return nullptr;
}

DWORD GlobalSize(HGLOBAL h) {
    GlobalBlock* block = blockOf(h);
    return block ? block->size : 0;
}
