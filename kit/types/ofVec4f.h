// A vector of 4 contiguous floats, with the kit's text form "x, y, ...".
#pragma once

#include <istream>
#include <ostream>

class ofVec4f {
public:
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    ofVec4f() = default;
    ofVec4f(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    explicit ofVec4f(float scalar) : x(scalar), y(scalar), z(scalar), w(scalar) {}

    float* getPtr() { return &x; }
    const float* getPtr() const { return &x; }
    // Counts on the static_assert below: with no padding, i of 0 to 3 reaches x, y, z and w
    // through the address of x; i must stay within that range.
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    bool operator==(const ofVec4f& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const ofVec4f& o) const { return !(*this == o); }
};

static_assert(sizeof(ofVec4f) == 4 * sizeof(float), "ofVec4f must be 4 contiguous floats");

inline std::ostream& operator<<(std::ostream& os, const ofVec4f& v) {
    return os << v.x << ", " << v.y << ", " << v.z << ", " << v.w;
}

// Undoes operator<<: each of the three ignore(2) calls skips the two characters of ", " between
// values, so "1, 2, 3, 4" reads back as (1, 2, 3, 4).
inline std::istream& operator>>(std::istream& is, ofVec4f& v) {
    is >> v.x; is.ignore(2); is >> v.y; is.ignore(2); is >> v.z; is.ignore(2); is >> v.w;
    return is;
}
