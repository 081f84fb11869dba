// Memory that a test and the processes it forks afterwards share, for what those report back.
#pragma once

#include <sys/mman.h>

#include <new>

// A T, value-initialised, in memory shared with every child forked after this; null when none.
template <class T>
T* sharedWithChildren() {
    void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) T{};
}

template <class T>
void releaseShared(T* shared) {
    if (shared != nullptr) munmap(shared, sizeof(T));
}
