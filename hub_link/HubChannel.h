// The client's end of the hub exchange for one client name: the getter and setter blocks, the
// doorbell, and a local image of one block through which records are read and written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GetterRecord.h"
#include "Knocker.h"
#include "ParameterRecord.h"
#include "SharedBlock.h"

class HubChannel {
public:
    HubChannel() = default;
    ~HubChannel();
    HubChannel(const HubChannel&) = delete;
    HubChannel& operator=(const HubChannel&) = delete;

    // 0 on success; -1 with everything released and the reason in failure.
    int open(std::string clientName, uint32_t recordCapacity);
    void close();
    // True when the block held valid records and was copied into the image.
    bool readBlock(SharedBlock& block);
    // True when the getter block was read; the list then holds its records in slot order.
    bool readRecords(std::vector<GetterRecord>& list);
    // True when the setter block was written.
    bool writeRecords(const std::vector<ParameterRecord>& records, uint32_t tag);
    // True when the setter block was written and the doorbell was sent.
    bool publish(const std::vector<ParameterRecord>& records);

    char name[64] = {};       // the client name, set by a successful open
    SharedBlock getter;
    SharedBlock setter;
    Knocker knocker;
    uint8_t* image = nullptr;  // size bytes; null when closed
    uint64_t size = 0;         // (capacity + 1) x 256; 0 when closed
    uint32_t capacity = 0;
    std::string failure;       // why the last open failed, in words for a log line; empty after success

private:
    // Where the image differs from what the setter block was last given, so a write copies only
    // that: all of it (after open, a read, a failed doorbell), or the header and single slots.
    void forgetCopies();
    void slotChanged(uint32_t i);
    bool wholeImageChanged = true;
    bool headerChanged = false;
    std::vector<uint32_t> changedSlots;  // slot numbers, each once
    std::vector<uint8_t> changedSlot;    // per slot: listed in changedSlots
    uint8_t copiedHeader[8] = {};        // bytes 128 to 135 as last copied into the setter block
};
