// The registry file writer for tests and tools.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "RegistryWriter.h"
#include "posix_objects.h"

namespace {

// Each backslash or double quote gets a backslash before it, and the result is wrapped in quotes,
// so a"b becomes "a\"b".
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Each byte becomes two lowercase hex digits, with commas only between items: {0x0A, 0xFF} gives
// "0a,ff" and an empty vector gives "". The buffer of four holds two digits and the terminator.
std::string hexList(const std::vector<uint8_t>& bytes) {
    std::string out;
    char item[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(item, sizeof(item), "%02x", bytes[i]);
        if (i > 0) out += ",";
        out += item;
    }
    return out;
}

}  // namespace

// Keys are matched by exact path. An unknown path is appended, so text() lists keys in the order
// they were first written.
std::vector<std::string>& RegistryWriter::linesOf(const std::string& key) {
    for (auto& k : keys) {
        if (k.path == key) return k.lines;
    }
    keys.push_back(Key{key, {}});
    return keys.back().lines;
}

void RegistryWriter::setString(const std::string& key, const std::string& name, const std::string& text) {
    // A quoted line cannot hold CR, LF or NUL, so such text is stored as hex REG_SZ bytes with a
    // closing NUL. The length 3 is needed because a plain literal would end at its NUL.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        setBytes(key, name, REG_SZ, bytes);
        return;
    }
    linesOf(key).push_back(quoted(name) + "=" + quoted(text));
}

void RegistryWriter::setDword(const std::string& key, const std::string& name, uint32_t value) {
    char digits[16];
    // Eight zero-padded hex digits: 42 gives "0000002a".
    std::snprintf(digits, sizeof(digits), "%08x", value);
    linesOf(key).push_back(quoted(name) + "=dword:" + digits);
}

void RegistryWriter::setBytes(const std::string& key, const std::string& name, DWORD type,
                              const std::vector<uint8_t>& bytes) {
    char prefix[16];
    // REG_BINARY is written as a bare "hex:", and any other type carries its number in hex, so
    // REG_EXPAND_SZ gives "hex(2):".
    if (type == REG_BINARY) {
        std::snprintf(prefix, sizeof(prefix), "hex:");
    } else {
        std::snprintf(prefix, sizeof(prefix), "hex(%x):", type);
    }
    // The three string types are treated as UTF-8 and stored as UTF-16LE, so the NUL that
    // setString appends becomes two zero bytes.
    bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    std::string units = text ? utf16le(std::string(bytes.begin(), bytes.end())) : std::string();
    std::vector<uint8_t> stored = text ? std::vector<uint8_t>(units.begin(), units.end()) : bytes;
    linesOf(key).push_back(quoted(name) + "=" + prefix + hexList(stored));
}

std::string RegistryWriter::utf16le(const std::string& utf8) {
    std::string out;
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (size_t i = 0; i < utf8.size();) {
        auto b = static_cast<uint8_t>(utf8[i]);
        // The lead byte's high bits give the sequence length: 0xxxxxxx gives 1, 110xxxxx gives 2,
        // 1110xxxx gives 3, 11110xxx gives 4, and anything else, such as a stray continuation
        // byte, gives 0.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t c = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
        for (size_t k = 1; k < n; ++k) {
            // A sequence that is cut short or has a byte outside 10xxxxxx sets n to 0, which ends
            // accumulation and leads to U+FFFD being written while only one byte is skipped.
            if (i + k >= utf8.size() || (static_cast<uint8_t>(utf8[i + k]) & 0xC0) != 0x80) n = 0;
            if (n != 0) c = c << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3Fu);
        }
        if (n == 0) {  // no whole character starts here
            unit(0xFFFD);
            ++i;
            continue;
        }
        i += n;
        // Code points above U+FFFF become a surrogate pair. For U+1F600, c-0x10000 is 0xF600,
        // which gives 0xD83D and then 0xDE00.
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// Every key gets a blank line and a header under HKEY_CURRENT_USER, and all lines end in CRLF.
std::string RegistryWriter::text() const {
    std::string out = "Windows Registry Editor Version 5.00\r\n";
    for (const auto& k : keys) {
        out += "\r\n[HKEY_CURRENT_USER\\" + k.path + "]\r\n";
        for (const auto& line : k.lines) out += line + "\r\n";
    }
    return out;
}

bool RegistryWriter::save() const { return saveText(text()); }

std::string RegistryWriter::path() { return win32_posix::registryFilePath(); }

// The text is written to a temporary file named with this process's id in the target folder, then
// renamed over the target. Failure of the path, the folder, the write or the rename returns false.
bool RegistryWriter::saveText(const std::string& text) {
    std::string file = path();
    if (file.empty()) return false;
    if (!win32_posix::makeFolder(file.substr(0, file.rfind('/')), false)) return false;
    std::string temporary = file + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // The inner scope closes the stream before the rename.
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), file.c_str()) == 0;  // readers never see half a file
}

void RegistryWriter::remove() {
    std::string file = path();
    // A failed removal, such as when no file exists, is ignored.
    if (!file.empty()) std::remove(file.c_str());
}
