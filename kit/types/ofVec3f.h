// A vector of 3 contiguous floats, with the kit's text form "x, y, ...".
#pragma once

#include <istream>
#include <ostream>

class ofVec3f {
public:
    float x = 0;
    float y = 0;
    float z = 0;

    ofVec3f() = default;
    ofVec3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    explicit ofVec3f(float scalar) : x(scalar), y(scalar), z(scalar) {}

    float* getPtr() { return &x; }
    const float* getPtr() const { return &x; }
    // The static_assert below rules out padding, so i of 0, 1 and 2 reach x, y and z through the
    // address of x; i must stay in that range.
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    bool operator==(const ofVec3f& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const ofVec3f& o) const { return !(*this == o); }
};

static_assert(sizeof(ofVec3f) == 3 * sizeof(float), "ofVec3f must be 3 contiguous floats");

inline std::ostream& operator<<(std::ostream& os, const ofVec3f& v) {
    return os << v.x << ", " << v.y << ", " << v.z;
}

// Reads back the form operator<< writes: after each value it skips exactly two characters, the ",
// " separator, so "1, 2, 3" gives (1, 2, 3).
inline std::istream& operator>>(std::istream& is, ofVec3f& v) {
    is >> v.x; is.ignore(2); is >> v.y; is.ignore(2); is >> v.z;
    return is;
}
