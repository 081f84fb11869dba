// The registry on POSIX: regedit's export format read back through RegOpenKeyExA and
// RegQueryValueExA, names compared case-insensitively, and a file that does not parse read as
// holding no keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ForkedPeer.h"
#include "PrivateFolders.h"
#include "SharedMemory.h"
#include "RegistryWriter.h"
#include "posix_objects.h"
#include "win32.h"

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

// Holds the outcome of read(); open and query stay -1 when that call is never made, which is why
// the cases expect query -1 whenever open fails.
struct Query {
    LSTATUS open = -1;
    LSTATUS query = -1;
    DWORD type = 0;
    std::vector<uint8_t> data;
};

// Opens HKEY_CURRENT_USER\key and reads the value whole.
Query read(const char* key, const char* value) {
    Query q;
    HKEY h = nullptr;
    // Opens the key for reading only; on failure the query is skipped and q.query keeps -1.
    q.open = RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h);
    if (q.open != ERROR_SUCCESS) return q;
    DWORD size = 0;
    // With a null data pointer this call only reports the value's size in bytes, terminator
    // included, for example 13 for "/tmp/ci.json".
    q.query = RegQueryValueExA(h, value, nullptr, &q.type, nullptr, &size);
    if (q.query == ERROR_SUCCESS) {
        q.data.resize(size);
        // The second call fills a buffer of exactly that size, so a correct implementation never
        // returns ERROR_MORE_DATA here.
        q.query = RegQueryValueExA(h, value, nullptr, &q.type, q.data.data(), &size);
    }
    // Closes whenever the open succeeded, even after a failed query, and reports a failed close
    // without stopping the caller.
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    return q;
}

// REG_SZ data comes back with its terminating zero, so expected strings need it as well; sz("x")
// is {'x', 0}.
std::vector<uint8_t> sz(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// UTF-8 text as regedit writes its exports: a byte-order mark, then UTF-16LE.
std::string utf16(const std::string& utf8) { return "\xFF\xFE" + RegistryWriter::utf16le(utf8); }

// Sends the process's standard error into a pipe while it lives.
class StderrCapture {
public:
    // Flushes first so that anything already buffered goes to the real stderr and not into the
    // pipe.
    StderrCapture() {
        std::fflush(stderr);
        // O_NONBLOCK lets lines() drain the pipe and return once it is empty instead of blocking.
        // If pipe2 fails, saved stays -1 and stderr is left as it was.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        // Keeps the real stderr so the destructor can put it back before the pipe is closed.
        saved = dup(STDERR_FILENO);
        dup2(fds[1], STDERR_FILENO);
    }
    ~StderrCapture() {
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        close(fds[0]);
        close(fds[1]);
    }
    // Appends whatever the pipe holds to text, which is never cleared, so each call returns every
    // complete line captured since construction, not only the new ones. The tests count warnings
    // cumulatively for this reason.
    std::vector<std::string> lines() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        std::vector<std::string> out;
        // Splits at each '\n'; for text "a\nb\nc" it returns "a" and "b" and leaves "c" until its
        // newline arrives.
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            out.push_back(text.substr(at, end - at));
        }
        return out;
    }

private:
    int fds[2] = {-1, -1};
    int saved = -1;
    std::string text;
};

// Each test gets its own PrivateFolders, built before the test body and destroyed after it; one
// test uses its root as a place outside the registry's folder.
class Registry : public ::testing::Test {
protected:
    PrivateFolders folders;
};

}  // namespace

