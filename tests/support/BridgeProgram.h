// Drives the whole trigger_bridge program for a test: started in a temporary folder of its own,
// its window found with xdotool, port 7001 and the hub blocks watched, screenshots read.
// Needs TB_BRIDGE_PATH.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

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
inline bool port7001IsFree() { return PortHolder().isBound(); }

// True once some socket is bound to UDP port 7001 (the bridge's, as the port was free).
inline bool port7001IsBound() {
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

// True while some process holds the bridge's machine-wide hub blocks of the client "OUTPUT"
// (another bridge or hub outside this test run); a block left by a crash is held by nobody.
inline bool outputBlocksHeld() {
    for (const char* name : {"/OUTPUT_getter", "/OUTPUT_setter"}) {
        int fd = shm_open(name, O_RDONLY, 0);
        if (fd < 0) continue;
        bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        if (held) return true;
    }
    return false;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trigger_bridge_test.XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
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
        using namespace std::chrono_literals;
        auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end && process->isRunning()) {
            CommandResult found =
                runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(process->getPid())});
            if (found.exitCode == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
            process->collect(100ms);
        }
        return "";
    }

    bool waitUntilListening() {
        using namespace std::chrono_literals;
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!port7001IsBound()) {
            if (std::chrono::steady_clock::now() > end) return false;
            process->collect(20ms);
        }
        return true;
    }

    // The exit code after a normal end; -1 for a signal, a crash or no end within the time.
    int waitForExitCode() {
        auto status = process->waitForExit(std::chrono::seconds(15));
        if (!status || !WIFEXITED(*status)) return -1;
        return WEXITSTATUS(*status);
    }

    TempFolder folder;
    std::unique_ptr<ChildProcess> process;
};

inline void pressEscape(const std::string& window) {
    CommandResult r = runCommand({"xdotool", "windowfocus", "--sync", window, "key", "Escape"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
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

inline bool readPpm(const std::string& path, Image& image) {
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
inline int xwininfoValue(const std::string& info, const std::string& field) {
    std::size_t at = info.find(field + ":");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + field.size() + 1);
}
