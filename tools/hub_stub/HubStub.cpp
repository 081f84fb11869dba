// hub_stub's hub: serves the getter block and reports what the client publishes.
#include "HubStub.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "BlockHeader.h"
#include "HubRecord.h"
#include "HubValueType.h"

namespace {

// Every report line and every command answer leaves at once as one whole line, so a reader of the
// pipe can act on each line as it arrives.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);  // a test or a pipe sees every line at once
}

// Nine significant digits are enough to print any f32 so that it reads back to the same value; for
// example, 0.1f prints as 0.100000001.
std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(v));
    return text;
}

// Reads n consecutive f32 components 4 bytes apart and joins them with ", "; for example, n = 2
// over 0.5 and 0.25 gives "0.5, 0.25".
std::string floats(const uint8_t* field, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + number(hubReadFloat(field + 4 * i));
    return out;
}

// Stops at the first zero byte or at length, whichever comes first, so a field filled to its size
// with no zero byte (a 16-byte name) still yields all its bytes and nothing past the field.
std::string fieldText(const uint8_t* field, size_t length) {
    size_t n = 0;
    while (n < length && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// "NAME = VALUE" for one setter slot, the value shown by its type code.
std::string describe(const uint8_t* slot) {
    int32_t type = hubReadI32(slot + kRecordTypeOffset);
    const uint8_t* v = slot + kRecordValueOffset;
    std::string value;
    if (hubIsBoolType(type)) {
        value = hubBoolFromFloat(hubReadFloat(v)) ? "true" : "false";
    } else if (type == HubValueText) {
        value = fieldText(slot + kRecordTextOffset, kRecordTextSize);
    } else if (type == HubValueVec2) {
        value = floats(v, 2);
    } else if (type == HubValueVec3) {
        value = floats(v, 3);
    } else if (type == HubValueVec4 || type == HubValueFloatColor) {
        value = floats(v, 4);
    } else if (type == HubValueColor) {
        // The four bytes are uint8, so to_string prints each as a decimal number, for example
        // "255, 128, 0, 255".
        value = std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
                std::to_string(v[3]);
    } else {
        value = number(hubReadFloat(v));  // int, float and unlisted codes
    }
    return fieldText(slot + kRecordNameOffset, kRecordNameSize) + " = " + value;
}

// The bytes of a slot that make up what the client says: name, type, and value or text.
std::vector<uint8_t> published(const uint8_t* slot) {
    // The bytes run from the start of the slot through the end of the value field, or through the
    // whole slot for text. Changes to min, max or trailing bytes of a non-text slot therefore
    // never cause a report.
    bool text = hubReadI32(slot + kRecordTypeOffset) == HubValueText;
    size_t end = text ? kRecordSize : kRecordValueOffset + kRecordFieldSize;
    return std::vector<uint8_t>(slot, slot + end);
}

// The bytes an existing section offers (whole pages, as a view reports them), or 0.
uint64_t existingSectionBytes(const std::string& name) {
    // With an existing name, CreateFileMappingA opens that section, ignores the one-byte size and
    // sets ERROR_ALREADY_EXISTS. The size is measured only in that case, and a freshly made
    // one-byte section is closed again.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, name.c_str());
    if (mapping == nullptr) return 0;
    uint64_t bytes = 0;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
            MEMORY_BASIC_INFORMATION info;
            // RegionSize of a view counts whole pages, so the figure is the section size rounded
            // up to the page size.
            if (VirtualQuery(view, &info, sizeof(info)) != 0) bytes = info.RegionSize;
            UnmapViewOfFile(view);
        }
    }
    CloseHandle(mapping);
    return bytes;
}

// Why a block did not open, in words.
void reportBlockFailure(const std::string& name, uint32_t capacity) {
    // Read before any other call can overwrite the error left by the failed open.
    DWORD error = GetLastError();
    uint64_t wanted = hubBlockSize(capacity);
    uint64_t offered = error == ERROR_ALREADY_EXISTS ? existingSectionBytes(name) : 0;
    if (offered != 0 && offered < wanted) {
        // One record-sized unit of the block is the header, so a 4096-byte section over 256-byte
        // records holds 16 - 1 = 15 slots.
        uint64_t fits = offered / kRecordSize - 1;
        std::fprintf(stderr,
                     "hub_stub: the block '%s' already exists with %llu bytes (whole pages), too small for %u "
                     "record slots (%llu bytes): the process that made it asked for fewer. Start with --capacity "
                     "%llu or less, or while no other process holds the block.\n",
                     name.c_str(), static_cast<unsigned long long>(offered), capacity,
                     static_cast<unsigned long long>(wanted), static_cast<unsigned long long>(fits));
    } else {
        std::fprintf(stderr, "hub_stub: cannot open the block '%s' (error %u)\n", name.c_str(), error);
    }
}

}  // namespace