TEST_F(Registry, ReadsTheExportFormat) {
    // open and query are the expected statuses; type and data are checked only when query is
    // expected to be ERROR_SUCCESS.
    struct Case {
        const char* what;
        std::string file;
        const char* key;
        const char* value;
        LSTATUS open;
        LSTATUS query;
        DWORD type;
        std::vector<uint8_t> data;
    };
    // The section header for the key; most cases append their value lines after it.
    const std::string k = "[HKEY_CURRENT_USER\\Software\\Vesperkin\\Zuvevedizer\\OUTPUT]\n";
    // The same key as read() opens it, relative to HKEY_CURRENT_USER.
    const char* key = "Software\\Vesperkin\\Zuvevedizer\\OUTPUT";
    // When any line fails to parse (no header, a stray line, an open quote, a dword of nine hex
    // digits, an unknown hive, a value before any key, a lone UTF-16 surrogate, or an odd byte
    // count), the whole file reads as no keys, so open fails. A [-key] line removes the key and
    // everything below it, but not keys such as Vesperkin2 or "Vesperkin b" that only share its
    // prefix.
    const Case cases[] = {
        {"string", kHeader + k + "\"control_info\"=\"/tmp/ci.json\"\n", key, "control_info", 0, 0, REG_SZ,
         sz("/tmp/ci.json")},
        {"names in any case", kHeader + k + "\"Control_Info\"=\"x\"\n", "SOFTWARE\\vesperkin\\ZUVEVEDIZER\\output",
         "CONTROL_INFO", 0, 0, REG_SZ, sz("x")},
        {"escapes", kHeader + k + "\"a\\\"b\"=\"C:\\\\dir\\\\\\\"q\\\"\"\n", key, "a\"b", 0, 0, REG_SZ,
         sz("C:\\dir\\\"q\"")},
        {"dword", kHeader + k + "\"n\"=dword:0000001a\n", key, "n", 0, 0, REG_DWORD, {0x1a, 0, 0, 0}},
        {"hex over lines", kHeader + k + "\"h\"=hex(3):41,42,\\\n  43,00\n", key, "h", 0, 0, REG_BINARY,
         {0x41, 0x42, 0x43, 0}},
        {"binary", kHeader + k + "\"b\"=hex:\n", key, "b", 0, 0, REG_BINARY, {}},
        {"default value", kHeader + k + "@=\"d\"\n", key, "", 0, 0, REG_SZ, sz("d")},
        {"CRLF, BOM and comments", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n; note\r\n" + k +
         "\"v\"=\"w\"\r\n", key, "v", 0, 0, REG_SZ, sz("w")},
        {"later line wins", kHeader + k + "\"v\"=\"1\"\n\"v\"=\"2\"\n", key, "v", 0, 0, REG_SZ, sz("2")},
        {"value removed", kHeader + k + "\"v\"=\"1\"\n\"v\"=-\n", key, "v", 0, ERROR_FILE_NOT_FOUND, 0, {}},
        {"key removed", kHeader + k + "\"v\"=\"1\"\n[-HKEY_CURRENT_USER\\Software\\Vesperkin]\n", key, "v",
         ERROR_FILE_NOT_FOUND, -1, 0, {}},
        {"key removed, not its siblings", std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Vesperkin2]\n\"v\"=\"s\"\n" +
         "[HKEY_CURRENT_USER\\Software\\Vesperkin b]\n" + k + "[-HKEY_CURRENT_USER\\Software\\Vesperkin]\n",
         "Software\\Vesperkin2", "v", 0, 0, REG_SZ, sz("s")},
        {"parent of a key exists", kHeader + k, "Software\\Vesperkin", "v", 0, ERROR_FILE_NOT_FOUND, 0, {}},
        {"parent with a sibling that sorts between", kHeader + k + "[HKEY_CURRENT_USER\\Software\\Vesperkin2]\n",
         "Software\\Vesperkin", "v", 0, ERROR_FILE_NOT_FOUND, 0, {}},
        {"missing value", kHeader + k, key, "control_info", 0, ERROR_FILE_NOT_FOUND, 0, {}},
        {"missing key", kHeader + k, "Software\\Other", "v", ERROR_FILE_NOT_FOUND, -1, 0, {}},
        {"no header", k + "\"v\"=\"1\"\n", key, "v", ERROR_FILE_NOT_FOUND, -1, 0, {}},
        {"garbage line", kHeader + k + "\"v\"=\"1\"\nnot a line\n", key, "v", ERROR_FILE_NOT_FOUND, -1, 0, {}},
        {"open quote", kHeader + k + "\"v\"=\"1\n", key, "v", ERROR_FILE_NOT_FOUND, -1, 0, {}},
        {"bad dword", kHeader + k + "\"v\"=dword:123456789\n", key, "v", ERROR_FILE_NOT_FOUND, -1, 0, {}},
        {"unknown hive", kHeader + std::string("[HKEY_NOWHERE\\x]\n"), key, "v", ERROR_FILE_NOT_FOUND, -1, 0, {}},
        {"value before any key", kHeader + std::string("\"v\"=\"1\"\n") + k, key, "v", ERROR_FILE_NOT_FOUND, -1, 0,
         {}},
        {"UTF-16LE as regedit exports it", utf16(std::string(kHeader) + k + "\"control_info\"=\"/tmp/J\u00fcrgen \u20ac \U0001D11E.json\"\r\n"),
         key, "control_info", 0, 0, REG_SZ, sz("/tmp/J\u00fcrgen \u20ac \U0001D11E.json")},
        {"UTF-16LE names in any case", utf16(std::string(kHeader) + k + "\"N\"=dword:00000010\r\n"), key, "n", 0, 0,
         REG_DWORD, {0x10, 0, 0, 0}},
        {"UTF-16LE with a lone surrogate", utf16(std::string(kHeader) + k + "\"v\"=\"") + std::string("\x00\xDC", 2) +
         utf16("x\"\r\n").substr(2), key, "v", ERROR_FILE_NOT_FOUND, -1, 0, {}},
        {"UTF-16LE of an odd length", utf16(std::string(kHeader) + k + "\"v\"=\"x\"\r\n") + "\n", key, "v",
         ERROR_FILE_NOT_FOUND, -1, 0, {}},
    };
    // Each case overwrites the file, so no case depends on an earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(RegistryWriter::saveText(c.file));
        Query q = read(c.key, c.value);
        EXPECT_EQ(q.open, c.open);
        EXPECT_EQ(q.query, c.query);
        if (c.query == ERROR_SUCCESS) {
            EXPECT_EQ(q.type, c.type);
            EXPECT_EQ(q.data, c.data);
        }
    }
}

