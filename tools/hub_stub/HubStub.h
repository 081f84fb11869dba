// hub_stub's hub: the two blocks and the mailslot of one client, the records it offers, and the
// report of every setter record that changed after a doorbell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SharedBlock.h"
#include "StubRecordSets.h"
#include "win32.h"

struct HubStubOptions {
    std::string client = "OUTPUT";
    uint32_t capacity = 512;
    int channels = 8;
    bool mixed = false;          // the mixed record set instead of CHANNEL_1..N
    bool hubTag = true;          // false: never accept values (hubTag stays 0)
    int64_t count = -1;          // count written into the getter block (-1: the number of records)
    int holdGetterMs = 0;        // hold the getter mutex this long after start-up
    bool exitHoldingGetter = false;
    bool printKnocks = false;    // a "knock N" line after each doorbell's change lines
};

class HubStub {
public:
    explicit HubStub(const HubStubOptions& options);
    ~HubStub();
    // Creates the blocks and the mailslot and fills the getter block; false with a message on stderr.
    bool start();
    // Serves doorbells and commands until quit, end of stdin is not an end; returns the exit code.
    int run(const volatile int& stopFlag);

private:
    bool setTag(size_t offset, bool on);
    bool setCount(int64_t count);
    void hold(SharedBlock& block, const std::string& which, int ms);
    void exitHolding(SharedBlock& block, const std::string& which);
    bool openMailslot();
    void closeMailslot();
    void onKnock();
    void command(const std::string& line, bool& quit);
    void* lockPatiently(SharedBlock& block);

    HubStubOptions options;
    std::vector<StubRecord> records;
    SharedBlock getter;
    SharedBlock setter;
    HANDLE mailslot = INVALID_HANDLE_VALUE;
    std::vector<std::vector<uint8_t>> seen;  // per slot: name, type and value bytes as last reported
    uint64_t knocks = 0;
};
