// The setter's record of one parameter: what goes into one slot of the setter block.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct ParameterRecord {
    std::string name;
    std::string text;                 // the value of a text parameter; empty for other types
    int32_t type = 0;                 // HubValueType code
    std::array<uint8_t, 64> value{};  // the encoded value of a numeric type
};
