// The record sets hub_stub can put into a getter block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StubRecord {
    std::string name;           // up to 16 bytes; a 16-byte name has no zero byte in its field
    int32_t type = 0;           // HubValueType code
    std::vector<float> value;   // f32 components from byte 0 of the value field
    std::vector<float> min;     // f32 components of min (empty: zero bytes)
    std::vector<float> max;
    std::vector<uint8_t> bytes; // byte colour: r, g, b, a in the value field
    std::string text;           // type 100
};

// CHANNEL_1 .. CHANNEL_n: int records with value 0 and range 0 to 255.
std::vector<StubRecord> channelRecords(int n);
// One record per HubValueType code and the edge cases around them (see hub_stub --help).
std::vector<StubRecord> mixedRecords();

// Header and slot bytes the client must carry back untouched; mixed sets fill them with these.
constexpr uint8_t kHubAreaByte = 0x11;        // header bytes 4 to 127
constexpr uint8_t kHeaderReservedByte = 0x22;  // header bytes 136 to 255
constexpr uint8_t kUnusedSlotByte = 0x33;      // every byte of the slots from count on
constexpr uint8_t kValueTailByte = 0x5A;       // value bytes beyond the type's own
constexpr uint8_t kRangeTailByte = 0x66;       // min and max bytes beyond the type's own (all for bool, colours)
constexpr uint8_t kSlotReservedByte = 0x77;    // slot bytes 212 to 255

// Writes the records into a block view of (capacity + 1) x 256 bytes: header areas, slots, count
// (`count` when not negative, else the number of records); tags are left to the caller.
// With patterns, the bytes the hub owns get the values above; else they are zero.
void writeRecordSet(uint8_t* view, uint32_t capacity, const std::vector<StubRecord>& records, bool patterns,
                    int64_t count);
