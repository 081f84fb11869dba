// Registry lookup and the parse of a control_info file.
#include "ControlInfoReader.h"

#include <fcntl.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ControlInfoHandler.h"
#include "win32.h"

namespace {

// Passes every event on to the handler and refuses nesting deeper than kMaxControlInfoDepth.
class DepthGuard : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthGuard> {
public:
    // depth counts the objects and arrays currently open. Opening the 257th nested level fails,
    // and that failure ends the parse with an error.
    explicit DepthGuard(ControlInfoHandler& h) : handler(h) {}
    bool StartObject() { return ++depth <= kMaxControlInfoDepth && handler.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { --depth; return handler.EndObject(n); }
    bool StartArray() { return ++depth <= kMaxControlInfoDepth && handler.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { --depth; return handler.EndArray(n); }
    bool Key(const char* s, rapidjson::SizeType n, bool c) { return handler.Key(s, n, c); }
    bool String(const char* s, rapidjson::SizeType n, bool c) { return handler.String(s, n, c); }
    bool Bool(bool b) { return handler.Bool(b); }
    bool Null() { return handler.Null(); }
    bool Int(int i) { return handler.Int(i); }
    bool Uint(unsigned u) { return handler.Uint(u); }
    bool Int64(int64_t i) { return handler.Int64(i); }
    bool Uint64(uint64_t u) { return handler.Uint64(u); }
    bool Double(double d) { return handler.Double(d); }

private:
    ControlInfoHandler& handler;
    int depth = 0;
};

// The file for reading when it is a regular file of bounded size, else null. It is opened
// without blocking and checked as opened: a FIFO would wait for a writer in open().
FILE* openDescription(const std::string& path) {
    // O_NONBLOCK lets open return at once even on a FIFO. The fstat below then refuses anything
    // that is not a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE* file = nullptr;
    // The type and size are checked on the descriptor already opened, so the file checked is the
    // file read. Anything over 4194304 bytes is refused.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxControlInfoBytes) {
        file = fdopen(fd, "rb");
    }
    // The descriptor is closed here only when fdopen did not take it. Once fdopen succeeds, the
    // fclose after the parse closes both.
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

// The client name selects a registry key, the key's control_info value gives a file path, and that
// file is parsed through DepthGuard into output. A failure at any step returns false.
bool readControlInfo(const char* clientName, std::vector<InputDescriptor>* output) {
    if (output == nullptr) return false;
    char keyPath[256];
    keyPath[0] = '\0';
    // A null clientName leaves only the fixed folder name, followed by a backslash.
    std::string subPath = std::string("Zuvevedizer\\") + (clientName != nullptr ? clientName : "");
    buildKeyPath(keyPath, subPath.c_str());
    std::string filePath;
    bool found = readRegistryString(keyPath, "control_info", &filePath);
    if (keyPath[0] != '\0') keyPath[0] = '\0';
    if (!found) return false;

    FILE* file = openDescription(filePath);
    if (file == nullptr) return false;
    ControlInfoHandler handler(*output);
    DepthGuard guard(handler);
    rapidjson::Reader reader;
    // FileReadStream refills this 4096-byte buffer as the reader advances, so the file is never
    // held whole in memory.
    char buffer[4096];
    rapidjson::FileReadStream stream(file, buffer, sizeof(buffer));
    rapidjson::ParseResult result = reader.Parse<rapidjson::kParseDefaultFlags>(stream, guard);
    std::fclose(file);
    return !result.IsError();
}

// The memset clears all 256 bytes. The strncat limit of 255 minus the current length keeps the
// text within 255 characters, so a long subPath is cut short without notice.
int32_t buildKeyPath(char keyPath[256], const char* subPath) {
    static const char kRoot[] = "Software\\Vesperkin\\";
    std::memset(keyPath, 0, 256);
    std::strncpy(keyPath, kRoot, 255);
    if (subPath != nullptr) std::strncat(keyPath, subPath, 255 - std::strlen(keyPath));
    keyPath[255] = '\0';
    return 0;
}

bool readRegistryString(const char* keyPath, const char* valueName, std::string* out) {
    // An empty key path is refused before the registry is touched.
    if (keyPath == nullptr || keyPath[0] == '\0' || valueName == nullptr || out == nullptr) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS || key == nullptr) return false;

    char lengthName[256];
    std::snprintf(lengthName, sizeof(lengthName), "%s_cnt_vuv78azave", valueName);
    DWORD length = 0;
    DWORD lengthSize = sizeof(length);
    // The stored byte count is read first and sizes the buffer for the string value.
    LSTATUS last = RegQueryValueExA(key, lengthName, nullptr, nullptr, reinterpret_cast<LPBYTE>(&length), &lengthSize);
    if (last == ERROR_SUCCESS) {
        // A count of 0 still allocates one byte. With nothrow, a failed allocation becomes
        // ERROR_NOT_ENOUGH_MEMORY instead of an exception.
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[length == 0 ? 1 : length]);
        if (!buffer) {
            last = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            DWORD size = length;
            // If the value is larger than the stored count, the query fails and out is left
            // unchanged.
            last = RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer.get()), &size);
            // Up to the first NUL, and never past the bytes the query filled.
            if (last == ERROR_SUCCESS) *out = std::string(buffer.get(), strnlen(buffer.get(), size));
        }
    }
    // The key opened above is closed on every path that follows.
    RegCloseKey(key);
    return last == ERROR_SUCCESS;
}

// For example, "ab" gives 97, then 97 * 131313 + 98 = 12737459. An empty word hashes to 0, and
// bytes above 127 are added as negative numbers.
int32_t hashKey(const char* word) {
    uint32_t h = 0;
    for (const char* p = word; *p != '\0'; ++p) {
        h = h * 131313u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    }
    // Clearing bit 31 keeps every hash non-negative as an int32_t.
    return static_cast<int32_t>(h & 0x7FFFFFFFu);
}
