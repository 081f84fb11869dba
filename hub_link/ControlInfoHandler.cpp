// ControlInfoHandler: the value rules of a control_info input.
#include "ControlInfoHandler.h"

#include "ControlInfoReader.h"

ControlInfoHandler::ControlInfoHandler(std::vector<InputDescriptor>& out)
    : output(out),
      hashInputs(hashKey("INPUTS")),
      hashName(hashKey("NAME")),
      hashType(hashKey("TYPE")),
      hashDefault(hashKey("DEFAULT")),
      hashMin(hashKey("MIN")),
      hashMax(hashKey("MAX")),
      hashBool(hashKey("bool")),
      hashEvent(hashKey("event")),
      hashFloat(hashKey("float")),
      hashInt(hashKey("int")),
      hashText(hashKey("text")) {}

float* ControlInfoHandler::numberField() {
    if (currentKey == hashDefault) return &currentInput.defaultValue;
    if (currentKey == hashMin) return &currentInput.minValue;
    if (currentKey == hashMax) return &currentInput.maxValue;
    return nullptr;
}

// Name, text and the three numbers are reset here, but type is not. Only an object opened after
// some key, while inside an INPUTS array, starts an input; the root object opens while currentKey
// is still 0 and never does.
bool ControlInfoHandler::StartObject() {
    if (currentKey != 0 && inInputs) {
        // Also an object nested in an input: it starts the input afresh.
        inInput = true;
        currentInput.name.clear();
        currentInput.text.clear();
        currentInput.defaultValue = 0.0f;
        currentInput.minValue = 0.0f;
        currentInput.maxValue = 0.0f;
    }
    return true;
}

// The first closing brace met inside an input appends a copy of currentInput and clears inInput.
// So a nested object ends its input early, and the input's own brace then appends nothing.
bool ControlInfoHandler::EndObject(rapidjson::SizeType) {
    if (insideInput()) {
        output.push_back(currentInput);
        inInput = false;
    }
    return true;
}

// currentKey is the last key at any depth, so an "INPUTS" array nested anywhere in the document
// also opens the input list.
bool ControlInfoHandler::StartArray() {
    if (currentKey == hashInputs) inInputs = true;
    return true;
}

bool ControlInfoHandler::EndArray(rapidjson::SizeType) {
    inInputs = false;  // at the end of every array, also one nested in an input
    return true;
}

// Only the hash of the key is kept, so two keys with equal hashes are treated as the same key.
bool ControlInfoHandler::Key(const char* text, rapidjson::SizeType, bool) {
    currentKey = hashKey(text);
    return true;
}

// Returning false makes the reader stop the parse with an error. An unknown TYPE word does this,
// and so does a string DEFAULT read before a text TYPE, which means "TYPE" must come before
// "DEFAULT" in an input.
bool ControlInfoHandler::String(const char* text, rapidjson::SizeType, bool) {
    if (!insideInput()) return true;
    if (currentKey == hashName) {
        currentInput.name = text;
    } else if (currentKey == hashType) {
        int32_t word = hashKey(text);
        if (word == hashBool) {
            currentInput.type = HubValueBool;
        } else if (word == hashEvent) {
            currentInput.type = HubValueEvent;
        } else if (word == hashFloat) {
            currentInput.type = HubValueFloat;
        } else if (word == hashInt) {
            currentInput.type = HubValueInt;
        } else if (word == hashText) {
            currentInput.type = HubValueText;
        } else {
            return false;
        }
    } else if (currentKey == hashDefault) {
        if (currentInput.type != HubValueText) return false;
        currentInput.text = text;
    }
    return true;
}

// true becomes 1.0 and false becomes 0.0, for bool and event inputs only. A boolean under any key
// other than DEFAULT is ignored.
bool ControlInfoHandler::Bool(bool value) {
    if (!insideInput() || currentKey != hashDefault) return true;
    if (currentInput.type != HubValueBool && currentInput.type != HubValueEvent) return false;
    currentInput.defaultValue = value ? 1.0f : 0.0f;
    return true;
}

// A null is accepted anywhere and changes nothing.
bool ControlInfoHandler::Null() { return true; }

// Any integer inside an input requires type int, whatever its key. For example,
// {"TYPE":"float","DEFAULT":1} fails, because the reader reports 1 as an integer, not a double.
bool ControlInfoHandler::Int(int value) {
    if (!insideInput()) return true;
    if (currentInput.type != HubValueInt) return false;
    if (float* field = numberField()) *field = static_cast<float>(value);
    return true;
}

bool ControlInfoHandler::Uint(unsigned value) {
    // 2147483648 to 4294967295 become -2147483648 to -1.
    return Int(static_cast<int32_t>(value));
}

// Integers outside 32 bits are accepted and dropped, with no type check.
bool ControlInfoHandler::Int64(int64_t) { return true; }

bool ControlInfoHandler::Uint64(uint64_t) { return true; }

// A number with a fraction or exponent requires type float, and it is rounded to float precision
// when stored.
bool ControlInfoHandler::Double(double value) {
    if (!insideInput()) return true;
    if (currentInput.type != HubValueFloat) return false;
    if (float* field = numberField()) *field = static_cast<float>(value);
    return true;
}
