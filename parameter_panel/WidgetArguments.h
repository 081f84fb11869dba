// The arguments the widget functions work out before calling Dear ImGui (steps, speeds,
// clamps, colour and text conversions, preview size), as pure functions.
#pragma once

#include <cstddef>
#include <string>

#include "ofRectangle.h"

namespace widget_args {

struct FloatSteps {
    float step;      // step buttons
    float stepFast;  // step buttons while Ctrl is held
};
struct IntSteps {
    int step;
    int stepFast;
};
struct IntBounds {
    int min;
    int max;
};
struct FloatBounds {
    float min;
    float max;
};
struct Size {
    float x;
    float y;
};

constexpr std::size_t kStringBufferSize = 384;  // a text field holds at most 383 bytes

FloatSteps floatInputSteps(float min, float max);  // (max - min) x 0.01 and x 0.1
// (max - min) x 0.005; for a range wider than the float range, max x 0.005 - min x 0.005.
float floatDragSpeed(float min, float max);
IntSteps intInputSteps(int min, int max);          // wrapped difference / 100 and / 10; 0 becomes 1
float intDragSpeed(int min, int max);              // wrapped difference x 0.005
// The speed a drag is given: 0 while its lower bound lies above its upper bound, so that the
// mouse does not move it (Dear ImGui 1.86 would drag it without bounds), kDragFallbackSpeed
// for a speed that is not finite (the library multiplies a still mouse by it), else speed.
constexpr float kDragFallbackSpeed = 1.0f;  // as the unbounded vector drags
float dragSpeed(float speed, float lower, float upper);
float dragSpeed(float speed, int lower, int upper);
float clampFloat(float v, float min, float max);   // below min: min, else the smaller of v and max
// Clamps in single precision and truncates back; a result that no longer fits an int gives max.
int clampInt(int v, int min, int max);
// Slider bounds held inside what Dear ImGui's sliders accept (half the type's range each way,
// a float bound that is not a number taken as 0); beyond it the library aborts, and the kit's
// default int range lies beyond it.
IntBounds sliderBounds(int min, int max);
FloatBounds sliderBounds(float min, float max);
// The larger difference of the range rectangles' heights and widths (1 when not above 0) x 0.01.
float rectangleDragSpeed(const ofRectangle& min, const ofRectangle& max);
float byteToUnit(unsigned char byte);  // byte x 1/255
// Integer part of (unit x 255 + 0.5); a component typed outside 0..1 is held to 0..255.
unsigned char unitToByte(float unit);
// The text as a text field holds it without rewriting it: a byte sequence that is not UTF-8,
// and a character above maxCodePoint, become U+FFFD; then at most kStringBufferSize - 1 bytes,
// cut between characters, ending at the first zero byte; the rest of the buffer zeros.
void fillStringBuffer(const std::string& text, char (&buffer)[kStringBufferSize], char32_t maxCodePoint);
// The texture preview's size: w x h at its own size, or scaled into avail keeping the ratio.
Size previewSize(float w, float h, bool fitToRegion, Size avail);

}  // namespace widget_args
