// Writes the registry file that the layer's RegOpenKeyExA/RegQueryValueExA read, in regedit's
// export format. For tests and tools: the system itself only reads the registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32.h"

class RegistryWriter {
public:
    // `key` is a path under HKEY_CURRENT_USER, e.g. "Software\\Vesperkin\\Zuvevedizer\\OUTPUT".
    void setString(const std::string& key, const std::string& name, const std::string& text);
    void setDword(const std::string& key, const std::string& name, uint32_t value);
    // The bytes the A functions give back: for a string type, 8-bit text (stored as UTF-16LE).
    void setBytes(const std::string& key, const std::string& name, DWORD type, const std::vector<uint8_t>& bytes);

    std::string text() const;  // the file's content
    bool save() const;         // replaces the registry file (folders made as needed)

    static std::string path();  // where the registry file lives now
    // 8-bit text (UTF-8) as UTF-16LE, as regedit writes exports and string data; a byte that
    // starts no whole character becomes U+FFFD.
    static std::string utf16le(const std::string& utf8);
    static bool saveText(const std::string& text);
    static void remove();

private:
    struct Key {
        std::string path;
        std::vector<std::string> lines;  // "name"=data
    };
    std::vector<std::string>& linesOf(const std::string& key);
    std::vector<Key> keys;
};
