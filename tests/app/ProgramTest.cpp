// The whole trigger_bridge program on this test's X server: OSC from Debian's oscsend, port 7001
// held by another process, closing by Escape and by the close button, a screenshot of the
// window, and the start without a display.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "X11Close.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const bindFailure =
    "[error] ofxOscReceiver: couldn't create receiver on port 7001: unable to bind udp socket\n";

// A UDP socket on port 7001 bound without address reuse: nobody else can bind the port then.
class PortHolder {
public:
    PortHolder() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(7001);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PortHolder() {
        if (fd >= 0) close(fd);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool isBound() const { return bound; }
    bool receivesWithin(std::chrono::milliseconds timeout) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
        char buffer[512];
        return recv(fd, buffer, sizeof buffer, 0) > 0;
    }

private:
    int fd;
    bool bound = false;
};

// Some other process (another suite's run) may be using the bridge's port.
bool port7001IsFree() { return PortHolder().isBound(); }

// True once some socket is bound to UDP port 7001 (the bridge's, as the port was free).
bool port7001IsBound() {
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if (local.size() >= 5 && local.compare(local.size() - 5, 5, ":1B59") == 0) return true;
        }
    }
    return false;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "trigger_bridge_test.XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    std::string path;
};

// trigger_bridge started in a folder of its own, so nothing it writes lands in the build tree.
class Bridge {
public:
    explicit Bridge(ChildProcess::Options options = {}) {
        options.workingDirectory = folder.path;
        process = std::make_unique<ChildProcess>(std::vector<std::string>{TB_BRIDGE_PATH}, options);
    }

    // The X window id of the bridge's window, as text; empty when none appeared in time.
    std::string waitForWindow() {
        auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end && process->isRunning()) {
            CommandResult found = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(process->getPid())});
            if (found.exitCode == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
            process->collect(100ms);
        }
        return "";
    }

    bool waitUntilListening() {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!port7001IsBound()) {
            if (std::chrono::steady_clock::now() > end) return false;
            process->collect(20ms);
        }
        return true;
    }

    // The exit code after a normal end; -1 for a signal, a crash or no end within the time.
    int waitForExitCode() {
        auto status = process->waitForExit(15s);
        if (!status || !WIFEXITED(*status)) return -1;
        return WEXITSTATUS(*status);
    }

    TempFolder folder;
    std::unique_ptr<ChildProcess> process;
};

