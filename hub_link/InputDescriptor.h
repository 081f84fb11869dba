// One input of a control_info file.
#pragma once

#include <cstdint>
#include <string>

#include "HubValueType.h"

struct InputDescriptor {
    std::string name;            // "NAME"; empty when the input has none
    std::string text;            // "DEFAULT" of a text input; empty for other inputs
    int32_t type = HubValueFloat;  // HubValueType code from "TYPE"
    float defaultValue = 0.0f;   // "DEFAULT" of a bool, event, int or float input (true 1.0, false 0.0)
    float minValue = 0.0f;       // "MIN"
    float maxValue = 0.0f;       // "MAX"
};