HubStub::HubStub(const HubStubOptions& o) : options(o) {
    records = options.mixed ? mixedRecords() : channelRecords(options.channels);
}

HubStub::~HubStub() { closeMailslot(); }

// Calls block.lock() up to 150 times and returns the first view it gets, or null once every
// attempt has failed; the total wait comes from how long each lock call waits.
void* HubStub::lockPatiently(SharedBlock& block) {
    for (int attempt = 0; attempt < 150; ++attempt) {  // about ten seconds
        if (void* view = block.lock()) return view;
    }
    return nullptr;
}

bool HubStub::start() {
    uint64_t size = hubBlockSize(options.capacity);
    for (SharedBlock* block : {&getter, &setter}) {
        // With the default client OUTPUT, this gives OUTPUT_getter and then OUTPUT_setter; both
        // blocks get the same size.
        std::string name = options.client + (block == &getter ? "_getter" : "_setter");
        if (block->open(name.c_str(), size) != 0) {
            reportBlockFailure(name, options.capacity);
            return false;
        }
    }
    if (!openMailslot()) {
        std::fprintf(stderr, "hub_stub: cannot create the mailslot of client '%s' (error %u)\n",
                     options.client.c_str(), GetLastError());
        return false;
    }
    // The getter block is filled and tagged while its mutex is held, so a client that takes the
    // same mutex never reads a half-written block.
    auto* view = static_cast<uint8_t*>(lockPatiently(getter));
    if (view == nullptr) {
        std::fprintf(stderr, "hub_stub: the getter mutex stays taken\n");
        return false;
    }
    writeRecordSet(view, options.capacity, records, options.mixed, options.count);
    hubWriteU32(view + kHubTagOffset, options.hubTag ? kHubTag : 0);
    hubWriteU32(view + kDataTagOffset, kHubTag);
    // The count can come from --count and exceed the slots, so it is clamped: count 1000 with
    // capacity 512 seeds 512 slots.
    uint32_t n = std::min<uint32_t>(hubReadU32(view + kCountOffset), options.capacity);
    // Seeding seen with what the getter offers makes the first doorbell report only the setter
    // records that differ from it.
    for (uint32_t i = 0; i < n; ++i) seen.push_back(published(view + kBlockHeaderSize + i * kRecordSize));
    getter.unlock();
    say("ready");
    // Both run before start returns, so "ready" is already out; exitHolding ends the process
    // without returning.
    if (options.holdGetterMs > 0) hold(getter, "getter", options.holdGetterMs);
    if (options.exitHoldingGetter) exitHolding(getter, "getter");
    return true;
}

bool HubStub::openMailslot() {
    std::string path = "\\\\.\\mailslot\\" + options.client + "_knocker";
    // A maximum message size of 0 accepts messages of any size; the 20 ms read timeout bounds each
    // ReadFile in run.
    mailslot = CreateMailslotA(path.c_str(), 0, 20, nullptr);
    return mailslot != INVALID_HANDLE_VALUE;
}

// Resetting the handle lets run fall back to sleeping and lets "mailslot on" create the slot
// again.
void HubStub::closeMailslot() {
    if (mailslot != INVALID_HANDLE_VALUE) CloseHandle(mailslot);
    mailslot = INVALID_HANDLE_VALUE;
}

bool HubStub::setTag(size_t offset, bool on) {
    auto* view = static_cast<uint8_t*>(lockPatiently(getter));
    if (view == nullptr) return false;
    hubWriteU32(view + offset, on ? kHubTag : 0);
    getter.unlock();
    return true;
}

bool HubStub::setCount(int64_t count) {
    auto* view = static_cast<uint8_t*>(lockPatiently(getter));
    if (view == nullptr) return false;
    hubWriteU32(view + kCountOffset, static_cast<uint32_t>(count));
    getter.unlock();
    return true;
}

