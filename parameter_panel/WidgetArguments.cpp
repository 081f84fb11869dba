// Argument rules of the widget functions, kept free of ImGui so that they can be checked alone.
#include "WidgetArguments.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace widget_args {

namespace {
// max - min as a 32-bit two's-complement difference, which wraps for wide ranges.
int32_t wrappedDifference(int min, int max) {
    return static_cast<int32_t>(static_cast<uint32_t>(max) - static_cast<uint32_t>(min));
}
}  // namespace

FloatSteps floatInputSteps(float min, float max) {
    float d = max - min;
    return {d * 0.01f, d * 0.1f};
}

float floatDragSpeed(float min, float max) { return (max - min) * 0.005f; }

IntSteps intInputSteps(int min, int max) {
    int32_t d = wrappedDifference(min, max);
    int step = d / 100;
    int stepFast = d / 10;
    return {step == 0 ? 1 : step, stepFast == 0 ? 1 : stepFast};
}

float intDragSpeed(int min, int max) { return static_cast<float>(wrappedDifference(min, max)) * 0.005f; }

float clampFloat(float v, float min, float max) { return v < min ? min : std::min(v, max); }

int clampInt(int v, int min, int max) {
    float r = clampFloat(static_cast<float>(v), static_cast<float>(min), static_cast<float>(max));
    // Near the top of the int range the float rounds up to 2^31, which no int holds.
    if (r >= 2147483648.0f) return max;
    return static_cast<int>(r);
}

IntBounds sliderBounds(int min, int max) {
    constexpr int lo = INT_MIN / 2;
    constexpr int hi = INT_MAX / 2;
    return {std::clamp(min, lo, hi), std::clamp(max, lo, hi)};
}

FloatBounds sliderBounds(float min, float max) {
    static constexpr float lo = -FLT_MAX / 2.0f;
    static constexpr float hi = FLT_MAX / 2.0f;
    // A bound that is not a number fails the library's range check as well.
    auto hold = [](float bound) { return std::isnan(bound) ? 0.0f : std::clamp(bound, lo, hi); };
    return {hold(min), hold(max)};
}

float rectangleDragSpeed(const ofRectangle& min, const ofRectangle& max) {
    float r = std::max(max.height - min.height, max.width - min.width);
    if (r <= 0) r = 1;
    return r * 0.01f;
}

float byteToUnit(unsigned char byte) { return static_cast<float>(byte) * (1.0f / 255.0f); }

unsigned char unitToByte(float unit) {
    float f = unit * 255.0f + 0.5f;
    if (!(f >= 0.0f)) return 0;  // below 0, or not a number
    if (f >= 255.0f) return 255;
    return static_cast<unsigned char>(f);
}

void fillStringBuffer(const std::string& text, char (&buffer)[kStringBufferSize]) {
    std::size_t n = std::min(text.size(), kStringBufferSize);
    std::memcpy(buffer, text.data(), n);
    std::memset(buffer + n, 0, kStringBufferSize - n);
    buffer[kStringBufferSize - 1] = 0;
}

Size previewSize(float w, float h, bool fitToRegion, Size avail) {
    if (!fitToRegion) return {w, h};
    // A ratio that is not a number fails the test and fills the height.
    if (w / h > avail.x / avail.y) return {avail.x, h * (avail.x / w)};
    return {w * (avail.y / h), avail.y};
}

}  // namespace widget_args
