// The registry, read-only, from a text file in regedit's export format (see registryFilePath),
// in UTF-16LE with a byte-order mark as regedit writes it, or in 8 bits. Key and value names
// compare case-insensitively; a file that does not parse holds no keys, with one warning.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "posix_objects.h"

namespace win32_posix {
namespace {

// [SECTION] The parsed file
struct RegValue {
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};
using RegValues = std::map<std::string, RegValue>;  // by lower-case value name ("" is the default value)
using RegKeys = std::map<std::string, RegValues>;    // by lower-case full key path

constexpr size_t kMaxRegistryFile = 16u << 20;  // far beyond any real export; refused, not read

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether s starts with prefix (lower case), in any case.
bool startsWithAnyCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return std::string_view();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

const char* const kHives[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                              "HKEY_CURRENT_CONFIG"};

// A key path of backslash-separated, non-empty parts that starts with a hive name.
bool validKeyPath(std::string_view path) {
    std::string root = lower(path.substr(0, path.find('\\')));
    bool known = false;
    for (const char* hive : kHives) known = known || root == lower(hive);
    if (!known) return false;
    return path.find("\\\\") == std::string_view::npos && path.back() != '\\';
}

// A quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool parseQuoted(std::string_view text, size_t& pos, std::string& out) {
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (++pos >= text.size() || (text[pos] != '\\' && text[pos] != '"')) return false;
            c = text[pos];
        }
        out.push_back(c);
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Comma-separated pairs of hex digits, blanks allowed around each; no comma at the end.
bool parseHexBytes(std::string_view list, std::vector<uint8_t>& bytes) {
    std::string_view t = trim(list);
    if (t.empty()) return true;
    bytes.reserve(bytes.size() + t.size() / 3 + 1);
    for (size_t at = 0; at <= t.size();) {
        size_t comma = t.find(',', at);
        if (comma == std::string_view::npos) comma = t.size();
        std::string_view item = trim(t.substr(at, comma - at));
        if (item.size() != 2 || hexDigit(item[0]) < 0 || hexDigit(item[1]) < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hexDigit(item[0]) * 16 + hexDigit(item[1])));
        at = comma + 1;
    }
    return true;
}

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

uint32_t unitAt(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }

// UTF-16LE units as UTF-8, the 8-bit text the A functions give here; a surrogate without its
// partner becomes U+FFFD, as a conversion to UTF-8 makes it.
void appendUtf16(const uint8_t* p, size_t units, std::string& out) {
    for (size_t i = 0; i < units; ++i) {
        uint32_t unit = unitAt(p + 2 * i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            uint32_t low = unitAt(p + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
}

// The data after "=": "text", dword:, hex:, hex(T): or "-" (delete). remove is set for "-".
bool parseData(std::string_view data, RegValue& value, bool& remove) {
    remove = false;
    std::string_view d = trim(data);
    if (d == "-") {
        remove = true;
        return true;
    }
    if (!d.empty() && d[0] == '"') {
        size_t pos = 0;
        std::string text;
        if (!parseQuoted(d, pos, text) || pos != d.size()) return false;
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return true;
    }
    if (startsWithAnyCase(d, "dword:")) {
        std::string_view digits = d.substr(6);
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t v = 0;
        for (char c : digits) {
            if (hexDigit(c) < 0) return false;
            v = v * 16 + static_cast<uint32_t>(hexDigit(c));
        }
        value.type = REG_DWORD;
        value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
        return true;
    }
    if (startsWithAnyCase(d, "hex:")) {
        value.type = REG_BINARY;
        return parseHexBytes(d.substr(4), value.data);
    }
    if (startsWithAnyCase(d, "hex(")) {
        size_t close = d.find("):");
        if (close == std::string_view::npos || close == 4 || close > 12) return false;
        uint32_t type = 0;
        for (size_t i = 4; i < close; ++i) {
            if (hexDigit(d[i]) < 0) return false;
            type = type * 16 + static_cast<uint32_t>(hexDigit(d[i]));
        }
        value.type = type;
        if (!parseHexBytes(d.substr(close + 2), value.data)) return false;
        if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
            // Stored as UTF-16LE; the A functions give every string type in 8 bits, terminators
            // and all, and expand nothing. A last odd byte is no whole unit and is dropped.
            std::string text;
            appendUtf16(value.data.data(), value.data.size() / 2, text);
            value.data.assign(text.begin(), text.end());
        }
        return true;
    }
    return false;
}

// Whether the text from start on is UTF-16LE: whole units, every surrogate with its partner.
bool validUtf16(const std::string& bytes, size_t start) {
    if ((bytes.size() - start) % 2 != 0) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = start; i < bytes.size(); i += 2) {
        uint32_t unit = unitAt(p + i);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            i += 2;
            if (i >= bytes.size()) return false;
            uint32_t low = unitAt(p + i);
            if (low < 0xDC00 || low > 0xDFFF) return false;
        }
    }
    return true;
}

