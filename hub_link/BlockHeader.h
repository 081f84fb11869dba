// The first 256 bytes of a hub block: the tags and the record count, with the hub's own areas.
#pragma once

#include <cstddef>
#include <cstdint>

// The fixed tag the client and the hub share: the bytes "HUB1".
constexpr uint32_t kHubTag = 0x31425548;

struct BlockHeader {
    uint32_t hubTag;        // the hub tag while the hub accepts values (getter block; hub only)
    uint8_t hubArea[124];   // the hub's; never written by the client
    uint32_t dataTag;       // the hub tag when the records are valid
    uint32_t count;         // valid records in slots 0 to count - 1
    uint8_t reserved[120];  // the hub's; the client repeats the getter block's bytes
};

static_assert(sizeof(BlockHeader) == 256, "a block header is 256 bytes");
static_assert(offsetof(BlockHeader, dataTag) == 128, "dataTag at offset 128");
static_assert(offsetof(BlockHeader, count) == 132, "count at offset 132");

constexpr size_t kBlockHeaderSize = 256;
constexpr size_t kHubTagOffset = 0;
constexpr size_t kDataTagOffset = 128;
constexpr size_t kCountOffset = 132;
constexpr size_t kHeaderReservedOffset = 136;
