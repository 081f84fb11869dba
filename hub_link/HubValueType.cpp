// Byte encodings of the hub's records.
#include "HubValueType.h"

#include <cmath>
#include <cstring>
#include <limits>

// Assembles the four bytes least significant first, so a field reads the same on any host; bytes
// 01 02 00 00 give 0x0201, which is 513.
uint32_t hubReadU32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

void hubWriteU32(uint8_t* b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

// Reuses the unsigned read and reinterprets it as two's complement, so bytes FF FF FF FF give -1.
int32_t hubReadI32(const uint8_t* b) { return static_cast<int32_t>(hubReadU32(b)); }

void hubWriteI32(uint8_t* b, int32_t v) { hubWriteU32(b, static_cast<uint32_t>(v)); }

float hubReadFloat(const uint8_t* b) {
    uint32_t bits = hubReadU32(b);
    float v;
    // The bits are copied unchanged instead of converted, so a stored NaN or -0.0 comes back as it
    // was written.
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

void hubWriteFloat(uint8_t* b, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    hubWriteU32(b, bits);
}

int32_t hubIntFromFloat(float value) {
    // -2^31 is representable; 2^31 is the first f32 above the range.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
    // Reached only inside the range, where the cast truncates toward zero: -1.9 gives -1 and 2.9
    // gives 2.
    return static_cast<int32_t>(value);
}

bool hubBytesAreSet(const uint8_t* min, const uint8_t* max, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Raw bytes are compared, so a -0.0 (sign byte 0x80) makes the range count as set.
        if (min[i] != 0 || max[i] != 0) return true;
    }
    return false;
}
