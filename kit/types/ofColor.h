// An RGBA colour of bytes (ofColor, 0 to 255) or floats (ofFloatColor, 0 to 1).
#pragma once

#include <istream>
#include <limits>
#include <ostream>
#include <type_traits>

// Both colour types keep components in their own range: bytes 0 to 255, floats 0 to 1. A colour
// made with no arguments is opaque black, because alpha starts at limit() while r, g and b start
// at 0.
template <typename PixelType>
class ofColor_ {
public:
    PixelType r = 0;
    PixelType g = 0;
    PixelType b = 0;
    PixelType a = limit();

    // The largest component value, as a float so it can feed the float constructor: 255.0f for
    // unsigned char and 1.0f for float.
    static constexpr float limit() {
        return std::is_floating_point<PixelType>::value ? 1.0f : static_cast<float>(std::numeric_limits<PixelType>::max());
    }

    ofColor_() = default;
    // Components are given in the colour's own range (0..255 for bytes, 0..1 for floats).
    ofColor_(float red, float green, float blue, float alpha = limit())
        : r(static_cast<PixelType>(red)), g(static_cast<PixelType>(green)), b(static_cast<PixelType>(blue)),
          a(static_cast<PixelType>(alpha)) {}

    PixelType* getPtr() { return &r; }
    const PixelType* getPtr() const { return &r; }
    bool operator==(const ofColor_& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const ofColor_& o) const { return !(*this == o); }
};

using ofColor = ofColor_<unsigned char>;
using ofFloatColor = ofColor_<float>;

template <typename PixelType>
std::ostream& operator<<(std::ostream& os, const ofColor_<PixelType>& c) {
    using Print = typename std::conditional<std::is_floating_point<PixelType>::value, PixelType, int>::type;
    // Byte components go out through int so they print as numbers rather than characters. An
    // opaque red ofColor writes "255, 0, 0, 255".
    return os << static_cast<Print>(c.r) << ", " << static_cast<Print>(c.g) << ", " << static_cast<Print>(c.b)
              << ", " << static_cast<Print>(c.a);
}

template <typename PixelType>
std::istream& operator>>(std::istream& is, ofColor_<PixelType>& c) {
    using Read = typename std::conditional<std::is_floating_point<PixelType>::value, PixelType, int>::type;
    // Components are read into int for bytes, so "255" parses as a number and not as the character
    // '2'. Fields that are never reached stay 0.
    Read v[4] = {};
    is >> v[0];
    // Skips exactly the two characters of ", " that operator<< writes between components, so
    // written text reads back into the same colour.
    is.ignore(2);
    is >> v[1];
    is.ignore(2);
    is >> v[2];
    is.ignore(2);
    is >> v[3];
    c.r = static_cast<PixelType>(v[0]);
    c.g = static_cast<PixelType>(v[1]);
    c.b = static_cast<PixelType>(v[2]);
    c.a = static_cast<PixelType>(v[3]);
    return is;
}
