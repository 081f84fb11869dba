// The type code of a hub record and of a control_info input, and the byte encodings that go
// with each code (little-endian f32, u32 and i32 fields inside a record).
#pragma once

#include <cstddef>
#include <cstdint>

enum HubValueType : int32_t {
    HubValueBool = 0,
    HubValueEvent = 1,
    HubValueFloat = 10,
    HubValueText = 100,
    HubValueInt = 200,
    HubValueVec2 = 500,
    HubValueVec3 = 510,
    HubValueVec4 = 520,
    HubValueColor = 600,       // four unsigned bytes r, g, b, a
    HubValueFloatColor = 610,  // four f32 r, g, b, a
};

// Codes 0 and 1 compared unsigned, so a negative code is no bool.
inline bool hubIsBoolType(int32_t code) { return static_cast<uint32_t>(code) <= 1u; }

uint32_t hubReadU32(const uint8_t* bytes);
void hubWriteU32(uint8_t* bytes, uint32_t value);
int32_t hubReadI32(const uint8_t* bytes);
void hubWriteI32(uint8_t* bytes, int32_t value);
float hubReadFloat(const uint8_t* bytes);
void hubWriteFloat(uint8_t* bytes, float value);

// A bool's f32: true only when greater than 0.0 (0.0, -0.0, negatives and NaN are false).
inline bool hubBoolFromFloat(float value) { return value > 0.0f; }
// An int's f32, truncated toward zero; NaN and values outside the int32 range give -2147483648.
int32_t hubIntFromFloat(float value);
// The f32 nearest to an int.
inline float hubFloatFromInt(int32_t value) { return static_cast<float>(value); }
// A float or int range is used when min or max compares unequal to 0.0 (NaN does, -0.0 does not).
inline bool hubFloatRangeIsSet(float min, float max) { return min != 0.0f || max != 0.0f; }
// A vector range is used when any of its bytes in min or max is not zero (so -0.0 counts).
bool hubBytesAreSet(const uint8_t* min, const uint8_t* max, size_t count);