// Expects one warning per broken state of the file: a new warning appears only when the file
// changes into a different broken state.
TEST_F(Registry, FileThatDoesNotParseIsReportedOnceForEachOfItsStates) {
    const std::string k = "[HKEY_CURRENT_USER\\Software\\T]\n";
    // Capturing starts before any read, so every warning the reads print is seen.
    StderrCapture err;
    RegistryWriter::remove();
    EXPECT_EQ(read("Software\\T", "v").open, ERROR_FILE_NOT_FOUND);  // no file: nothing to say
    EXPECT_TRUE(err.lines().empty());

    ASSERT_TRUE(RegistryWriter::saveText(kHeader + k + "\"v\"=\"1\"\nnot a line\n"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read("Software\\T", "v").open, ERROR_FILE_NOT_FOUND);
    std::vector<std::string> lines = err.lines();
    // Three reads of the same broken file produced a single line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[warning]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(RegistryWriter::path()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("line 5"), std::string::npos) << lines[0];

    ASSERT_TRUE(RegistryWriter::saveText("REGEDIT3\n"));  // broken another way: said again
    EXPECT_EQ(read("Software\\T", "v").open, ERROR_FILE_NOT_FOUND);
    // Two in all, because lines() returns everything captured so far: the earlier warning plus one
    // for the new breakage.
    ASSERT_EQ(err.lines().size(), 2u);

    ASSERT_TRUE(RegistryWriter::saveText(utf16(kHeader + k + "\"v\"=\"1\"\r\n")));  // mended
    // A file that parses again gives no warning, so the count stays at two.
    EXPECT_EQ(read("Software\\T", "v").query, ERROR_SUCCESS);
    EXPECT_EQ(err.lines().size(), 2u);
}

TEST_F(Registry, SmallBufferGetsMoreDataAndTheSizeItNeeds) {
    RegistryWriter w;
    // "abcdef" needs 7 bytes with its terminator.
    w.setString("Software\\T", "s", "abcdef");
    ASSERT_TRUE(w.save());
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, KEY_READ, &h), ERROR_SUCCESS);
    char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    // 4 bytes is too small, so the call returns ERROR_MORE_DATA, sets size to the 7 it needs, and
    // leaves the buffer untouched.
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(h, "s", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(buffer[0], '#');
    size = 7;
    EXPECT_EQ(RegQueryValueExA(h, "s", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "abcdef");
    // A non-null reserved pointer is refused.
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(h, "s", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    // A data buffer without a size pointer is refused.
    EXPECT_EQ(RegQueryValueExA(h, "s", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    // A handle stops being valid once it is closed, so a second close fails.
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, WriterRoundTripsEveryKindOfValue) {
    RegistryWriter w;
    // Backslashes and quotes have to survive the writer's escaping and the reader's unescaping.
    w.setString("Software\\A\\B", "path", "C:\\x \"y\"");
    w.setString("Software\\A\\B", "lines", "one\ntwo");
    // DWORDs come back little-endian: 0xDEADBEEF reads as EF BE AD DE.
    w.setDword("Software\\A\\B", "n", 0xDEADBEEF);
    w.setBytes("Software\\A\\B", "raw", REG_BINARY, {1, 2, 255});
    // An expandable string is stored with its terminator and read back unexpanded.
    w.setBytes("Software\\A\\B", "expand", REG_EXPAND_SZ, sz("%HOME%\\J\u00fcrgen"));
    ASSERT_TRUE(w.save());
    EXPECT_EQ(read("Software\\A\\B", "path").data, sz("C:\\x \"y\""));
    Query lines = read("Software\\A\\B", "lines");
    EXPECT_EQ(lines.type, REG_SZ);
    EXPECT_EQ(lines.data, sz("one\ntwo"));
    EXPECT_EQ(read("Software\\A\\B", "n").data, (std::vector<uint8_t>{0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_EQ(read("Software\\A\\B", "raw").data, (std::vector<uint8_t>{1, 2, 255}));
    Query expand = read("Software\\A\\B", "expand");
    EXPECT_EQ(expand.type, REG_EXPAND_SZ);
    EXPECT_EQ(expand.data, sz("%HOME%\\J\u00fcrgen"));
}

TEST_F(Registry, RefusesWritesBadHandlesAndBadPaths) {
    RegistryWriter w;
    w.setString("Software\\T", "s", "x");
    ASSERT_TRUE(w.save());
    // h starts non-null so that the next check shows a refused open still writes null to it.
    HKEY h = reinterpret_cast<HKEY>(1);
    // Only read access is granted.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, KEY_WRITE, &h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(h, nullptr);
    // An empty component between two backslashes is a bad path, not a missing key.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\\\T", 0, KEY_READ, &h), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    int notAKey = 0;
    // An address that no open returned is refused as a handle.
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(&notAKey), "x", 0, KEY_READ, &h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&notAKey)), ERROR_INVALID_HANDLE);

    // A sub key opens relative to an open key; the hive itself always opens.
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &software), ERROR_SUCCESS);
    // The lookup is relative to software, matches "t" to "T", and accepts a trailing backslash.
    ASSERT_EQ(RegOpenKeyExA(software, "t\\", 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
    RegCloseKey(software);
    RegistryWriter::remove();
    // With no file, a null sub key still opens the hive, but the next line shows Software\T is
    // gone.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
}

// One open and its queries parse the file once, and a file that stays as it is is not parsed
// again; every change is read, also one in place at once that keeps the size (and likely the
// time stamps, which tick coarsely).
TEST_F(Registry, UnchangedFileIsParsedOnceAndEveryChangeIsRead) {
    const std::string k = "[HKEY_CURRENT_USER\\Software\\T]\n";
    ASSERT_TRUE(RegistryWriter::saveText(kHeader + k + "\"v\"=\"1\"\n@=\"d\"\n"));
    // The counter is compared against its value here because earlier work in the process may
    // already have parsed.
    size_t before = win32_posix::registryParseCount();
    EXPECT_EQ(read("Software\\T", "v").data, sz("1"));
    // The open and both size and data queries inside read() share one parse.
    EXPECT_EQ(win32_posix::registryParseCount() - before, 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read("Software\\T", "v").data, sz("1"));
    HKEY hive = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &hive), ERROR_SUCCESS);
    // "v" lives under Software\T, not at the hive, so it is not found there, whether through an
    // opened hive handle or HKEY_CURRENT_USER itself.
    EXPECT_EQ(RegQueryValueExA(hive, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(hive);
    EXPECT_EQ(win32_posix::registryParseCount() - before, 1u);

    {
        // Rewrites the same file in place with text of the same length, so only its contents show
        // the change.
        std::ofstream inPlace(RegistryWriter::path(), std::ios::binary | std::ios::trunc);
        inPlace << kHeader + k + "\"v\"=\"2\"\n@=\"d\"\n";
    }
    EXPECT_EQ(read("Software\\T", "v").data, sz("2"));
    ASSERT_TRUE(RegistryWriter::saveText(kHeader + k + "\"v\"=\"3\"\n@=\"d\"\n"));  // a new file
    EXPECT_EQ(read("Software\\T", "v").data, sz("3"));
    EXPECT_EQ(read("Software\\T", "").data, sz("d"));
    // Removing the file costs no parse; the next read finds no keys.
    RegistryWriter::remove();
    EXPECT_EQ(read("Software\\T", "v").open, ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(RegistryWriter::saveText(kHeader + k + "\"v\"=\"4\"\n@=\"d\"\n"));
    EXPECT_EQ(read("Software\\T", "v").data, sz("4"));
    // Four parses, one for each contents "1", "2", "3" and "4"; the reads in between reuse them.
    EXPECT_EQ(win32_posix::registryParseCount() - before, 4u);
}

// A value wrapped over thousands of lines, in UTF-16LE as regedit exports it, and thousands of
// keys that [-key] lines delete again: read back whole, the keys gone and their siblings kept.
TEST_F(Registry, LongWrappedValueAndManyDeletedKeysReadBackWhole) {
    std::vector<uint8_t> blob(60000);
    // A repeating pattern that is not constant, so misplaced or dropped bytes show up: byte 0 is
    // 11, byte 1 is 48.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 37 + 11);
    std::string text = kHeader;
    const int kKeys = 3000;
    // 3000 keys with a value each, all deleted again below, with Kept as a sibling that must
    // survive.
    for (int i = 0; i < kKeys; ++i) text += "[HKEY_CURRENT_USER\\Software\\Many\\K" + std::to_string(i) + "]\n\"n\"=dword:1\n";
    text += "[HKEY_CURRENT_USER\\Software\\Many\\Kept]\n\"n\"=dword:2\n";
    for (int i = 0; i < kKeys; ++i) text += "[-HKEY_CURRENT_USER\\Software\\Many\\K" + std::to_string(i) + "]\n";
    text += "[HKEY_CURRENT_USER\\Software\\T]\n\"blob\"=hex:";
    char item[4];
    for (size_t i = 0; i < blob.size(); ++i) {
        std::snprintf(item, sizeof item, "%02x", blob[i]);
        text += item;
        // Wraps after every 25th byte (indices 24, 49, ...) with a trailing backslash and an
        // indented continuation, giving 2400 lines for 60000 bytes; the last byte has no comma.
        if (i + 1 < blob.size()) text += i % 25 == 24 ? ",\\\r\n  " : ",";
    }
    text += "\r\n";
    ASSERT_TRUE(RegistryWriter::saveText(utf16(text)));
    // Taken after the save so that only the reads below are counted.
    size_t before = win32_posix::registryParseCount();
    Query q = read("Software\\T", "blob");
    EXPECT_EQ(q.query, ERROR_SUCCESS);
    EXPECT_EQ(q.type, REG_BINARY);
    // Compared with == so a mismatch does not print both 60000-byte vectors.
    EXPECT_TRUE(q.data == blob);
    EXPECT_EQ(read("Software\\Many\\K1", "n").open, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(read("Software\\Many\\K2999", "n").open, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(read("Software\\Many\\Kept", "n").data, (std::vector<uint8_t>{2, 0, 0, 0}));
    // All four reads are served by the one parse of this large file.
    EXPECT_EQ(win32_posix::registryParseCount() - before, 1u);
}

namespace {

// Text as a hex list of its UTF-16LE units, as regedit writes hex(2) and hex(7) data.
std::string hexUtf16(const std::string& utf8) {
    // Drops the two-byte BOM; each remaining byte becomes two hex digits joined by commas, so "A"
    // gives "41,00".
    std::string units = utf16(utf8).substr(2);
    std::string out;
    char item[4];
    for (size_t i = 0; i < units.size(); ++i) {
        std::snprintf(item, sizeof item, "%02x", static_cast<uint8_t>(units[i]));
        out += (i == 0 ? "" : ",") + std::string(item);
    }
    return out;
}

// Unlike sz(), adds no terminator, for data that has to come back without one.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

// The A functions give every string type in the 8-bit text (UTF-8 here) that they give REG_SZ,
// with its terminators; an expandable string comes back unexpanded.
TEST_F(Registry, ExpandableStringsAndStringListsAreConvertedAsStringsAre) {
    struct Case {
        const char* what;
        std::string data;  // after "="
        DWORD type;
        std::vector<uint8_t> value;
    };
    // The length is given explicitly because the literal holds NULs: "one", "two", then an empty
    // string that ends the list, 9 bytes.
    const std::string multi("one\0two\0\0", 9);
    // The expected values show that data without a UTF-16 terminator comes back without a zero, an
    // empty list gives a single zero byte, hex(1) reads as REG_SZ, and hex(3) bytes pass through
    // unchanged.
    const Case cases[] = {
        {"expandable string", "hex(2):" + hexUtf16(std::string("%USERPROFILE%\\ci.json") + '\0'), REG_EXPAND_SZ,
         sz("%USERPROFILE%\\ci.json")},
        {"expandable string beyond ASCII", "hex(2):" + hexUtf16(std::string("/tmp/J\u00fcrgen \u20ac \U0001D11E") + '\0'),
         REG_EXPAND_SZ, sz("/tmp/J\u00fcrgen \u20ac \U0001D11E")},
        {"expandable string wrapped over lines", "hex(2):25,00,41,00,\\\r\n  25,00,00,00", REG_EXPAND_SZ, sz("%A%")},
        {"expandable string without its terminator", "hex(2):41,00,42,00", REG_EXPAND_SZ, bytes("AB")},
        {"string list", "hex(7):" + hexUtf16(multi), REG_MULTI_SZ, bytes(multi)},
        {"empty string list", "hex(7):00,00", REG_MULTI_SZ, {0}},
        {"string in hex", "hex(1):" + hexUtf16(std::string("x\u00e9") + '\0'), REG_SZ, sz("x\u00e9")},
        {"other types stay bytes", "hex(3):41,00,00,00", REG_BINARY, {0x41, 0, 0, 0}},
    };
    const std::string k = "[HKEY_CURRENT_USER\\Software\\T]\r\n";
    // Each case is read from an 8-bit export and again from a UTF-16LE one, and both must give the
    // same result.
    for (bool wide : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (wide ? ", UTF-16LE export" : ", 8-bit export"));
            std::string text = kHeader + k + "\"v\"=" + c.data + "\r\n";
            ASSERT_TRUE(RegistryWriter::saveText(wide ? utf16(text) : text));
            Query q = read("Software\\T", "v");
            ASSERT_EQ(q.query, ERROR_SUCCESS);
            EXPECT_EQ(q.type, c.type);
            EXPECT_EQ(q.data, c.value);
        }
    }

    // Sizes are those of the converted text, for the size query and for a buffer too small.
    ASSERT_TRUE(RegistryWriter::saveText(kHeader + k + "\"v\"=hex(2):" + hexUtf16(std::string("%A%\\b") + '\0') + "\r\n"));
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, KEY_READ, &h), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(h, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // The UTF-16 data is 12 bytes, but the size reported is that of the UTF-8 result: "%A%\b" is 5
    // bytes plus its terminator.
    EXPECT_EQ(size, 6u);
    char buffer[16] = {};
    size = 3;
    // 3 bytes is too small, and the size needed is again the converted 6.
    EXPECT_EQ(RegQueryValueExA(h, "v", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(h, "v", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size), ERROR_SUCCESS);
    // size comes back as the 6 bytes written, not the 16 offered.
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(buffer, "%A%\\b");
    RegCloseKey(h);
}

namespace {

// What a read of the registry did in another process, which may hang.
struct ReadReport {
    // Lives in memory shared with a forked reader; the warning is a fixed array so its text sits
    // in that block itself rather than on the child's heap.
    LSTATUS open;
    int warnings;
    char firstWarning[256];
};

}  // namespace

// Anything at the registry's path but a regular file holds no keys and is said once; nothing
// there can make a read wait. A link at the path is followed where the settings file's would be:
// not when another user made it in a folder everyone may write.
TEST_F(Registry, PathThatIsNoRegularFileReadsAsNoKeysOnceSaidAndNeverWaits) {
    struct Case {
        const char* what;
        const char* warning;  // null: read as the file it leads to
        // Cases that give a link to another owner run only as root.
        bool needsRoot;
    };
    // The order matters: index 0 is the FIFO, 1 the folder, 2 the device link, and from 5 on the
    // folder's mode is changed.
    const Case cases[] = {
        {"a FIFO nobody writes", "is not a regular file", false},
        {"a folder", "is not a regular file", false},
        {"a link of ours to a device", "is not a regular file", false},
        {"a link of ours to a file", nullptr, false},
        {"a link of another user in a folder of ours", nullptr, true},
        {"a link of another user in a folder everyone may write", "link", true},
        {"a link of another user in a folder its group may write", "link", true},
    };
    const std::string file = RegistryWriter::path();
    const std::string folder = file.substr(0, file.rfind('/'));
    // A file outside the registry's folder for the links to point to.
    const std::string target = folders.root + "/elsewhere.reg";
    const std::string k = "[HKEY_CURRENT_USER\\Software\\T]\n";
    auto* report = sharedWithChildren<ReadReport>();
    ASSERT_NE(report, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;  // links of another user need root
        // Saving creates the folder; removing the file then leaves the path free for the object
        // this case puts there.
        ASSERT_TRUE(RegistryWriter::saveText(kHeader + k + "\"v\"=\"1\"\n"));  // makes the folder
        RegistryWriter::remove();
        { std::ofstream(target, std::ios::binary) << kHeader + k + "\"v\"=\"1\"\n"; }
        const size_t index = static_cast<size_t>(&c - cases);
        bool shared = false;
        if (index == 0) {
            // Opening a FIFO for reading blocks until a writer appears, so the read runs in a
            // child with a time limit.
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else if (index == 1) {
            ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
        } else {
            ASSERT_EQ(symlink(index == 2 ? "/dev/zero" : target.c_str(), file.c_str()), 0);
            if (c.needsRoot) {
                // lchown changes the owner of the link itself, not its target, to an id other than
                // root's.
                ASSERT_EQ(lchown(file.c_str(), 65534, 65534), 0);
                shared = index >= 5;
                if (shared) {
                    // 01777 is writable by all with the sticky bit; 02775 is group-writable with
                    // setgid.
                    ASSERT_EQ(chmod(folder.c_str(), index == 5 ? 01777 : 02775), 0);
                }
            }
        }
        *report = ReadReport{};
        // The child reads twice under its own capture and reports through the shared block; a read
        // that blocks leaves it stuck, and join's limit catches that.
        ForkedPeer reader([&](ForkedPeer&) {
            StderrCapture err;
            report->open = read("Software\\T", "v").open;
            read("Software\\T", "v");  // said once only
            std::vector<std::string> lines = err.lines();
            report->warnings = static_cast<int>(lines.size());
            if (!lines.empty()) std::snprintf(report->firstWarning, sizeof report->firstWarning, "%s", lines[0].c_str());
            return 0;
        });
        EXPECT_EQ(reader.join(10000), 0);  // -1: it hung
        // A null warning means the link was followed and its target read as the registry.
        if (c.warning == nullptr) {
            EXPECT_EQ(report->open, ERROR_SUCCESS);
            EXPECT_EQ(report->warnings, 0) << report->firstWarning;
        } else {
            EXPECT_EQ(report->open, ERROR_FILE_NOT_FOUND);
            EXPECT_EQ(report->warnings, 1);
            std::string warning = report->firstWarning;
            EXPECT_NE(warning.find("[warning]"), std::string::npos) << warning;
            EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
        }
        // Puts back the folder's mode so later cases start from the same folder.
        if (shared) chmod(folder.c_str(), 0700);
        // The folder case needs rmdir; the other cases unlink the FIFO or link, never a link's
        // target.
        if (index == 1) {
            rmdir(file.c_str());
        } else {
            unlink(file.c_str());
        }
    }
    releaseShared(report);
}

namespace {

// Resident memory in kB, from /proc/self/status ("VmRSS", "VmHWM").
long residentKb(const char* field) {
    // Finds the line starting with "field:" and lets atol skip the spaces: "VmRSS:   1234 kB"
    // gives 1234. Returns -1 if the field is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

}  // namespace

// A file of millions of empty lines costs about its own size to read, not a record per line.
TEST_F(Registry, FileOfManyShortLinesIsReadInAboutItsOwnSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory means nothing under AddressSanitizer";
#endif
    // 4 MiB of file.
    const size_t kFileBytes = 4u << 20;
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "UTF-16LE export" : "8-bit export");
        // Runs in a child so that its resident memory reflects only this read, and the file-size
        // limit applies to it alone.
        ForkedPeer reader([&](ForkedPeer&) {
            rlimit cap{8u << 20, 8u << 20};  // what this may write
            setrlimit(RLIMIT_FSIZE, &cap);
            {
                std::string tail = "[HKEY_CURRENT_USER\\Software\\T]\n\"v\"=\"1\"\n";
                std::string text = kHeader;
                const size_t unit = wide ? 4 : 1;  // "\n" or "\r\n" in UTF-16LE
                // Fills the file up to about kFileBytes with newlines. For the 8-bit export the
                // header and tail are 38 and 39 bytes, so 4194304 - 2*77 = 4194150 newlines; in
                // UTF-16LE each becomes "\r\n", 4 bytes.
                text.append((kFileBytes - 2 * (text.size() + tail.size())) / unit, '\n');
                if (wide) {
                    std::string lines;
                    lines.reserve(kFileBytes);
                    for (char ch : text + tail) {
                        // Inserts "\r" before every "\n", giving the CRLF line ends that regedit
                        // writes.
                        if (ch == '\n') lines += "\r";
                        lines += ch;
                    }
                    text = utf16(lines);
                } else {
                    text += tail;
                }
                // The text is freed when this block ends, before the baseline is taken, so it is
                // not counted.
                if (!RegistryWriter::saveText(text)) return 1;
            }
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
            long before = residentKb("VmRSS");
            if (read("Software\\T", "v").data != sz("1")) return 2;
            // Growth is the peak since the reset minus the resident size just before the read.
            long growth = residentKb("VmHWM") - before;
            std::fprintf(stderr, "resident memory grew by %ld kB reading %zu kB\n", growth, kFileBytes >> 10);
            // The file's bytes once or twice over, and a few MB besides.
            return growth <= static_cast<long>(2 * (kFileBytes >> 10)) + 8192 ? 0 : 3;
        });
        EXPECT_EQ(reader.join(20000), 0);  // 3: it took far more memory
    }
}
