// A named shared-memory block, mapped whole, with its named mutex and a re-entrant lock that
// waits a bounded time for it. Failures come back as values; nothing is thrown or logged.
#pragma once

#include <cstdint>

#include "win32.h"

class SharedBlock {
public:
    SharedBlock() = default;
    ~SharedBlock() { close(); }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    // 0 when the block is open (also when it already was), -1 with everything released and the
    // last error as the failed step left it (refusedSize tells a section smaller than asked).
    int open(const char* blockName, uint64_t blockSize);
    void close();
    // The view, or null when the mutex was not obtained within kLockWaitMs.
    void* lock();
    // Once for every successful lock, on the same thread.
    void unlock();

    static constexpr DWORD kLockWaitMs = 67;

    char name[64] = {};        // the block name, at most 63 characters
    void* view = nullptr;      // the whole section; null when closed
    uint64_t size = 0;         // the size given to the successful open
    HANDLE mapping = nullptr;  // non-null means open
    HANDLE mutex = nullptr;
    int32_t lockCount = 0;     // depth of the lock this object holds
    uint64_t refusedSize = 0;  // bytes of an existing section the last open refused as too small
    bool mutexRefused = false; // the last open failed at the block's mutex

private:
    int fail(DWORD error);  // closes what the open made, keeps the error, returns -1
};
