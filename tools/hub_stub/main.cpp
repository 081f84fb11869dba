// hub_stub: plays the control hub for one client name on this machine's hub objects.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HubStub.h"

namespace {

// Set by the signal handler and read by HubStub::run on each loop turn, which ends the loop.
volatile int stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

const char kUsage[] =
    "usage: hub_stub [options]\n"
    "Plays the control hub for one client: creates NAME_getter and NAME_setter (each with its\n"
    "mutex) and the mailslot NAME_knocker, fills the getter block, sets its tags, and after each\n"
    "doorbell prints one line per setter record that changed since the last report (the first\n"
    "report compares with the getter block's records):\n"
    "    NAME = VALUE       bool/event: true|false; int, float, other codes: %.9g of the f32;\n"
    "                       text: the text; vectors and float colours: x, y[, z, w];\n"
    "                       byte colours: r, g, b, a\n"
    "It prints \"ready\" once the blocks are filled and the mailslot exists.\n"
    "\n"
    "options:\n"
    "  --client NAME          client name (default OUTPUT)\n"
    "  --capacity N           record slots per block (default 512)\n"
    "  --channels N           CHANNEL_1..CHANNEL_N int records, value 0, range 0..255 (default 8)\n"
    "  --mixed                instead: one record of every type code and their edge cases:\n"
    "                         flag(0) 0.5, pulse(1) -0.0, gain(10) 0.25 in 0..2, label(100) \"hello hub\",\n"
    "                         level(200) 2.9 in 0..255, offset(200) -2.9 in -0.0..-0.0, big(200) 3e9,\n"
    "                         pos(500) 0.5,0.25 in (-0,0)..(0,0), dir(510) 1,2,3, quat(520) .1,.2,.3,.4\n"
    "                         in -1..1, tint(600) 255,128,0,255, glow(610) .1,.2,.3,1, mystery(42) 3.5\n"
    "                         in 0..10, nanf(10) NaN in NaN..0, level(200) 300 in 0..255, negcode(-5)\n"
    "                         1.5, ABCDEFGHIJKLMNOP(10) 0.75 (16-byte name without zero byte); the\n"
    "                         hub's own bytes get fixed patterns (see StubRecordSets.h)\n"
    "  --count N              write N as the getter block's count\n"
    "  --no-hub-tag           leave hubTag at 0: the client may read but never publishes\n"
    "  --hold-getter-mutex MS after start-up, hold the getter mutex for MS milliseconds\n"
    "  --exit-holding-getter-mutex  after start-up, take the getter mutex and exit holding it\n"
    "  --print-knocks         print \"knock N\" after each doorbell's lines\n"
    "\n"
    "commands on standard input, one per line, each answered by \"ok LINE\" or \"error LINE\":\n"
    "  hubtag on|off, datatag on|off, count N, hold getter|setter MS (prints \"holding W\" and\n"
    "  \"released W\"), exit-holding getter|setter, mailslot off|on, quit\n"
    "The end of standard input ends only the commands; SIGINT or SIGTERM ends the program.\n";

// Base 10, the whole text must be consumed, and the result must lie in [min, max]. "12x" and ""
// fail, and an out-of-range strtoll result is clamped to LLONG_MAX or LLONG_MIN, which then fails
// the range check.
bool number(const char* text, long long min, long long max, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && out >= min && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
    HubStubOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A valued option that is last, or whose value fails number, falls through to the
        // bad-option branch and exits with status 2.
        bool hasValue = i + 1 < argc;
        long long n = 0;
        if (a == "--client" && hasValue) {
            options.client = argv[++i];
        } else if (a == "--capacity" && hasValue && number(argv[i + 1], 0, 1 << 20, n)) {
            options.capacity = static_cast<uint32_t>(n);
            ++i;
        } else if (a == "--channels" && hasValue && number(argv[i + 1], 0, 1 << 20, n)) {
            options.channels = static_cast<int>(n);
            ++i;
        } else if (a == "--count" && hasValue && number(argv[i + 1], 0, 0xFFFFFFFFll, n)) {
            options.count = n;
            ++i;
        } else if (a == "--hold-getter-mutex" && hasValue && number(argv[i + 1], 0, 3600000, n)) {
            options.holdGetterMs = static_cast<int>(n);
            ++i;
        } else if (a == "--mixed") {
            options.mixed = true;
        } else if (a == "--no-hub-tag") {
            options.hubTag = false;
        } else if (a == "--exit-holding-getter-mutex") {
            options.exitHoldingGetter = true;
        } else if (a == "--print-knocks") {
            options.printKnocks = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "hub_stub: bad option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // The flags stay zero, so the handler only sets stopRequested, and run sees the flag on its
    // next turn.
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed output pipe makes the write fail instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    HubStub stub(options);
    // Start failures exit with status 1, apart from bad options (2); run returns the status
    // otherwise.
    if (!stub.start()) return 1;
    return stub.run(stopRequested);
}
