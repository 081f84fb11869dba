// Walks an OSC datagram's layout with every length checked against its element's end.
#include "OscPacketCheck.h"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "ofxOscMessage.h"

namespace {

uint32_t readUInt32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

// A tag as it reads in a log line: the character when printable (a backslash escaped, as
// everywhere the console quotes received bytes), else its code.
std::string tagText(char tag) {
    unsigned char c = static_cast<unsigned char>(tag);
    if (c == '\\') return "'\\\\'";
    if (c >= 0x20 && c < 0x7f) return std::string("'") + tag + "'";
    static const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

class Checker {
public:
    // contents, when given, is counted into as the walk goes.
    Checker(std::string* reason, OscPacketContents* contents) : reason(reason), contents(contents) {}

    bool element(const char* p, std::size_t size, int depth) {
        if (size == 0) return fail("empty element");
        if (size % 4 != 0) return fail("size ", size, " is not a multiple of 4");
        return p[0] == '#' ? bundle(p, size, depth + 1) : message(p, size);
    }

private:
    bool bundle(const char* p, std::size_t size, int depth) {
        if (depth > oscMaxBundleDepth) return fail("bundles nested deeper than ", oscMaxBundleDepth);
        if (size < 16) return fail("bundle of ", size, " bytes is shorter than its header");
        if (std::memcmp(p, "#bundle", 8) != 0) return fail("bad bundle header");
        std::size_t offset = 16;  // "#bundle\0" and the time tag
        while (offset < size) {
            // offset and size are multiples of 4, so the size field fits
            std::size_t elementSize = readUInt32(p + offset);
            offset += 4;
            if (elementSize == 0 || elementSize % 4 != 0)
                return fail("bundle element size ", elementSize, " is not a positive multiple of 4");
            if (elementSize > size - offset)
                return fail("bundle element of ", elementSize, " bytes runs past the end");
            if (!element(p + offset, elementSize, depth)) return false;
            offset += elementSize;
        }
        return true;
    }

    bool message(const char* p, std::size_t size) {
        std::size_t offset = 0;
        std::size_t textBytes = 0;
        if (!paddedString(p, size, offset, "address", &textBytes)) return false;
        std::size_t arguments = 0;
        std::size_t texts = 0;
        if (offset < size) {  // else no type-tag string: no arguments
            if (p[offset] != ',') return fail("no type-tag string after the address");
            std::size_t tagsBegin = offset + 1;
            if (!paddedString(p, size, offset, "type-tag string")) return false;
            for (std::size_t t = tagsBegin; p[t] != '\0'; ++t) {
                char tag = p[t];
                ++arguments;
                // Tags without data are the cheap way to make a datagram of 65,000 arguments.
                if (tag == 'N' || tag == 'T' || tag == 'F' || tag == 'I') continue;
                if (!argument(p, size, offset, tag, t - tagsBegin, textBytes)) return false;
                if (tag == 's' || tag == 'S' || tag == 'b') ++texts;
            }
        }
        if (contents) {
            ++contents->messages;
            contents->arguments += arguments;
            contents->texts += texts;
            contents->textBytes += textBytes;
            contents->cost += ofxOscMessage::costOf(arguments, textBytes);
        }
        return true;
    }

    // textBytes grows by the bytes of a string, symbol or blob argument.
    bool argument(const char* p, std::size_t size, std::size_t& offset, char tag, std::size_t index,
                  std::size_t& textBytes) {
        std::size_t length = 0;
        switch (tag) {
            case 'T': case 'F': case 'N': case 'I':
                return true;
            case 'i': case 'f': case 'c': case 'r': case 'm':
                length = 4;
                break;
            case 'h': case 't': case 'd':
                length = 8;
                break;
            case 's': case 'S':
                return paddedString(p, size, offset, "string argument", &textBytes);
            case 'b': {
                if (size - offset < 4) return fail("blob argument ", index, " runs past the end");
                std::size_t blobSize = readUInt32(p + offset);
                if (blobSize > size - offset - 4)
                    return fail("blob size ", blobSize, " of argument ", index, " runs past the end");
                length = 4 + (blobSize + 3) / 4 * 4;
                textBytes += blobSize;
                break;
            }
            default:
                return fail("unsupported type tag ", tagText(tag), " of argument ", index);
        }
        if (length > size - offset) return fail("argument ", index, " (", tagText(tag), ") runs past the end");
        offset += length;
        return true;
    }

    // A NUL-terminated string starting at offset, NUL-padded to a multiple of 4 inside the
    // element; offset moves past it. The padding must be NULs, or the parser would end the
    // string elsewhere than this check does.
    // textBytes, when given, grows by the string's length.
    bool paddedString(const char* p, std::size_t size, std::size_t& offset, const char* what,
                      std::size_t* textBytes = nullptr) {
        const char* begin = p + offset;
        const void* nul = std::memchr(begin, '\0', size - offset);
        if (!nul) return fail(what, " is not terminated");
        std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - begin);
        if (textBytes) *textBytes += length;
        std::size_t padded = (length + 4) / 4 * 4;
        if (padded > size - offset) return fail(what, " padding runs past the end");
        for (std::size_t i = length; i < padded; ++i)
            if (begin[i] != '\0') return fail(what, " is not padded with NULs");
        offset += padded;
        return true;
    }

    template <class... Parts>
    bool fail(const Parts&... parts) {
        if (reason) {
            std::ostringstream out;
            (out << ... << parts);
            *reason = out.str();
        }
        return false;
    }

    std::string* reason;
    OscPacketContents* contents;
};

}  // namespace

bool oscCheckPacket(const char* data, std::size_t size, std::string* reason, OscPacketContents* contents) {
    if (!data) size = 0;
    // Counted apart, so that a datagram found bad at its end adds nothing.
    OscPacketContents counted;
    if (!Checker(reason, contents ? &counted : nullptr).element(data, size, 0)) return false;
    if (contents) {
        contents->messages += counted.messages;
        contents->arguments += counted.arguments;
        contents->texts += counted.texts;
        contents->textBytes += counted.textBytes;
        contents->cost += counted.cost;
    }
    return true;
}