// The lines of the file one at a time, without their line breaks, as 8-bit text. A UTF-16LE file
// is decoded a line at a time: a parse holds the file and one line, whatever the file's shape.
class Lines {
public:
    // False for UTF-16LE that does not decode.
    bool start(const std::string& file) {
        file_ = &file;
        if (file.compare(0, 2, "\xFF\xFE") == 0) {
            wide_ = true;
            at_ = 2;
            return validUtf16(file, 2);
        }
        at_ = file.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        return true;
    }
    // The next line, valid until the next call; false after the last.
    bool next(std::string_view& line) {
        const std::string& file = *file_;
        if (at_ >= file.size()) return false;
        ++number_;
        if (wide_) {
            const auto* p = reinterpret_cast<const uint8_t*>(file.data());
            size_t end = at_;
            while (end < file.size() && unitAt(p + end) != '\n') end += 2;
            decoded_.clear();
            appendUtf16(p + at_, (end - at_) / 2, decoded_);
            line = decoded_;
            at_ = end + 2;
        } else {
            size_t end = file.find('\n', at_);
            if (end == std::string::npos) end = file.size();
            line = std::string_view(file).substr(at_, end - at_);
            at_ = end + 1;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }
    size_t number() const { return number_; }  // of the line last given

private:
    const std::string* file_ = nullptr;
    bool wide_ = false;
    size_t at_ = 0;
    size_t number_ = 0;
    std::string decoded_;
};

std::atomic<size_t> parses{0};

// False with the number of the first line that does not parse (0: the file as a whole). Each
// byte is looked at a bounded number of times, so a long wrapped value or many [-key] lines
// cost what they hold, and no line is kept once read.
bool parseRegistry(const std::string& file, RegKeys& keys, size_t& badLine) {
    ++parses;
    badLine = 0;
    Lines lines;
    if (!lines.start(file)) return false;
    std::string_view line;
    bool found = false;
    while (!found && lines.next(line)) found = !trim(line).empty();
    if (!found) return false;
    badLine = lines.number();
    std::string_view header = trim(line);
    if (header != "Windows Registry Editor Version 5.00" && header != "REGEDIT4") return false;

    RegValues* current = nullptr;
    bool inDeleted = false;  // values under a [-key] section are ignored
    std::string joined;
    while (lines.next(line)) {
        badLine = lines.number();
        line = trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return false;
            std::string_view path = line.substr(1, line.size() - 2);
            bool deleting = !path.empty() && path[0] == '-';
            if (deleting) path.remove_prefix(1);
            if (path.empty() || !validKeyPath(path)) return false;
            std::string key = lower(path);
            if (deleting) {
                // The key, then its sub keys: every name from key + "\\" up to key + "]" (the
                // next character), so a [-key] costs what it removes, not the whole registry.
                keys.erase(key);
                keys.erase(keys.lower_bound(key + "\\"), keys.lower_bound(key + "]"));
                current = nullptr;
                inDeleted = true;
            } else {
                current = &keys[key];
                inDeleted = false;
            }
            continue;
        }
        if (line[0] != '"' && line[0] != '@') return false;
        // hex lists go on over lines that end in a backslash; joining never makes a line a hex
        // list, so the first line alone tells
        if (line.back() == '\\' && lower(line).find("=hex") != std::string::npos) {
            joined.assign(line);
            std::string_view more;
            while (joined.back() == '\\' && lines.next(more)) {
                joined.pop_back();
                joined += trim(more);
            }
            line = joined;
        }
        std::string name;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!parseQuoted(line, pos, name)) {
            return false;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size() || line[pos] != '=') return false;
        RegValue value;
        bool remove = false;
        if (!parseData(line.substr(pos + 1), value, remove)) return false;
        if (inDeleted) continue;
        if (current == nullptr) return false;
        if (remove) {
            current->erase(lower(name));
        } else {
            (*current)[lower(name)] = std::move(value);  // a later line wins, as an import does
        }
    }
    badLine = 0;
    return true;
}

