// Turns one OSC datagram into messages: the structure check first, then oscpack's parser.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ofxOscMessage.h"

// Appends the datagram's messages to messages in order (a bundle's messages, those of nested
// bundles included, in bundle order; time tags ignored) and returns true. A datagram that is
// malformed in any part adds nothing: false, and reason says why.
// With `checked`, the caller has had the same bytes pass oscCheckPacket, and they are not
// checked again.
bool oscParsePacket(const char* data, std::size_t size, std::vector<ofxOscMessage>& messages,
                    std::string& reason, bool checked = false);