// Runs on the one thread that serves everything, so no doorbell or command is handled until the
// hold ends.
void HubStub::hold(SharedBlock& block, const std::string& which, int ms) {
    if (lockPatiently(block) == nullptr) {
        say("error hold " + which);
        return;
    }
    say("holding " + which);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    block.unlock();
    say("released " + which);
}

void HubStub::exitHolding(SharedBlock& block, const std::string& which) {
    if (lockPatiently(block) == nullptr) {
        say("error exit-holding " + which);
        return;
    }
    say("exiting holding " + which);
    // _exit skips destructors and stdio flushing; the line above is already out because say
    // flushes each line.
    _exit(0);  // the mutex is abandoned: the kernel frees nothing else in its place
}

void HubStub::onKnock() {
    ++knocks;
    auto* view = static_cast<const uint8_t*>(lockPatiently(setter));
    if (view == nullptr) {
        say("error setter mutex");
        return;
    }
    // The whole block is copied and unlocked before any comparison, so the mutex is held only for
    // the copy.
    std::vector<uint8_t> block(view, view + hubBlockSize(options.capacity));
    setter.unlock();
    if (hubReadU32(block.data() + kDataTagOffset) == kHubTag) {
        uint32_t n = std::min<uint32_t>(hubReadU32(block.data() + kCountOffset), options.capacity);
        // A setter count above the getter's adds empty entries, which always differ, so those
        // slots are reported on their first doorbell.
        if (seen.size() < n) seen.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* slot = block.data() + kBlockHeaderSize + i * kRecordSize;
            std::vector<uint8_t> now = published(slot);
            if (now != seen[i]) {
                say(describe(slot));
                seen[i] = now;
            }
        }
    }
    if (options.printKnocks) say("knock " + std::to_string(knocks));
}

// Only the first two words are parsed as verb and what; hold reads a third word for its
// milliseconds.
void HubStub::command(const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::string verb, what;
    in >> verb >> what;
    // A blank line gets no answer at all.
    if (verb.empty()) return;
    bool ok = true;
    if (verb == "quit") {
        quit = true;
    } else if (verb == "hubtag" || verb == "datatag") {
        ok = (what == "on" || what == "off") && setTag(verb == "hubtag" ? kHubTagOffset : kDataTagOffset, what == "on");
    } else if (verb == "count") {
        int64_t n = -1;
        // what must parse as a number of at least zero; for example, "count -1" or "count x" is
        // answered with "error".
        ok = static_cast<bool>(std::istringstream(what) >> n) && n >= 0 && setCount(n);
    } else if (verb == "hold" && (what == "getter" || what == "setter")) {
        int ms = 0;
        in >> ms;
        hold(what == "getter" ? getter : setter, what, ms);
    } else if (verb == "exit-holding" && (what == "getter" || what == "setter")) {
        exitHolding(what == "getter" ? getter : setter, what);
    } else if (verb == "mailslot" && what == "off") {
        closeMailslot();
    } else if (verb == "mailslot" && what == "on") {
        // Counts as success when the mailslot is already open.
        ok = mailslot != INVALID_HANDLE_VALUE || openMailslot();
    } else {
        ok = false;
    }
    say((ok ? "ok " : "error ") + line);
}

int HubStub::run(const volatile int& stopFlag) {
    bool quit = false;
    bool stdinOpen = true;
    std::string pending;
    while (!quit && !stopFlag) {
        // ReadFile waits up to the 20 ms mailslot timeout, which paces the loop as the sleep below
        // does when there is no mailslot.
        if (mailslot != INVALID_HANDLE_VALUE) {
            unsigned char message[512];
            DWORD got = 0;
            // Every message is one doorbell, whatever it holds.
            if (ReadFile(mailslot, message, sizeof(message), &got, nullptr)) onKnock();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        while (stdinOpen) {
            // A zero timeout makes poll only look, so reading commands never delays the next
            // doorbell.
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            char buffer[256];
            ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0) {
                stdinOpen = false;  // no more commands; keep serving until a signal
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
            // Only complete lines become commands; a partial line stays in pending until its
            // newline arrives.
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                // Strips the carriage return of a CRLF line so that verbs compare equal.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                command(line, quit);
            }
        }
    }
    return 0;
}
