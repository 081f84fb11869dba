// hub_stub's record sets and how they are laid into a getter block.
#include "StubRecordSets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BlockHeader.h"
#include "HubRecord.h"
#include "HubValueType.h"

// Names run from CHANNEL_1 up to CHANNEL_n; n of 0 or less gives an empty set.
std::vector<StubRecord> channelRecords(int n) {
    std::vector<StubRecord> records;
    for (int i = 1; i <= n; ++i) {
        StubRecord r;
        r.name = "CHANNEL_" + std::to_string(i);
        r.type = HubValueInt;
        r.value = {0.0f};
        r.min = {0.0f};
        r.max = {255.0f};
        records.push_back(r);
    }
    return records;
}

std::vector<StubRecord> mixedRecords() {
    const float nan = std::nanf("");
    std::vector<StubRecord> r(17);
    // Each brace list fills name, type, value, min, max, bytes and text in order; empty lists
    // leave a field's bytes zero in the block.
    r[0] = {"flag", HubValueBool, {0.5f}, {}, {}, {}, {}};
    r[1] = {"pulse", HubValueEvent, {-0.0f}, {}, {}, {}, {}};
    r[2] = {"gain", HubValueFloat, {0.25f}, {0.0f}, {2.0f}, {}, {}};
    r[3] = {"label", HubValueText, {}, {}, {}, {}, "hello hub"};
    r[4] = {"level", HubValueInt, {2.9f}, {0.0f}, {255.0f}, {}, {}};
    r[5] = {"offset", HubValueInt, {-2.9f}, {-0.0f}, {-0.0f}, {}, {}};
    r[6] = {"big", HubValueInt, {3.0e9f}, {}, {}, {}, {}};
    r[7] = {"pos", HubValueVec2, {0.5f, 0.25f}, {-0.0f, 0.0f}, {0.0f, 0.0f}, {}, {}};
    r[8] = {"dir", HubValueVec3, {1.0f, 2.0f, 3.0f}, {}, {}, {}, {}};
    r[9] = {"quat", HubValueVec4, {0.1f, 0.2f, 0.3f, 0.4f}, {-1.0f, -1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {}, {}};
    r[10] = {"tint", HubValueColor, {}, {}, {}, {255, 128, 0, 255}, {}};
    r[11] = {"glow", HubValueFloatColor, {0.1f, 0.2f, 0.3f, 1.0f}, {}, {}, {}, {}};
    // Codes 42 and -5 match no listed type, so describe prints them as a single float.
    r[12] = {"mystery", 42, {3.5f}, {0.0f}, {10.0f}, {}, {}};
    r[13] = {"nanf", HubValueFloat, {nan}, {nan}, {0.0f}, {}, {}};
    r[14] = {"level", HubValueInt, {300.0f}, {0.0f}, {255.0f}, {}, {}};
    r[15] = {"negcode", -5, {1.5f}, {}, {}, {}, {}};
    r[16] = {"ABCDEFGHIJKLMNOP", HubValueFloat, {0.75f}, {}, {}, {}, {}};
    return r;
}

namespace {

// Bytes of the value, min and max fields that the type itself uses.
size_t ownBytes(int32_t type, bool range) {
    // For range false this gives the value bytes a type uses; for range true, its min and max
    // bytes. For example, Vec3 gives 12 both ways, so bytes 12 onward get the tail pattern. Bool,
    // event and byte colour use 4 value bytes and no range bytes.
    switch (type) {
        case HubValueBool:
        case HubValueEvent:
        case HubValueColor: return range ? 0 : 4;
        case HubValueVec2: return 8;
        case HubValueVec3: return 12;
        case HubValueVec4:
        case HubValueFloatColor: return range ? (type == HubValueVec4 ? 16 : 0) : 16;
        default: return 4;
    }
}

// Writes at most 16 components, 64 bytes.
void putFloats(uint8_t* field, const std::vector<float>& values) {
    for (size_t i = 0; i < values.size() && i < 16; ++i) hubWriteFloat(field + 4 * i, values[i]);
}

}  // namespace

void writeRecordSet(uint8_t* view, uint32_t capacity, const std::vector<StubRecord>& records, bool patterns,
                    int64_t count) {
    uint64_t size = hubBlockSize(capacity);
    // Zeroing the whole block first means that without patterns, every byte not written below is
    // zero.
    std::memset(view, 0, static_cast<size_t>(size));
    if (patterns) {
        std::memset(view + 4, kHubAreaByte, kDataTagOffset - 4);
        std::memset(view + kHeaderReservedOffset, kHeaderReservedByte, kBlockHeaderSize - kHeaderReservedOffset);
    }
    size_t n = std::min<size_t>(records.size(), capacity);
    for (size_t i = 0; i < capacity; ++i) {
        uint8_t* slot = view + kBlockHeaderSize + i * kRecordSize;
        if (i >= n) {
            if (patterns) std::memset(slot, kUnusedSlotByte, kRecordSize);
            continue;
        }
        const StubRecord& r = records[i];
        // Copies at most kRecordNameSize bytes with no added terminator; a shorter name ends in
        // the zero bytes left by the memset.
        std::memcpy(slot + kRecordNameOffset, r.name.data(), std::min(r.name.size(), kRecordNameSize));
        hubWriteI32(slot + kRecordTypeOffset, r.type);
        if (r.type == HubValueText) {
            // At most kRecordTextSize - 1 bytes are copied, so a zero byte always ends the text;
            // text slots get no value, range or reserved patterns.
            std::memcpy(slot + kRecordTextOffset, r.text.data(), std::min(r.text.size(), kRecordTextSize - 1));
            continue;
        }
        uint8_t* value = slot + kRecordValueOffset;
        uint8_t* min = slot + kRecordMinOffset;
        uint8_t* max = slot + kRecordMaxOffset;
        if (patterns) {
            size_t own = ownBytes(r.type, false);
            size_t ownRange = ownBytes(r.type, true);
            std::memset(value + own, kValueTailByte, kRecordFieldSize - own);
            std::memset(min + ownRange, kRangeTailByte, kRecordFieldSize - ownRange);
            std::memset(max + ownRange, kRangeTailByte, kRecordFieldSize - ownRange);
            std::memset(slot + 212, kSlotReservedByte, kRecordSize - 212);
        }
        // The float components are written first, then any colour bytes overwrite the first 4
        // bytes of the value field.
        putFloats(value, r.value);
        std::copy_n(r.bytes.begin(), std::min<size_t>(r.bytes.size(), 4), value);  // most records have none
        putFloats(min, r.min);
        putFloats(max, r.max);
    }
    // A negative count means "the number of records laid in", which is clamped to capacity.
    hubWriteU32(view + kCountOffset, count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(n));
}
