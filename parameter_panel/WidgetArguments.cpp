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

float floatDragSpeed(float min, float max) {
    float speed = (max - min) * 0.005f;
    // The difference of two finite bounds overflows beyond the float range; the scaled bounds do not.
    if (std::isinf(speed) && std::isfinite(min) && std::isfinite(max)) speed = max * 0.005f - min * 0.005f;
    return speed;
}

IntSteps intInputSteps(int min, int max) {
    int32_t d = wrappedDifference(min, max);
    int step = d / 100;
    int stepFast = d / 10;
    return {step == 0 ? 1 : step, stepFast == 0 ? 1 : stepFast};
}

float intDragSpeed(int min, int max) { return static_cast<float>(wrappedDifference(min, max)) * 0.005f; }

float dragSpeed(float speed, float lower, float upper) {
    if (lower > upper) return 0.0f;
    return std::isfinite(speed) ? speed : kDragFallbackSpeed;
}

float dragSpeed(float speed, int lower, int upper) {
    if (lower > upper) return 0.0f;
    return std::isfinite(speed) ? speed : kDragFallbackSpeed;
}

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

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character at text[i], advancing i. An ill-formed sequence gives U+FFFD and
// advances over its longest well-formed start only (at least one byte), as UTF-8 decoders do.
char32_t decodeOne(const std::string& text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    int more = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // no overlong forms
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return kReplacement;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= text.size()) return kReplacement;
        const unsigned char b = byte(i);
        if (b < lo || b > hi) return kReplacement;
        c = (c << 6) | (b & 0x3F);
        ++i;
        lo = 0x80;
        hi = 0xBF;
    }
    return c;
}

}  // namespace

void fillStringBuffer(const std::string& text, char (&buffer)[kStringBufferSize], char32_t maxCodePoint) {
    std::string shown;
    for (std::size_t i = 0; i < text.size() && text[i] != 0 && shown.size() < kStringBufferSize;) {
        const char32_t c = decodeOne(text, i);
        appendUtf8(shown, c > maxCodePoint ? kReplacement : c);
    }
    std::size_t n = std::min(shown.size(), kStringBufferSize - 1);
    while (n > 0 && n < shown.size() && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, shown.data(), n);
    std::memset(buffer + n, 0, kStringBufferSize - n);
}

Size previewSize(float w, float h, bool fitToRegion, Size avail) {
    if (!fitToRegion) return {w, h};
    // A ratio that is not a number fails the test and fills the height.
    if (w / h > avail.x / avail.y) return {avail.x, h * (avail.x / w)};
    return {w * (avail.y / h), avail.y};
}

}  // namespace widget_args