void pressEscape(const std::string& window) {
    CommandResult r = runCommand({"xdotool", "windowfocus", "--sync", window, "key", "Escape"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A binary PPM (P6) screenshot.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::vector<int> at(int x, int y) const {
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

bool readPpm(const std::string& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> image.width >> image.height >> maxValue;
    if (magic != "P6" || maxValue != 255 || image.width <= 0 || image.height <= 0) return false;
    in.get();  // the one white-space character before the pixels
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
    return static_cast<std::size_t>(in.gcount()) == image.rgb.size();
}

// "  Width: 640" and the like from xwininfo.
int xwininfoValue(const std::string& info, const std::string& field) {
    std::size_t at = info.find(field + ":");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + field.size() + 1);
}

}  // namespace

TEST(TriggerBridge, TracesWhatOscsendSendsAndEndsWithStatus0OnEscape) {
    if (!port7001IsFree()) GTEST_SKIP() << "UDP port 7001 is in use by another process";
    Bridge bridge;
    ASSERT_TRUE(bridge.process->started());
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());

    struct Send {
        std::vector<std::string> message;  // address, types, values, as oscsend takes them
        std::string console;
    };
    const Send sends[] = {
        {{"/x/5", "i", "3"}, "/x/5: i:3\nchannel = 5, enter"},
        {{"/x/5", "i", "4"}, "/x/5: i:4\n"},
        {{"/x/5", "f", "3"}, "/x/5: f:3\n"},
        {{"/m", "ifs", "1", "0.5", "go"}, "/m: i:1 f:0.5 s:go\n"},
        {{"/x/5", "h", "3"}, "/x/5: h:unhandled argument type h\n"},
        {{"/x/5", "T"}, "/x/5: T:unhandled argument type T\n"},
        {{"//7", "i", "3"}, "//7: i:3\nchannel = 7, enter"},
        {{"/x/5", "ii", "3", "4"}, "/x/5: i:3 i:4\n"},
    };
    std::string expected;
    for (const Send& s : sends) {
        std::vector<std::string> argv = {"oscsend", "localhost", "7001"};
        argv.insert(argv.end(), s.message.begin(), s.message.end());
        CommandResult sent = runCommand(argv);
        ASSERT_EQ(sent.exitCode, 0) << "oscsend failed: " << sent.err;
        expected += s.console;
        // Each line shows within a frame or so: the kit flushes the console after every update.
        EXPECT_TRUE(bridge.process->waitForOutput(expected, 5s)) << bridge.process->out();
    }

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(bridge.process->out(), expected);
    EXPECT_EQ(bridge.process->err().find("[error]"), std::string::npos) << bridge.process->err();
    EXPECT_EQ(bridge.process->err().find("[fatal]"), std::string::npos) << bridge.process->err();
}

TEST(TriggerBridge, PortTakenLogsOneErrorRunsOnAndEndsWithStatus0OnTheCloseButton) {
    PortHolder holder;
    if (!holder.isBound()) GTEST_SKIP() << "UDP port 7001 is in use by another process";
    Bridge bridge;
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.process->waitForError(bindFailure, 10s)) << bridge.process->err();

    // Some seconds of frames later: still running, still one error, nothing traced.
    CommandResult sent = runCommand({"oscsend", "localhost", "7001", "/x/5", "i", "3"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_TRUE(holder.receivesWithin(2s));  // the message went to the port's holder
    bridge.process->collect(1s);
    EXPECT_TRUE(bridge.process->isRunning());
    EXPECT_EQ(occurrences(bridge.process->err(), bindFailure), 1u) << bridge.process->err();
    EXPECT_EQ(bridge.process->out(), "");

    ASSERT_TRUE(sendX11CloseRequest(std::strtoul(window.c_str(), nullptr, 10)));
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(occurrences(bridge.process->err(), bindFailure), 1u) << bridge.process->err();
    EXPECT_EQ(bridge.process->out(), "");
}

TEST(TriggerBridge, ScreenshotShowsThe640By480Window) {
    Bridge bridge;
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();

    CommandResult info = runCommand({"xwininfo", "-id", window});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Map State: IsViewable"), std::string::npos) << info.out;
    const int width = xwininfoValue(info.out, "Width");
    const int height = xwininfoValue(info.out, "Height");
    const int left = xwininfoValue(info.out, "Absolute upper-left X");
    const int top = xwininfoValue(info.out, "Absolute upper-left Y");
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    ASSERT_GE(left, 0);
    ASSERT_GE(top, 0);

    // The window's first frame may still be on its way: take shots until it shows.
    const std::vector<int> background = {60, 60, 60};  // the kit's clear colour
    const std::string shot = bridge.folder.path + "/screen.ppm";
    Image image;
    auto end = std::chrono::steady_clock::now() + 10s;
    bool drawn = false;
    while (!drawn && std::chrono::steady_clock::now() < end) {
        CommandResult taken = runCommand({"import", "-window", "root", "-depth", "8", "ppm:" + shot});
        ASSERT_EQ(taken.exitCode, 0) << taken.err;
        ASSERT_TRUE(readPpm(shot, image));
        drawn = image.at(left + width / 2, top + height / 2) == background;
        if (!drawn) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(drawn);
    // The drawn area is the window, exactly: every edge pixel inside, the next ones outside.
    for (int x : {left, left + width / 2, left + width - 1}) {
        for (int y : {top, top + height / 2, top + height - 1}) EXPECT_EQ(image.at(x, y), background) << x << "," << y;
    }
    ASSERT_LT(left + width, image.width);
    ASSERT_LT(top + height, image.height);
    EXPECT_NE(image.at(left + width, top + height / 2), background);
    EXPECT_NE(image.at(left + width / 2, top + height), background);

    // Kept in the build tree for a look by eye.
    fs::create_directories(TB_BINARY_DIR "/screenshots");
    runCommand({"convert", shot, TB_BINARY_DIR "/screenshots/trigger_bridge.png"});

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
}

TEST(TriggerBridge, WithoutADisplayOneFatalErrorAndStatus0) {
    ChildProcess::Options options;
    options.unsetVariables = {"DISPLAY", "WAYLAND_DISPLAY"};
    Bridge bridge(options);
    EXPECT_EQ(bridge.waitForExitCode(), 0);
    const std::string& err = bridge.process->err();
    EXPECT_EQ(occurrences(err, "\n"), 1u) << err;
    EXPECT_EQ(err.rfind("[fatal] ofAppGLFWWindow: couldn't open the 640x480 window:", 0), 0u) << err;
    EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
    EXPECT_EQ(bridge.process->out(), "");
}
