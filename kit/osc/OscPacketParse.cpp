// oscpack reads the datagram only after the structure check passed, and whatever it still
// throws is caught here: nothing of a bad datagram leaves this file.
#include "OscPacketParse.h"

#include <cstring>
#include <exception>
#include <iterator>

#include <oscpack/osc/OscReceivedElements.h>

#include "OscPacketCheck.h"

namespace {

// The datagram's bounds, so that every pointer oscpack hands back is checked once more.
struct Bounds {
    // The datagram as the half-open range [begin, end).
    const char* begin;
    const char* end;

    // Throws unless s lies inside the range and a NUL follows it before end. strnlen never reads
    // past end. The string is returned without its NUL.
    std::string string(const char* s) const {
        if (s < begin || s >= end) throw osc::MalformedMessageException("string outside the datagram");
        std::size_t length = strnlen(s, static_cast<std::size_t>(end - s));
        if (s + length == end) throw osc::MalformedMessageException("string not terminated");
        return std::string(s, length);
    }

    // Throws on a negative size, a pointer outside the range, or a size beyond the bytes left.
    // Example: in a 32-byte datagram, a blob at offset 28 may hold 4 bytes; 5 throws. A pointer
    // equal to end passes only with size 0.
    std::string blob(const void* data, osc::osc_bundle_element_size_t size) const {
        const char* p = static_cast<const char*>(data);
        if (size < 0 || p < begin || p > end || static_cast<std::size_t>(size) > static_cast<std::size_t>(end - p))
            throw osc::MalformedMessageException("blob outside the datagram");
        return std::string(p, static_cast<std::size_t>(size));
    }
};

// oscpack's unchecked accessors are used because the structure check already placed every argument
// inside the element. Strings and blobs still go through bounds before being copied.
ofxOscMessage convert(const osc::ReceivedMessage& in, const Bounds& bounds) {
    ofxOscMessage out;
    out.setAddress(bounds.string(in.AddressPattern()));
    out.reserveArgs(in.ArgumentCount());
    for (auto a = in.ArgumentsBegin(); a != in.ArgumentsEnd(); ++a) {
        switch (a->TypeTag()) {
            case osc::INT32_TYPE_TAG: out.addIntArg(a->AsInt32Unchecked()); break;
            case osc::INT64_TYPE_TAG: out.addInt64Arg(a->AsInt64Unchecked()); break;
            case osc::FLOAT_TYPE_TAG: out.addFloatArg(a->AsFloatUnchecked()); break;
            case osc::DOUBLE_TYPE_TAG: out.addDoubleArg(a->AsDoubleUnchecked()); break;
            case osc::STRING_TYPE_TAG: out.addStringArg(bounds.string(a->AsStringUnchecked())); break;
            case osc::SYMBOL_TYPE_TAG: out.addSymbolArg(bounds.string(a->AsSymbolUnchecked())); break;
            case osc::CHAR_TYPE_TAG: out.addCharArg(a->AsCharUnchecked()); break;
            case osc::MIDI_MESSAGE_TYPE_TAG: out.addMidiMessageArg(a->AsMidiMessageUnchecked()); break;
            case osc::RGBA_COLOR_TYPE_TAG: out.addRgbaColorArg(a->AsRgbaColorUnchecked()); break;
            case osc::TIME_TAG_TYPE_TAG: out.addTimetagArg(a->AsTimeTagUnchecked()); break;
            case osc::TRUE_TYPE_TAG: out.addBoolArg(true); break;
            case osc::FALSE_TYPE_TAG: out.addBoolArg(false); break;
            case osc::NIL_TYPE_TAG: out.addNoneArg(); break;
            case osc::INFINITUM_TYPE_TAG: out.addTriggerArg(); break;
            // AsBlobUnchecked hands back a pointer and a size into the datagram. bounds.blob
            // checks both before any byte is copied.
            case osc::BLOB_TYPE_TAG: {
                const void* data = nullptr;
                osc::osc_bundle_element_size_t size = 0;
                a->AsBlobUnchecked(data, size);
                out.addBlobArg(bounds.blob(data, size));
                break;
            }
            default:
                // the check admits no other tag
                throw osc::MalformedMessageException("unsupported type tag");
        }
    }
    return out;
}

// Depth counts the outermost bundle as 1, the same limit the structure check applies. Nested
// bundles are walked depth-first, so messages are appended in the order they appear in the
// datagram.
void flatten(const osc::ReceivedBundle& bundle, const Bounds& bounds, int depth,
             std::vector<ofxOscMessage>& out) {
    if (depth > oscMaxBundleDepth) throw osc::MalformedBundleException("bundles nested too deep");
    for (auto e = bundle.ElementsBegin(); e != bundle.ElementsEnd(); ++e) {
        if (e->IsBundle())
            flatten(osc::ReceivedBundle(*e), bounds, depth + 1, out);
        else
            out.push_back(convert(osc::ReceivedMessage(*e), bounds));
    }
}

}  // namespace

// Messages are parsed into a local vector, so a throw part way through leaves the caller's
// messages unchanged. Only a complete parse is moved onto their end.
bool oscParsePacket(const char* data, std::size_t size, std::vector<ofxOscMessage>& messages,
                    std::string& reason, bool checked) {
    if (!checked && !oscCheckPacket(data, size, &reason)) return false;
    std::vector<ofxOscMessage> parsed;
    // Exceptions from oscpack and from Bounds both land here. A std::exception's what() becomes
    // the reason.
    try {
        Bounds bounds{data, data + size};
        osc::ReceivedPacket packet(data, size);
        if (packet.IsBundle())
            flatten(osc::ReceivedBundle(packet), bounds, 1, parsed);
        else
            parsed.push_back(convert(osc::ReceivedMessage(packet), bounds));
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    } catch (...) {
        reason = "parser failure";
        return false;
    }
    // Move iterators hand the parsed messages over without copying their strings and arguments.
    messages.insert(messages.end(), std::make_move_iterator(parsed.begin()),
                    std::make_move_iterator(parsed.end()));
    return true;
}
