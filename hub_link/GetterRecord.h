// One record as read from the getter block: the parameter's fields and the hub's range bytes.
// Copying it into a ParameterRecord keeps the first four fields.
#pragma once

#include <array>
#include <cstdint>

#include "ParameterRecord.h"

struct GetterRecord : ParameterRecord {
    std::array<uint8_t, 64> min{};  // zero for text
    std::array<uint8_t, 64> max{};  // zero for text
};
