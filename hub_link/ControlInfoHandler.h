// The SAX handler that turns a control_info document into InputDescriptors: a flat state
// machine on two flags (inside an "INPUTS" array, inside one input), keys and type words
// recognised by their hashKey value.
#pragma once

#include <rapidjson/reader.h>

#include <cstdint>
#include <vector>

#include "InputDescriptor.h"

class ControlInfoHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ControlInfoHandler> {
public:
    explicit ControlInfoHandler(std::vector<InputDescriptor>& output);

    bool StartObject();
    bool EndObject(rapidjson::SizeType memberCount);
    bool StartArray();
    bool EndArray(rapidjson::SizeType elementCount);
    bool Key(const char* text, rapidjson::SizeType length, bool copy);
    bool String(const char* text, rapidjson::SizeType length, bool copy);
    bool Bool(bool value);
    bool Null();
    bool Int(int value);
    bool Uint(unsigned value);
    bool Int64(int64_t value);
    bool Uint64(uint64_t value);
    bool Double(double value);

    std::vector<InputDescriptor>& output;  // finished inputs are appended here; not owned
    // The input under construction. Its type carries over from one input to the next; before
    // the document's first "TYPE" it is float.
    InputDescriptor currentInput;
    int32_t currentKey = 0;  // hashKey of the most recent key, at any depth
    int32_t hashInputs;
    int32_t hashName;
    int32_t hashType;
    int32_t hashDefault;
    int32_t hashMin;
    int32_t hashMax;
    int32_t hashBool;
    int32_t hashEvent;
    int32_t hashFloat;
    int32_t hashInt;
    int32_t hashText;
    bool inInputs = false;  // inside an "INPUTS" array
    bool inInput = false;   // inside one input object

private:
    bool insideInput() const { return inInputs && inInput; }
    // The field that DEFAULT, MIN or MAX names, or null for any other key.
    float* numberField();
};
