// A rectangle of float position and size, with the kit's text form "x, y, width, height".
#pragma once

#include <istream>
#include <ostream>

class ofRectangle {
public:
    float x = 0;       // left edge
    float y = 0;       // top edge
    float width = 0;
    float height = 0;

    ofRectangle() = default;
    ofRectangle(float x_, float y_, float w_, float h_) : x(x_), y(y_), width(w_), height(h_) {}

    float getX() const { return x; }
    float getY() const { return y; }
    float getWidth() const { return width; }
    float getHeight() const { return height; }
    void set(float x_, float y_, float w_, float h_) {
        x = x_;
        y = y_;
        width = w_;
        height = h_;
    }
    bool operator==(const ofRectangle& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const ofRectangle& o) const { return !(*this == o); }
};

// Writes the text form that ofParameter<ofRectangle>::toString uses, for example "10, 20, 300,
// 40".
inline std::ostream& operator<<(std::ostream& os, const ofRectangle& r) {
    return os << r.x << ", " << r.y << ", " << r.width << ", " << r.height;
}

// Reads the fields in the order they are written.
inline std::istream& operator>>(std::istream& is, ofRectangle& r) {
    is >> r.x;
    // Each ignore(2) skips the ", " that operator<< writes, so written text reads back into the
    // same rectangle.
    is.ignore(2);
    is >> r.y;
    is.ignore(2);
    is >> r.width;
    is.ignore(2);
    is >> r.height;
    return is;
}