// Says once per state of the file (its identity, size and time) that it holds no keys.
void warnUnreadable(const std::string& path, const std::string& why) {
    static std::mutex lock;
    static std::string warned;
    struct stat st;
    std::string state = path;
    if (stat(path.c_str(), &st) == 0) {
        state += ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
                 ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    std::lock_guard<std::mutex> guard(lock);
    if (state == warned) return;
    warned = state;
    std::fprintf(stderr, "[warning] registry (POSIX): %s %s; it is read as holding no keys\n", path.c_str(),
                 why.c_str());
}

// The file as last parsed: its identity, and the keys it gave.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileState& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileState stateOf(const struct stat& st) {
    FileState f;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.size = st.st_size;
    f.modified = st.st_mtim;
    f.changed = st.st_ctim;
    return f;
}

// Time stamps tick coarsely (a few milliseconds, a second or two on some file systems), so a file
// changed this recently may change again without its state showing it: its bytes are compared.
constexpr time_t kRecentSeconds = 2;

bool recent(const FileState& f) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    auto nanoseconds = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    int64_t latest = std::max(nanoseconds(f.modified), nanoseconds(f.changed));
    return nanoseconds(now) - latest < static_cast<int64_t>(kRecentSeconds) * 1000000000;
}

struct RegistryCache {
    std::mutex lock;
    std::string path;
    FileState state;
    std::shared_ptr<const RegKeys> keys;
    std::string text;  // the bytes parsed, kept only while the file is recent
};

RegistryCache& registryCache() {
    static RegistryCache* c = new RegistryCache;  // never destroyed: keys may be read at exit
    return *c;
}

const std::shared_ptr<const RegKeys>& noKeys() {
    static const std::shared_ptr<const RegKeys>* none = new std::shared_ptr<const RegKeys>(new RegKeys);
    return *none;
}

// The whole file; false (with a warning) when it grows past the limit while read.
bool readWhole(int fd, const std::string& path, off_t size, std::string& text) {
    text.clear();
    // Room for what the file holds now, so the text is not copied as it grows.
    text.reserve(static_cast<size_t>(std::min<off_t>(std::max<off_t>(size, 0), kMaxRegistryFile + 1)));
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kMaxRegistryFile) {
            warnUnreadable(path, "is larger than " + std::to_string(kMaxRegistryFile >> 20) + " MiB");
            return false;
        }
    }
    return true;
}

// The settings file's rule for links, which is the kernel's rule for sticky folders that everyone
// may write held in every folder that someone else may write (its group, everyone, or its owner
// when that is another user): only the user's own links, and those of the folder's owner, are
// followed there.
bool mayFollow(int folder, const struct stat& link) {
    if (link.st_uid == geteuid()) return true;
    struct stat st;
    if (fstat(folder, &st) != 0) return false;
    const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != geteuid();
    return !othersMayWrite || st.st_uid == link.st_uid;
}

// The registry file, opened to be read: never waiting (a FIFO), never a terminal, and a link at
// its place followed only where the settings file's would be. -1 when it is missing or refused.
int openRegistryFile(const std::string& path) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW);
    if (fd >= 0 || errno != ELOOP) return fd;
    // A link at the place: looked at, and followed, from its folder held open.
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash + 1);
    int folder = ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW);
        } else if (mayFollow(folder, st)) {
            fd = ::openat(folder, name.c_str(), flags);
        } else {
            warnUnreadable(path,
                           "is a link that another user made in a folder others may write, which is not followed");
        }
    }
    ::close(folder);
    return fd;
}

// The registry as the file holds it now; empty when it is missing, too large or does not parse.
// A file whose state is that of the last parse is not parsed again.
std::shared_ptr<const RegKeys> loadRegistry() {
    std::string path = registryFilePath();
    if (path.empty()) return noKeys();
    int fd = openRegistryFile(path);
    if (fd < 0) return noKeys();
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        warnUnreadable(path, "is not a regular file");
        return noKeys();
    }
    FileState state = stateOf(st);
    RegistryCache& cache = registryCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    bool known = cache.keys && cache.path == path && cache.state == state;
    if (known && cache.text.empty()) {
        ::close(fd);
        return cache.keys;
    }
    std::string text;
    bool whole = readWhole(fd, path, st.st_size, text);
    bool steady = fstat(fd, &st) == 0 && stateOf(st) == state;  // not written while read
    ::close(fd);
    if (!whole) return noKeys();
    if (known && steady && text == cache.text) {
        if (!recent(state)) cache.text.clear();
        return cache.keys;
    }
    auto keys = std::make_shared<RegKeys>();
    size_t badLine = 0;
    if (!parseRegistry(text, *keys, badLine)) {
        keys->clear();
        warnUnreadable(path, badLine == 0 ? "is no registry export (header or text encoding)"
                                          : "does not parse at line " + std::to_string(badLine));
    }
    cache.path = path;
    cache.state = steady ? state : FileState{};  // a file written while read is read again next time
    cache.keys = keys;
    cache.text = steady && recent(state) ? std::move(text) : std::string();
    return keys;
}

