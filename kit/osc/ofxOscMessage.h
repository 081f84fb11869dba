// An OSC message as the receiver hands it over: the address pattern and its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ofxOscArg.h"

class ofxOscMessage {
public:
    const std::string& getAddress() const { return address; }
    std::size_t getNumArgs() const { return args.size(); }
    // The memory this message holds, in bytes: the object itself, the heap blocks of its address
    // and of every argument's text, and its argument storage at its capacity.
    std::size_t getMemorySize() const;
    // What tracing this message costs its taker, in units of about one argument's trace: 1, plus
    // 1 per argument, plus 1 per 16 bytes of its address and of its arguments' texts and blobs.
    // The receiver's queue is bounded in it, and the OSC loop's share of a frame counts it.
    std::size_t getCost() const;
    static std::size_t costOf(std::size_t arguments, std::size_t textBytes) { return 1 + arguments + textBytes / 16; }
    // The most that `messages` messages holding `arguments` arguments in all, `texts` of them
    // strings, symbols or blobs, and `textBytes` bytes in those and in their addresses, can hold
    // (getMemorySize summed): known from a datagram's layout before it is parsed.
    static std::size_t memoryBound(std::size_t messages, std::size_t arguments, std::size_t texts,
                                   std::size_t textBytes);

    // The tag as its character code; OFXOSC_TYPE_INDEXOUTOFBOUNDS past the last argument.
    ofxOscArgType getArgType(std::size_t index) const;
    // The same tag as a one-letter text ("i", "h", "f", ...); empty past the last argument.
    std::string getArgTypeName(std::size_t index) const;

    // Values. A getter asked for a missing argument, or for one whose type it cannot convert,
    // logs an error and gives 0 (or an empty text). Numbers convert between each other,
    // T and F count as 1 and 0.
    int32_t getArgAsInt32(std::size_t index) const;
    int64_t getArgAsInt64(std::size_t index) const;
    float getArgAsFloat(std::size_t index) const;
    double getArgAsDouble(std::size_t index) const;
    std::string getArgAsString(std::size_t index) const;  // s or S
    std::string getArgAsSymbol(std::size_t index) const;
    char getArgAsChar(std::size_t index) const;
    uint32_t getArgAsMidiMessage(std::size_t index) const;
    uint32_t getArgAsRgbaColor(std::size_t index) const;
    uint64_t getArgAsTimetag(std::size_t index) const;
    bool getArgAsBool(std::size_t index) const;
    std::string getArgAsBlob(std::size_t index) const;  // the blob's bytes

    void setAddress(const std::string& address);
    void addIntArg(int32_t value);
    void addInt64Arg(int64_t value);
    void addFloatArg(float value);
    void addDoubleArg(double value);
    void addStringArg(const std::string& value);
    void addSymbolArg(const std::string& value);
    void addCharArg(char value);
    void addMidiMessageArg(uint32_t value);
    void addRgbaColorArg(uint32_t value);
    void addTimetagArg(uint64_t value);
    void addBoolArg(bool value);   // T or F
    void addNoneArg();             // N
    void addTriggerArg();          // I
    void addBlobArg(const std::string& bytes);
    // Room for count arguments in all, so that adding them takes no more memory than they need.
    void reserveArgs(std::size_t count) { args.reserve(count); }
    void clear();  // no address, no arguments

private:
    const ofxOscArg* argAt(std::size_t index, const char* getter) const;  // null (logged) past the end
    // The argument when its type is one of accepted; else null, logged.
    const ofxOscArg* argOf(std::size_t index, const char* getter,
                           std::initializer_list<ofxOscArgType> accepted) const;
    // The argument as a number; false, logged, when it holds none.
    bool numberAt(std::size_t index, const char* getter, double& real, int64_t& integer) const;

    std::string address;         // the address pattern exactly as received
    std::vector<ofxOscArg> args; // in message order
};
