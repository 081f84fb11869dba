// Argument storage and typed reads of an OSC message.
#include "ofxOscMessage.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "ofLog.h"
#include "ofUtils.h"

namespace {

const char* const logModule = "ofxOscMessage";

bool isIntegerTag(ofxOscArgType t) {
    return t == OFXOSC_TYPE_INT32 || t == OFXOSC_TYPE_INT64 || t == OFXOSC_TYPE_CHAR;
}

bool isRealTag(ofxOscArgType t) { return t == OFXOSC_TYPE_FLOAT || t == OFXOSC_TYPE_DOUBLE; }

bool isBoolTag(ofxOscArgType t) { return t == OFXOSC_TYPE_TRUE || t == OFXOSC_TYPE_FALSE; }

// The tag is printed as its own character, so a float argument asked for as a string logs "has
// type f".
void wrongType(const char* getter, std::size_t index, ofxOscArgType t) {
    ofLogError(logModule) << getter << "(): argument " << index << " has type "
                          << static_cast<char>(t) << ", not convertible";
}

// Saturates, as a cast of an out-of-range or NaN value would be undefined.
int64_t realToInteger(double v) {
    // Only NaN compares unequal to itself, so NaN becomes 0.
    if (!(v == v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Numbers of any width, and T/F as 1/0; false when the argument holds no number.
bool asNumber(const ofxOscArg& a, double& real, int64_t& integer) {
    if (isIntegerTag(a.type)) {
        integer = a.integer;
        real = static_cast<double>(a.integer);
        return true;
    }
    if (isRealTag(a.type)) {
        real = a.real;
        integer = realToInteger(a.real);
        return true;
    }
    if (isBoolTag(a.type)) {
        // T gives 1 and F gives 0, so the boolean arguments read as numbers too.
        integer = a.type == OFXOSC_TYPE_TRUE;
        real = static_cast<double>(integer);
        return true;
    }
    return false;
}

// A heap block of `bytes` as the allocator hands it out: its bookkeeping word added, rounded up to
// 16 bytes, never below 32.
std::size_t heapBlock(std::size_t bytes) {
    // Zero bytes means no block at all, as for an argument vector that was never given capacity.
    // Example: 41 bytes gives (41 + 23) / 16 * 16 = 64, and 1 byte gives 16, lifted to 32.
    if (bytes == 0) return 0;
    return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
}

// A short text lives inside the string object itself and costs nothing more.
std::size_t textHeap(const std::string& s) {
    // The data lies inside the object's own bytes only when the text is stored inline. std::less
    // gives a total order over pointers into unrelated objects, which the built-in < does not
    // promise. Otherwise the block holds the capacity plus the terminating null.
    const char* data = s.data();
    const char* object = reinterpret_cast<const char*>(&s);
    std::less<const char*> before;
    if (!before(data, object) && before(data, object + sizeof s)) return 0;
    return heapBlock(s.capacity() + 1);
}

}  // namespace

// True for exactly the 15 tag letters listed; any other character, the null character included,
// gives false.
bool ofxOscIsArgType(char tag) {
    switch (tag) {
        case 'i': case 'h': case 'f': case 'd': case 's': case 'S': case 'c': case 'm':
        case 'T': case 'F': case 'N': case 'I': case 't': case 'b': case 'r':
            return true;
        default:
            return false;
    }
}

std::size_t ofxOscMessage::getMemorySize() const {
    // The argument storage is counted at its capacity, not its size, so a message reserved for 8
    // arguments and given 2 is still charged 8 slots.
    std::size_t bytes = sizeof *this + textHeap(address) + heapBlock(args.capacity() * sizeof(ofxOscArg));
    for (const ofxOscArg& a : args) bytes += textHeap(a.text);
    return bytes;
}

// Example: address "/a/b" with two arguments, one of them a 30-byte string, gives 1 + 2 + 34 / 16
// = 5.
std::size_t ofxOscMessage::getCost() const {
    std::size_t textBytes = address.size();
    for (const ofxOscArg& a : args) textBytes += a.text.size();
    return costOf(args.size(), textBytes);
}

std::size_t ofxOscMessage::memoryBound(std::size_t messages, std::size_t arguments, std::size_t texts,
                                       std::size_t textBytes) {
    // A text of n bytes takes at most a block of n + 1 + heapOverhead; the argument storage,
    // reserved to the count, at most its size plus the overhead.
    constexpr std::size_t heapOverhead = 32 + 8;
    // Each message is charged two heap overheads, one for its address and one for its argument
    // storage, plus one byte for its address's null. Each text adds its own null and overhead.
    return messages * (sizeof(ofxOscMessage) + 2 * heapOverhead) + arguments * sizeof(ofxOscArg) +
           texts * (1 + heapOverhead) + messages + textBytes;
}

// getter names the public call in the log line, so the error points at the caller's read rather
// than at this helper.
const ofxOscArg* ofxOscMessage::argAt(std::size_t index, const char* getter) const {
    if (index < args.size()) return &args[index];
    // The address came from the network: escaped, it cannot forge log lines or steer a terminal.
    ofLogError(logModule) << getter << "(): index " << index << " out of bounds, message "
                          << ofEscapeForConsole(address) << " has " << args.size() << " arguments";
    return nullptr;
}

ofxOscArgType ofxOscMessage::getArgType(std::size_t index) const {
    const ofxOscArg* a = argAt(index, "getArgType");
    return a ? a->type : OFXOSC_TYPE_INDEXOUTOFBOUNDS;
}

std::string ofxOscMessage::getArgTypeName(std::size_t index) const {
    const ofxOscArg* a = argAt(index, "getArgTypeName");
    return a ? std::string(1, static_cast<char>(a->type)) : std::string();
}

// Only the listed types pass, with no numeric conversion, so a string asked for as a blob fails
// and is logged.
const ofxOscArg* ofxOscMessage::argOf(std::size_t index, const char* getter,
                                      std::initializer_list<ofxOscArgType> accepted) const {
    const ofxOscArg* a = argAt(index, getter);
    if (!a) return nullptr;
    for (ofxOscArgType t : accepted)
        if (a->type == t) return a;
    wrongType(getter, index, a->type);
    return nullptr;
}

bool ofxOscMessage::numberAt(std::size_t index, const char* getter, double& real, int64_t& integer) const {
    const ofxOscArg* a = argAt(index, getter);
    if (!a) return false;
    if (asNumber(*a, real, integer)) return true;
    wrongType(getter, index, a->type);
    return false;
}

int32_t ofxOscMessage::getArgAsInt32(std::size_t index) const {
    // Saturation happens only in the real-to-integer step; this cast then narrows the 64-bit
    // result.
    return static_cast<int32_t>(getArgAsInt64(index));
}

int64_t ofxOscMessage::getArgAsInt64(std::size_t index) const {
    double real = 0;
    int64_t integer = 0;
    // Errors log as getArgAsInt whichever width was asked for. A float 2.7 comes back as 2.
    return numberAt(index, "getArgAsInt", real, integer) ? integer : 0;
}

float ofxOscMessage::getArgAsFloat(std::size_t index) const {
    return static_cast<float>(getArgAsDouble(index));
}

double ofxOscMessage::getArgAsDouble(std::size_t index) const {
    double real = 0;
    int64_t integer = 0;
    // Errors log as getArgAsFloat for both widths. An int64 beyond 2^53 loses its low digits in
    // the double.
    return numberAt(index, "getArgAsFloat", real, integer) ? real : 0;
}

std::string ofxOscMessage::getArgAsString(std::size_t index) const {
    const ofxOscArg* a = argOf(index, "getArgAsString", {OFXOSC_TYPE_STRING, OFXOSC_TYPE_SYMBOL});
    return a ? a->text : std::string();
}

// Accepts s as well as S, since it reads through getArgAsString.
std::string ofxOscMessage::getArgAsSymbol(std::size_t index) const { return getArgAsString(index); }

char ofxOscMessage::getArgAsChar(std::size_t index) const {
    // A float 65.7 becomes 65 and then 'A'; a T becomes the character with code 1.
    return static_cast<char>(getArgAsInt64(index));
}

uint32_t ofxOscMessage::getArgAsMidiMessage(std::size_t index) const {
    const ofxOscArg* a = argOf(index, "getArgAsMidiMessage", {OFXOSC_TYPE_MIDI_MESSAGE});
    // The value sits in the 64-bit bits field; only its low 32 bits come back.
    return a ? static_cast<uint32_t>(a->bits) : 0;
}

uint32_t ofxOscMessage::getArgAsRgbaColor(std::size_t index) const {
    const ofxOscArg* a = argOf(index, "getArgAsRgbaColor", {OFXOSC_TYPE_RGBA_COLOR});
    return a ? static_cast<uint32_t>(a->bits) : 0;
}

uint64_t ofxOscMessage::getArgAsTimetag(std::size_t index) const {
    const ofxOscArg* a = argOf(index, "getArgAsTimetag", {OFXOSC_TYPE_TIMETAG});
    return a ? a->bits : 0;
}

// Any number converts through the integer path: a float 0.4 or -0.9 truncates to 0 and reads
// false. A string is logged and reads false.
bool ofxOscMessage::getArgAsBool(std::size_t index) const { return getArgAsInt64(index) != 0; }

std::string ofxOscMessage::getArgAsBlob(std::size_t index) const {
    const ofxOscArg* a = argOf(index, "getArgAsBlob", {OFXOSC_TYPE_BLOB});
    return a ? a->text : std::string();
}

void ofxOscMessage::setAddress(const std::string& a) { address = a; }

// The fields fill in the order type, integer, bits, real, text, matching the fields the getters
// read back.
void ofxOscMessage::addIntArg(int32_t v) { args.emplace_back(OFXOSC_TYPE_INT32, v, 0, 0, std::string()); }
void ofxOscMessage::addInt64Arg(int64_t v) { args.emplace_back(OFXOSC_TYPE_INT64, v, 0, 0, std::string()); }
void ofxOscMessage::addFloatArg(float v) { args.emplace_back(OFXOSC_TYPE_FLOAT, 0, 0, v, std::string()); }
void ofxOscMessage::addDoubleArg(double v) { args.emplace_back(OFXOSC_TYPE_DOUBLE, 0, 0, v, std::string()); }
void ofxOscMessage::addStringArg(const std::string& v) { args.emplace_back(OFXOSC_TYPE_STRING, 0, 0, 0, v); }
void ofxOscMessage::addSymbolArg(const std::string& v) { args.emplace_back(OFXOSC_TYPE_SYMBOL, 0, 0, 0, v); }
// The char goes in the integer field, so getArgAsInt32 returns its code.
void ofxOscMessage::addCharArg(char v) { args.emplace_back(OFXOSC_TYPE_CHAR, v, 0, 0, std::string()); }
void ofxOscMessage::addMidiMessageArg(uint32_t v) { args.emplace_back(OFXOSC_TYPE_MIDI_MESSAGE, 0, v, 0, std::string()); }
void ofxOscMessage::addRgbaColorArg(uint32_t v) { args.emplace_back(OFXOSC_TYPE_RGBA_COLOR, 0, v, 0, std::string()); }
void ofxOscMessage::addTimetagArg(uint64_t v) { args.emplace_back(OFXOSC_TYPE_TIMETAG, 0, v, 0, std::string()); }
void ofxOscMessage::addBoolArg(bool v) {
    args.emplace_back(v ? OFXOSC_TYPE_TRUE : OFXOSC_TYPE_FALSE, 0, 0, 0, std::string());
}
void ofxOscMessage::addNoneArg() { args.emplace_back(OFXOSC_TYPE_NONE, 0, 0, 0, std::string()); }
void ofxOscMessage::addTriggerArg() { args.emplace_back(OFXOSC_TYPE_TRIGGER, 0, 0, 0, std::string()); }
// Blob bytes share the text field with strings, so they count toward getCost and getMemorySize in
// the same way, and may hold null bytes.
void ofxOscMessage::addBlobArg(const std::string& bytes) { args.emplace_back(OFXOSC_TYPE_BLOB, 0, 0, 0, bytes); }

void ofxOscMessage::clear() {
    address.clear();
    // The vector keeps its capacity, and getMemorySize still counts that capacity after a clear.
    args.clear();
}