bool keyExists(const RegKeys& keys, const std::string& key) {
    if (key.find('\\') == std::string::npos) return true;  // a hive always exists
    if (keys.count(key) != 0) return true;
    // Keys below it sort together from key + "\\"; a sibling such as "key2" may sort between.
    auto it = keys.lower_bound(key + "\\");
    return it != keys.end() && it->first.rfind(key + "\\", 0) == 0;
}

// [SECTION] Key handles
struct RegistryKey : KernelObject {
    RegistryKey() : KernelObject(Kind::RegistryKey) {}
    std::string path;                     // lower case
    std::shared_ptr<const RegKeys> keys;  // the file as it was when the key was opened
    const RegValues* values = nullptr;    // the key's values in it
};

// The path of a predefined key, or empty.
std::string hivePath(HKEY key) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    if (v >= 0x80000000u && v <= 0x80000003u) return lower(kHives[v - 0x80000000u]);
    if (v == 0x80000005u) return lower(kHives[4]);
    return std::string();
}

// The path behind a key handle or predefined key, with the values of an open key; false for an
// unknown handle. A predefined key's values are the file's at the time of the call.
bool resolveKey(HKEY key, std::string& path, const RegValues** values, std::shared_ptr<const RegKeys>& keys) {
    path = hivePath(key);
    if (!path.empty()) {
        if (values != nullptr) {
            if (!keys) keys = loadRegistry();
            auto it = keys->find(path);
            static const RegValues* none = new RegValues;
            *values = it == keys->end() ? none : &it->second;
        }
        return true;
    }
    auto object = findObject<RegistryKey>(key, KernelObject::Kind::RegistryKey);
    if (!object) return false;
    path = object->path;
    if (values != nullptr) {
        keys = object->keys;
        *values = object->values;
    }
    return true;
}

}  // namespace

size_t registryParseCount() { return parses.load(); }

}  // namespace win32_posix

using namespace win32_posix;

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // This registry is read-only for the system.
    const REGSAM writes = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x000D0000u;
    if (samDesired & writes) return ERROR_ACCESS_DENIED;
    std::string base;
    std::shared_ptr<const RegKeys> keys;
    if (!resolveKey(hKey, base, nullptr, keys)) return ERROR_INVALID_HANDLE;

    std::string sub = lpSubKey == nullptr ? std::string() : lower(lpSubKey);
    if (!sub.empty() && sub.back() == '\\') sub.pop_back();
    if (!sub.empty() && (sub[0] == '\\' || sub.find("\\\\") != std::string::npos)) return ERROR_BAD_PATHNAME;
    std::string path = sub.empty() ? base : base + "\\" + sub;

    keys = loadRegistry();
    if (!keyExists(*keys, path)) return ERROR_FILE_NOT_FOUND;
    auto key = std::make_shared<RegistryKey>();
    key->path = path;
    auto it = keys->find(path);
    static const RegValues* none = new RegValues;
    key->values = it != keys->end() ? &it->second : none;
    key->keys = std::move(keys);
    *phkResult = static_cast<HKEY>(addHandle(key));
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
    std::string path;
    std::shared_ptr<const RegKeys> keys;  // keeps the values read alive
    const RegValues* values = nullptr;
    if (!resolveKey(hKey, path, &values, keys)) return ERROR_INVALID_HANDLE;
    auto it = values->find(lpValueName == nullptr ? std::string() : lower(lpValueName));
    if (it == values->end()) return ERROR_FILE_NOT_FOUND;
    const RegValue& value = it->second;
    if (lpType != nullptr) *lpType = value.type;
    DWORD size = static_cast<DWORD>(value.data.size());
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::copy(value.data.begin(), value.data.end(), lpData);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (!hivePath(hKey).empty()) return ERROR_SUCCESS;
    return removeHandle(hKey, KernelObject::Kind::RegistryKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
