// The doorbell: the hub's mailslot path for one client, and one 8-byte message per knock.
#pragma once

#include "win32.h"

class Knocker {
public:
    Knocker() = default;
    ~Knocker() { close(); }
    Knocker(const Knocker&) = delete;
    Knocker& operator=(const Knocker&) = delete;

    // 0, or -1 for a missing or empty name or one longer than kMaxName (path unchanged then).
    int setPath(const char* slotName);
    // 0 when the message was sent. The mailslot stays open from one knock to the next; a knock
    // that fails leaves it closed.
    int knock();
    void close();

    static constexpr size_t kMaxName = 74;  // what fits the path field after the prefix

    char path[88] = {};                    // "\\.\mailslot\" and the name; empty when not set
    HANDLE handle = INVALID_HANDLE_VALUE;  // the hub's mailslot, open since the last knock that succeeded

private:
    bool send();  // one message on the open handle
    void closeHandle();
};
