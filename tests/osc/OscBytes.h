// Builds OSC datagrams byte by byte, well-formed or not, for the checks and the receiver.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

class OscBytes {
public:
    OscBytes() = default;

    // "2f626c6f 62000000": hex digits, blanks ignored.
    static OscBytes hex(const std::string& digits) {
        OscBytes b;
        std::string clean;
        for (char c : digits)
            if (c != ' ') clean += c;
        for (std::size_t i = 0; i + 1 < clean.size(); i += 2)
            b.data.push_back(static_cast<char>(std::strtoul(clean.substr(i, 2).c_str(), nullptr, 16)));
        return b;
    }

    // A string with its NUL and NUL padding to a multiple of 4.
    OscBytes& str(const std::string& s) {
        raw(s);
        data.push_back('\0');
        while (data.size() % 4 != 0) data.push_back('\0');
        return *this;
    }
    OscBytes& raw(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    OscBytes& u32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>((v >> shift) & 0xff));
        return *this;
    }
    OscBytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
    OscBytes& zeros(std::size_t n) {
        data.insert(data.end(), n, '\0');
        return *this;
    }
    // "#bundle", a time tag, then each element with its size in front.
    static OscBytes bundle(const std::vector<OscBytes>& elements, uint64_t timeTag = 1) {
        OscBytes b;
        b.str("#bundle").u64(timeTag);
        for (const auto& e : elements) b.u32(static_cast<uint32_t>(e.size())).append(e);
        return b;
    }
    // A message of one int32 argument: the valid message sent after each bad one.
    static OscBytes intMessage(const std::string& address, int32_t value) {
        OscBytes b;
        b.str(address).str(",i").u32(static_cast<uint32_t>(value));
        return b;
    }
    OscBytes& append(const OscBytes& other) {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }

    const char* bytes() const { return data.data(); }
    std::size_t size() const { return data.size(); }

    std::vector<char> data;
};
