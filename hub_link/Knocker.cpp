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
    HANDLE slot = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (slot == INVALID_HANDLE_VALUE) return -1;  // the hub is not listening
    const unsigned char message[8] = {};
    DWORD written = 0;
    BOOL sent = WriteFile(slot, message, sizeof(message), &written, nullptr);
    CloseHandle(slot);
    return sent ? 0 : -1;
}

void Knocker::close() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    std::memset(path, 0, sizeof(path));
}
