// A vector of 2 contiguous floats, with the kit's text form "x, y, ...".
#pragma once

#include <istream>
#include <ostream>

class ofVec2f {
public:
    float x = 0;
    float y = 0;

    ofVec2f() = default;
    ofVec2f(float x_, float y_) : x(x_), y(y_) {}
    explicit ofVec2f(float scalar) : x(scalar), y(scalar) {}

    float* getPtr() { return &x; }
    const float* getPtr() const { return &x; }
    // Index 0 is x and 1 is y, reached from the address of x. This rests on the static_assert
    // below.
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    bool operator==(const ofVec2f& o) const { return x == o.x && y == o.y; }
    bool operator!=(const ofVec2f& o) const { return !(*this == o); }
};

// Guarantees no padding, so getPtr and operator[] reach y one float past x.
static_assert(sizeof(ofVec2f) == 2 * sizeof(float), "ofVec2f must be 2 contiguous floats");

// Text form "x, y", for example "0.5, 1".
inline std::ostream& operator<<(std::ostream& os, const ofVec2f& v) {
    return os << v.x << ", " << v.y;
}

// ignore(2) skips the ", " written between the fields.
inline std::istream& operator>>(std::istream& is, ofVec2f& v) {
    is >> v.x; is.ignore(2); is >> v.y;
    return is;
}
