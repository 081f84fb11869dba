// Knocker: one message to the hub's mailslot.
#include "Knocker.h"

#include <cstring>

namespace {
const char kMailslotPrefix[] = "\\\\.\\mailslot\\";
}

int Knocker::setPath(const char* slotName) {
    if (slotName == nullptr || slotName[0] == '\0') return -1;
    // A cut name would ring another client's bell: refuse it instead.
    if (std::strlen(slotName) > kMaxName) return -1;
    std::memset(path, 0, sizeof(path));
    std::memcpy(path, kMailslotPrefix, sizeof(kMailslotPrefix) - 1);
    std::strcat(path, slotName);
    return 0;
}

int Knocker::knock() {
    if (path[0] == '\0') return -1;
    // A knock comes every frame and one write is all it needs, so the mailslot stays open between
    // knocks. A write that fails (the hub has gone, or serves a new mailslot since it started
    // again) is tried once more on a fresh handle; a knock that fails leaves nothing open.
    if (handle != INVALID_HANDLE_VALUE && send()) return 0;
    closeHandle();
    handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;  // the hub is not listening
    if (send()) return 0;
    closeHandle();
    return -1;
}

bool Knocker::send() {
    const unsigned char message[8] = {};
    DWORD written = 0;
    return WriteFile(handle, message, sizeof(message), &written, nullptr) != FALSE;
}

void Knocker::closeHandle() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

void Knocker::close() {
    closeHandle();
    std::memset(path, 0, sizeof(path));
}
