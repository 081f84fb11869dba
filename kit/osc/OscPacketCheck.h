// Structure check of one OSC datagram, run before any parser reads it: the parser then only
// walks a layout that is known to lie inside the datagram.
#pragma once

#include <cstddef>
#include <string>

// Bundles inside bundles, the outermost one counting 1.
constexpr int oscMaxBundleDepth = 16;

// True when the bytes form one well-formed OSC message or bundle:
// - every element (the datagram, each bundle element) has a size that is positive and a
//   multiple of 4;
// - the address and the type-tag string end with a NUL inside their element and are padded
//   with NULs to a multiple of 4; a message that ends right after its address has no
//   arguments (older senders write no type-tag string);
// - the type tags are those of ofxOscArgType, and every argument (strings, symbols and blobs
//   with their padding included) lies inside the element; bytes after the last argument are
//   ignored;
// - a bundle starts with "#bundle" and a time tag, each element's size lies inside the
//   bundle, and bundles nest at most oscMaxBundleDepth deep.
// Otherwise false, and reason (when given) says what is wrong.
// When contents is given, a well-formed datagram's contents are added to it: what its messages
// will hold and cost once parsed is known before they are.
struct OscPacketContents {
    std::size_t messages = 0;
    std::size_t arguments = 0;
    std::size_t texts = 0;      // string, symbol and blob arguments
    std::size_t textBytes = 0;  // the bytes of those and of the addresses, terminators and padding not counted
    std::size_t cost = 0;       // ofxOscMessage::getCost of every message, summed
};
bool oscCheckPacket(const char* data, std::size_t size, std::string* reason = nullptr,
                    OscPacketContents* contents = nullptr);
