// One 256-byte record slot of a hub block: name, type code and either the numeric value with
// its range or, for text records, one text field.
#pragma once

#include <cstddef>
#include <cstdint>

struct HubRecord {
    char name[16];  // ended by a zero byte inside the field
    int32_t type;   // HubValueType code
    union {
        struct {
            uint8_t value[64];
            uint8_t min[64];
            uint8_t max[64];
            uint8_t reserved[44];
        } numeric;
        char text[236];  // type 100: ended by a zero byte inside the field
    };
};

static_assert(sizeof(HubRecord) == 256, "a hub record is 256 bytes");
static_assert(offsetof(HubRecord, type) == 16, "type at offset 16");
static_assert(offsetof(HubRecord, numeric) == 20 && offsetof(HubRecord, text) == 20, "value and text at 20");

constexpr size_t kRecordSize = 256;
constexpr size_t kRecordNameOffset = 0;
constexpr size_t kRecordNameSize = 16;
constexpr size_t kRecordTypeOffset = 16;
constexpr size_t kRecordValueOffset = 20;
constexpr size_t kRecordMinOffset = 84;
constexpr size_t kRecordMaxOffset = 148;
constexpr size_t kRecordFieldSize = 64;  // value, min and max
constexpr size_t kRecordTextOffset = 20;
constexpr size_t kRecordTextSize = 236;

// Bytes of a block for a capacity: a header and capacity slots.
constexpr uint64_t hubBlockSize(uint32_t capacity) { return (static_cast<uint64_t>(capacity) + 1) * kRecordSize; }
