// libFuzzer target over what the receiver does with each datagram: the structure check and
// the oscpack parse behind it.
//
// The datagram is placed so that it ends right before an inaccessible page: oscpack is not
// built with the sanitizer, so a read past the end that it makes must fault to be seen.
// Two more properties are checked: a datagram the check accepts parses, and every parsed
// message, written again with oscpack's encoder, reads back the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include "OscPacketCheck.h"
#include "OscPacketParse.h"
#include "ofLog.h"

namespace {

// size bytes of memory whose end touches a PROT_NONE page.
class GuardedBytes {
public:
    GuardedBytes(const uint8_t* data, std::size_t size) {
        std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        usable = (size + page - 1) / page * page;
        total = usable + page;
        base = static_cast<char*>(mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base == MAP_FAILED) std::abort();
        mprotect(base + usable, page, PROT_NONE);
        bytes = base + usable - size;
        if (size > 0) std::memcpy(bytes, data, size);
    }
    ~GuardedBytes() { munmap(base, total); }
    char* bytes;

private:
    char* base;
    std::size_t usable;
    std::size_t total;
};

// Everything a message holds, as one comparable text.
std::string describe(const ofxOscMessage& m) {
    std::ostringstream out;
    out << m.getAddress() << '|';
    for (std::size_t i = 0; i < m.getNumArgs(); ++i) {
        char t = static_cast<char>(m.getArgType(i));
        out << t << ':';
        switch (t) {
            case 'i': case 'h': case 'c': out << m.getArgAsInt64(i); break;
            case 'f': { float f = m.getArgAsFloat(i); uint32_t b; std::memcpy(&b, &f, 4); out << b; break; }
            case 'd': { double d = m.getArgAsDouble(i); uint64_t b; std::memcpy(&b, &d, 8); out << b; break; }
            case 's': case 'S': case 'b': out << m.getArgAsString(i).size() << '/' << (t == 'b' ? m.getArgAsBlob(i) : m.getArgAsString(i)); break;
            case 'm': out << m.getArgAsMidiMessage(i); break;
            case 'r': out << m.getArgAsRgbaColor(i); break;
            case 't': out << m.getArgAsTimetag(i); break;
            default: break;
        }
        out << '|';
    }
    return out.str();
}

void encode(const ofxOscMessage& m, osc::OutboundPacketStream& p) {
    p << osc::BeginMessage(m.getAddress().c_str());
    for (std::size_t i = 0; i < m.getNumArgs(); ++i) {
        switch (m.getArgType(i)) {
            case OFXOSC_TYPE_INT32: p << osc::int32(m.getArgAsInt32(i)); break;
            case OFXOSC_TYPE_INT64: p << osc::int64(m.getArgAsInt64(i)); break;
            case OFXOSC_TYPE_FLOAT: p << m.getArgAsFloat(i); break;
            case OFXOSC_TYPE_DOUBLE: p << m.getArgAsDouble(i); break;
            case OFXOSC_TYPE_STRING: p << m.getArgAsString(i).c_str(); break;
            case OFXOSC_TYPE_SYMBOL: p << osc::Symbol(m.getArgAsSymbol(i).c_str()); break;
            case OFXOSC_TYPE_CHAR: p << m.getArgAsChar(i); break;
            case OFXOSC_TYPE_MIDI_MESSAGE: p << osc::MidiMessage(m.getArgAsMidiMessage(i)); break;
            case OFXOSC_TYPE_RGBA_COLOR: p << osc::RgbaColor(m.getArgAsRgbaColor(i)); break;
            case OFXOSC_TYPE_TIMETAG: p << osc::TimeTag(m.getArgAsTimetag(i)); break;
            case OFXOSC_TYPE_TRUE: p << true; break;
            case OFXOSC_TYPE_FALSE: p << false; break;
            case OFXOSC_TYPE_NONE: p << osc::Nil; break;
            case OFXOSC_TYPE_TRIGGER: p << osc::Infinitum; break;
            case OFXOSC_TYPE_BLOB: {
                std::string b = m.getArgAsBlob(i);
                p << osc::Blob(b.data(), static_cast<osc::osc_bundle_element_size_t>(b.size()));
                break;
            }
            default: std::abort();
        }
    }
    p << osc::EndMessage;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ofSetLogLevel(OF_LOG_SILENT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    GuardedBytes guarded(data, size);
    OscPacketContents contents;
    bool wellFormed = oscCheckPacket(guarded.bytes, size, nullptr, &contents);
    std::vector<ofxOscMessage> messages;
    std::string reason;
    bool parsed = oscParsePacket(guarded.bytes, size, messages, reason);
    if (parsed != wellFormed) std::abort();  // oscpack refused what the check let through
    if (!parsed && !messages.empty()) std::abort();
    // The receiver drops what its queue cannot hold on the check's word: it must be the parse's.
    std::size_t cost = 0, held = 0;
    for (const auto& m : messages) {
        cost += m.getCost();
        held += m.getMemorySize();
    }
    if (parsed && (contents.messages != messages.size() || contents.cost != cost ||
                   ofxOscMessage::memoryBound(contents.messages, contents.arguments, contents.texts, contents.textBytes) < held))
        std::abort();

    std::vector<char> buffer(2 * size + 64);
    for (const auto& m : messages) {
        // the encoder cuts a string at an inner NUL, which a received one never has
        osc::OutboundPacketStream p(buffer.data(), buffer.size());
        encode(m, p);
        std::vector<ofxOscMessage> again;
        if (!oscParsePacket(p.Data(), p.Size(), again, reason) || again.size() != 1) std::abort();
        if (describe(again[0]) != describe(m)) std::abort();
    }
    return 0;
}
