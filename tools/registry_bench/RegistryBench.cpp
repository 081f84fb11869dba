// Benchmark (not a test): how long the registry file takes to read, as a client's set-up from
// control_info reads it (RegOpenKeyExA, then RegQueryValueExA of the path and of its length).
//
//   registry_bench [--rounds N] [--keys N] [--hex-bytes N] [--short-lines-mib N]
//
// Each export is written to a private folder and read through the layer, in a process of its
// own: the first open and queries after the file was written (one parse), then N rounds of the
// same on the unchanged file, and how far resident memory rose over the reads. Exports: 8-bit
// and UTF-16LE with one regedit-wrapped hex value of --hex-bytes bytes and --keys keys, one whose
// keys are all deleted again by [-key] lines, and files of --short-lines-mib MiB (the layer's
// limit, 16, by default) of empty lines around the entry, in 8 bits and in UTF-16LE. The goal:
// the 8-bit export (about 1 MB) read in at most 0.2 s.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <string>
#include <thread>

#include "RegistryWriter.h"
#include "win32.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 1000;
    int keys = 10000;
    int hexBytes = 300000;
    int shortLinesMib = 16;
};

const char kClientKey[] = "Software\\Vesperkin\\Zuvevedizer\\OUTPUT";

// One value of hex bytes as regedit wraps it: about 80 columns, continued by a backslash.
std::string wrappedHex(const std::string& name, int bytes) {
    std::string out = "\"" + name + "\"=hex:";
    size_t column = out.size();
    char item[4];
    for (int i = 0; i < bytes; ++i) {
        std::snprintf(item, sizeof item, "%02x", (i * 37 + 11) & 0xFF);
        out += item;
        column += 2;
        if (i + 1 == bytes) break;
        out += ",";
        ++column;
        if (column >= 76) {
            out += "\\\r\n  ";
            column = 2;
        }
    }
    return out + "\r\n";
}

std::string exportText(const Options& o, bool deleteAll) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    char line[128];
    for (int k = 0; k < o.keys; ++k) {
        std::snprintf(line, sizeof line, "[HKEY_CURRENT_USER\\Software\\Bench\\Key%05d]\r\n\"n\"=dword:%08x\r\n\r\n", k, k);
        text += line;
    }
    if (deleteAll) {
        for (int k = 0; k < o.keys; ++k) {
            std::snprintf(line, sizeof line, "[-HKEY_CURRENT_USER\\Software\\Bench\\Key%05d]\r\n", k);
            text += line;
        }
        text += "\r\n";
    }
    text += "[HKEY_CURRENT_USER\\" + std::string(kClientKey) + "]\r\n";
    text += "\"control_info\"=\"/home/me/output.json\"\r\n";
    text += "\"control_info_cnt_vuv78azave\"=dword:00000015\r\n";
    text += wrappedHex("blob", o.hexBytes);
    return text;
}

// A file of exactly `bytes` bytes (in UTF-16LE when wide): the header, empty lines, the entry.
std::string shortLines(size_t bytes, bool wide) {
    const std::string header = "Windows Registry Editor Version 5.00\n";
    const std::string entry = "[HKEY_CURRENT_USER\\" + std::string(kClientKey) +
                              "]\n\"control_info\"=\"/home/me/output.json\"\n"
                              "\"control_info_cnt_vuv78azave\"=dword:00000015\n";
    const std::string newline = wide ? "\r\n" : "\n";
    const size_t unit = wide ? 2 : 1;
    size_t fixed = (wide ? 2 : 0) + unit * (header.size() + entry.size());
    std::string text = header;
    text.reserve(bytes / unit);
    for (size_t n = (bytes - fixed) / (unit * newline.size()); n > 0; --n) text += newline;
    text += entry;
    text.append((bytes - fixed) / unit % newline.size(), '\n');
    return text;
}

// UTF-8 (ASCII here) as regedit writes it: a byte-order mark, then UTF-16LE.
std::string utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    out.reserve(2 + ascii.size() * 2);
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// What the client's set-up reads: the key, the length value, then the path.
bool readEntry() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kClientKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD length = 0, size = sizeof length;
    bool ok = RegQueryValueExA(key, "control_info_cnt_vuv78azave", nullptr, nullptr, reinterpret_cast<LPBYTE>(&length),
                               &size) == ERROR_SUCCESS;
    char path[256];
    DWORD pathSize = sizeof path;
    ok = ok && RegQueryValueExA(key, "control_info", nullptr, nullptr, reinterpret_cast<LPBYTE>(path), &pathSize) ==
                   ERROR_SUCCESS;
    RegCloseKey(key);
    return ok && length == 21;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time this thread ran, which a loaded machine does not stretch.
