// One argument of an OSC message: its type tag and its value.
#pragma once

#include <cstdint>
#include <string>

// The type tag of an argument, as the character the tag is written with.
enum ofxOscArgType {
    OFXOSC_TYPE_INT32 = 'i',
    OFXOSC_TYPE_INT64 = 'h',
    OFXOSC_TYPE_FLOAT = 'f',
    OFXOSC_TYPE_DOUBLE = 'd',
    OFXOSC_TYPE_STRING = 's',
    OFXOSC_TYPE_SYMBOL = 'S',
    OFXOSC_TYPE_CHAR = 'c',
    OFXOSC_TYPE_MIDI_MESSAGE = 'm',
    OFXOSC_TYPE_TRUE = 'T',
    OFXOSC_TYPE_FALSE = 'F',
    OFXOSC_TYPE_NONE = 'N',
    OFXOSC_TYPE_TRIGGER = 'I',
    OFXOSC_TYPE_TIMETAG = 't',
    OFXOSC_TYPE_BLOB = 'b',
    OFXOSC_TYPE_RGBA_COLOR = 'r',
    OFXOSC_TYPE_INDEXOUTOFBOUNDS = 0  // asked for an argument the message does not have
};

// True for the tags above (the out-of-bounds marker excluded).
bool ofxOscIsArgType(char tag);

class ofxOscArg {
public:
    ofxOscArg() = default;
    ofxOscArg(ofxOscArgType type, int64_t integer, uint64_t bits, double real, std::string text)
        : type(type), integer(integer), bits(bits), real(real), text(std::move(text)) {}

    ofxOscArgType type = OFXOSC_TYPE_NONE;
    int64_t integer = 0;  // i, h, c
    uint64_t bits = 0;    // m, r, t
    double real = 0;      // f, d (a float is held exactly)
    std::string text;     // s, S, and the bytes of a blob
};
