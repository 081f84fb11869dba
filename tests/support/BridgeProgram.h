// Drives the whole trigger_bridge program for a test: started in a temporary folder of its own,
// its window found with xdotool, port 7001 and the hub blocks watched. Needs TB_BRIDGE_PATH.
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
#include <utility>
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
// The folder holds data/, the kit's data folder, as a checkout does; `files` (paths relative to
// the folder, and their contents) are written before the start.
class Bridge {
public:
    using Files = std::vector<std::pair<std::string, std::string>>;
    // With a shell command, /bin/sh runs it with the bridge's path as $0, so that it can start
    // the bridge with other standard streams or signals: `exec "$0" >&-`.
    explicit Bridge(ChildProcess::Options options = {}, const Files& files = {}, const std::string& shellCommand = "") {
        std::filesystem::create_directories(folder.path + "/data");
        for (const auto& [path, content] : files) std::ofstream(folder.path + "/" + path) << content;
        options.workingDirectory = folder.path;
        std::vector<std::string> argv{TB_BRIDGE_PATH};
        if (!shellCommand.empty()) argv = {"/bin/sh", "-c", shellCommand, TB_BRIDGE_PATH};
        process = std::make_unique<ChildProcess>(argv, options);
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

// One datagram to the bridge's port on loopback.
inline bool sendTo7001(const std::vector<char>& datagram) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7001);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool sent = sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(datagram.size());
    close(fd);
    return sent;
}

// A bundle of the messages "/t" with the int32 first, first + 1, ...: 16 bytes each with its size.
inline std::vector<char> bundleOf(int first, int count) {
    std::vector<char> b = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = first; i < first + count; ++i) {
        const unsigned char element[16] = {0, 0, 0, 12, '/', 't', 0, 0, ',', 'i', 0, 0,
                                           static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
                                           static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        b.insert(b.end(), element, element + sizeof element);
    }
    return b;
}

// hub_stub's doorbell lines ("knock N") among its lines.
inline int knockCount(const std::vector<std::string>& lines) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind("knock ", 0) == 0;
    return n;
}

// The X window id, as text, of a visible window of the process pid; empty when none appeared in time.
inline std::string waitForWindowOf(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        CommandResult found = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
        if (found.exitCode == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
        usleep(100000);
    }
    return "";
}

inline void pressEscape(const std::string& window) {
    CommandResult r = runCommand({"xdotool", "windowfocus", "--sync", window, "key", "Escape"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The whole of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "  Width: 640" and the like from xwininfo.
inline int xwininfoValue(const std::string& info, const std::string& field) {
    std::size_t at = info.find(field + ":");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + field.size() + 1);
}
