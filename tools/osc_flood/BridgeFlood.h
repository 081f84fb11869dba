// The whole bridge under a flood on port 7001: its trace rate into a pseudo-terminal, its memory
// while a slow reader takes its console (and whether every message was traced or told), and its
// doorbells (with hub_stub as the hub) while its
// console is a terminal nobody reads or while a flood goes into a console on /dev/null.
#pragma once

#include <string>

struct BridgeFloodOptions {
    std::string bridge;          // the trigger_bridge to run (needs a display)
    bool terminal = false;       // console on a pseudo-terminal, read at full speed
    long messages = 200000;      // terminal: the burst sent as fast as the sender can
    long readerLines = 0;        // > 0: console on a pipe read at this many lines per second
    long readerBytes = 0;        // > 0: console on a pipe read at this many bytes per second
    bool nilTags = false;        // slow reader: datagrams of 65,000 nil tags, `rate` of them a second
    long rate = 300000;          // slow reader: messages (or nil-tag datagrams) per second sent
    double seconds = 30;         // slow reader, frame gaps: how long the flood lasts
    double pausedSeconds = 0;    // > 0: console on a terminal nobody reads for this long
    bool frameGaps = false;      // console on /dev/null, a flood of `rate` for `seconds`
    // Frame gaps: what the flood sends: "bundles" (of 50 small messages; `rate` counts messages)
    // or one costly message a datagram (`rate` counts datagrams): "nil-tags", "slashes" (an
    // address of 65,000 '/'), "address-bytes" ('/' and 64,990 bytes 0x01), "string-bytes" (one
    // string argument of 65,000 bytes 0x01).
    std::string shape = "bundles";
    int senders = 1;             // frame gaps: senders, each at `rate`
    std::string hub;             // the hub_stub for the doorbell runs
};

// Runs one measurement and prints its figures; 0 when it could be made.
int runBridgeFlood(const BridgeFloodOptions& options);