double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Resident memory of this process in kB, from /proc/self/status ("VmRSS", or "VmHWM": its peak).
long residentKb(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kb = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') kb = std::atol(line + length + 1);
    }
    std::fclose(status);
    return kb;
}

// Reads the export in a process of its own, so that no other export's memory counts. Returns
// the first read's time in seconds, or a negative number when the entry was not read.
double bench(const char* what, const std::string& text, const Options& o) {
    if (!RegistryWriter::saveText(text)) {
        std::printf("%-34s could not write the file\n", what);
        return -1;
    }
    // Files written within the last two seconds are compared byte for byte on every read; this
    // one is read as the bridge reads a registry that was written long before it started.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::fflush(stdout);
    int result[2];
    if (pipe(result) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts from here
        long before = residentKb("VmRSS");
        auto begin = Clock::now();
        double cpu = threadCpuSeconds();
        bool ok = readEntry();
        double first = seconds(Clock::now() - begin);
        cpu = threadCpuSeconds() - cpu;
        long rise = residentKb("VmHWM") - before;
        begin = Clock::now();
        for (int r = 0; r < o.rounds && ok; ++r) ok = readEntry();
        double again = o.rounds > 0 ? seconds(Clock::now() - begin) / o.rounds : 0;
        std::printf("%-32s %8.1f KB   first read %8.4f s (CPU %.4f s, resident memory +%.1f MB)   unchanged file "
                    "%6.1f us a read%s\n",
                    what, text.size() / 1024.0, first, cpu, rise / 1024.0, again * 1e6, ok ? "" : "   (entry NOT read)");
        std::fflush(stdout);
        double answer = ok ? first : -1;
        _exit(write(result[1], &answer, sizeof answer) == sizeof answer ? 0 : 1);
    }
    close(result[1]);
    double answer = -1;
    if (child < 0 || read(result[0], &answer, sizeof answer) != sizeof answer) answer = -1;
    close(result[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return answer;
}

int removeOne(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto number = [&](int& out) {
            if (i + 1 >= argc) std::exit(2);
            out = std::atoi(argv[++i]);
        };
        if (a == "--rounds") {
            number(o.rounds);
        } else if (a == "--keys") {
            number(o.keys);
        } else if (a == "--hex-bytes") {
            number(o.hexBytes);
        } else if (a == "--short-lines-mib") {
            number(o.shortLinesMib);
        } else {
            std::printf("usage: registry_bench [--rounds N] [--keys N] [--hex-bytes N] [--short-lines-mib N]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    if (o.keys < 0 || o.keys > 100000 || o.hexBytes < 1 || o.hexBytes > 2000000 || o.rounds < 0 ||
        o.shortLinesMib < 1 || o.shortLinesMib > 16) {
        std::printf("keys 0 to 100000, hex bytes 1 to 2000000, short lines 1 to 16 MiB\n");
        return 2;
    }
    // Nothing this writes may grow past the layer's own limit on the file.
    rlimit cap{32u << 20, 32u << 20};
    setrlimit(RLIMIT_FSIZE, &cap);
    char folder[] = "/tmp/tb-registry-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);

    std::printf("%d keys, a hex value of %d bytes, %d reads of the unchanged file\n", o.keys, o.hexBytes, o.rounds);
    double plain = bench("8-bit export", exportText(o, false), o);
    bench("UTF-16LE export", utf16(exportText(o, false)), o);
    bench("8-bit export, every key deleted", exportText(o, true), o);
    const size_t shortBytes = static_cast<size_t>(o.shortLinesMib) << 20;
    std::string lines = shortLines(shortBytes, false);
    bench("8-bit, empty lines", lines, o);
    lines = utf16(shortLines(shortBytes, true));
    bench("UTF-16LE, empty lines", lines, o);
    nftw(folder, removeOne, 8, FTW_DEPTH | FTW_PHYS);

    bool met = plain >= 0 && plain <= 0.2;
    std::printf("goal: the 8-bit export read in at most 0.2 s: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
