// The widget functions' argument rules, checked without ImGui.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "ParameterWidgets.h"
#include "WidgetArguments.h"

using namespace widget_args;

// Every row fits step = 1% and stepFast = 10% of max − min, with a drag speed of 0.5%: 0..2 gives
// 0.02, 0.2 and 0.01, and the reversed 1..0 gives the same three, negative.
TEST(PanelWidgetArgs, FloatStepsAndSpeedsForTheListedRanges) {
    struct Case {
        float min, max, step, stepFast, speed;
    } cases[] = {
        {0.0f, 1.0f, 0.01f, 0.1f, 0.005f},   // the kit's default range
        {0.0f, 2.0f, 0.02f, 0.2f, 0.01f},    // "Trigger Duration"
        {3.0f, 3.0f, 0.0f, 0.0f, 0.0f},      // min equals max: no step buttons
        {1.0f, 0.0f, -0.01f, -0.1f, -0.005f} // reversed range
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags each failure with its range, since one set of expectations runs over
        // all rows.
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        FloatSteps s = floatInputSteps(c.min, c.max);
        EXPECT_FLOAT_EQ(s.step, c.step);
        EXPECT_FLOAT_EQ(s.stepFast, c.stepFast);
        EXPECT_FLOAT_EQ(floatDragSpeed(c.min, c.max), c.speed);
    }
}

TEST(PanelWidgetArgs, DragSpeedsStayFiniteAndStopReversedDrags) {
    // Ranges wider than the float range: the scaled bounds' difference, which does not overflow.
    EXPECT_FLOAT_EQ(floatDragSpeed(-FLT_MAX, FLT_MAX), FLT_MAX * 0.01f);
    // Each bound is scaled before the subtraction: 0.005 × 3e38 − 0.005 × (−3e38) = 1.5e36 +
    // 1.5e36 = 3e36, whereas 3e38 − (−3e38) = 6e38 would overflow to infinity.
    EXPECT_FLOAT_EQ(floatDragSpeed(-3e38f, 3e38f), 3e36f);
    EXPECT_TRUE(std::isinf(floatDragSpeed(0.0f, INFINITY)));  // endless: left to dragSpeed

    struct Case {
        const char* what;
        float speed, lower, upper, expected;
    } cases[] = {
        {"bounded", 0.01f, 0.0f, 2.0f, 0.01f},
        {"equal bounds", 0.5f, 0.0f, 0.0f, 0.5f},
        {"lower above upper", 0.5f, 10.0f, 0.0f, 0.0f},
        {"lower above upper, speed not finite", INFINITY, 10.0f, 0.0f, 0.0f},
        {"endless", INFINITY, 0.0f, INFINITY, kDragFallbackSpeed},
        {"not a number", NAN, 0.0f, 0.0f, kDragFallbackSpeed},
        {"negative infinity", -INFINITY, -INFINITY, INFINITY, kDragFallbackSpeed},
        {"a bound that is no number", 0.5f, NAN, 0.0f, 0.5f},
    };
    // dragSpeed returns 0 whenever lower is above upper, whatever the speed. Otherwise an infinite
    // or NaN speed becomes kDragFallbackSpeed and a finite one passes through. A NaN bound
    // compares false, so it never counts as reversed and 0.5 stays.
    for (const Case& c : cases) EXPECT_EQ(dragSpeed(c.speed, c.lower, c.upper), c.expected) << c.what;
    EXPECT_EQ(dragSpeed(1.275f, 0, 255), 1.275f);
    // INT_MIN is below INT_MAX, so the negative speed from the wrapped difference comes back
    // unchanged; only the order of the bounds and the speed's finiteness decide.
    EXPECT_EQ(dragSpeed(-0.005f, INT_MIN, INT_MAX), -0.005f);  // the default range's wrapped speed stays
    // 10 above 0 zeroes even a negative speed.
    EXPECT_EQ(dragSpeed(-0.05f, 10, 0), 0.0f);
    EXPECT_EQ(dragSpeed(1.0f, 7, 7), 1.0f);
    EXPECT_EQ(kDragFallbackSpeed, 1.0f);
}

// Steps are max − min divided by 100 and by 10 in int arithmetic, and a quotient of 0 is raised to
// 1: 255 gives 2 and 25, 50 gives 1 and 5, 5 gives 1 and 1, while −10 and −100 stay. The speed is
// 0.005 × the difference, so the wrapped −1 gives −0.005.
TEST(PanelWidgetArgs, IntStepsAndSpeedsForTheListedRanges) {
    struct Case {
        int min, max, step, stepFast;
        float speed;
    } cases[] = {
        {0, 255, 2, 25, 1.275f},
        {INT_MIN, INT_MAX, 1, 1, -0.005f},  // the default range wraps to -1
        {0, 50, 1, 5, 0.25f},               // narrower than 100: steps by 1
        {0, 5, 1, 1, 0.025f},               // narrower than 10: fast-steps by 1 too
        {7, 7, 1, 1, 0.0f},
        {0, -1000, -10, -100, -5.0f},       // negative difference: no step buttons
        {-1000, 1000, 20, 200, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        IntSteps s = intInputSteps(c.min, c.max);
        EXPECT_EQ(s.step, c.step);
        EXPECT_EQ(s.stepFast, c.stepFast);
        EXPECT_FLOAT_EQ(intDragSpeed(c.min, c.max), c.speed);
    }
}

TEST(PanelWidgetArgs, ClampRules) {
    EXPECT_EQ(clampFloat(5.0f, 0.0f, 2.0f), 2.0f);
    EXPECT_EQ(clampFloat(-1.0f, 0.0f, 2.0f), 0.0f);
    EXPECT_EQ(clampFloat(1.5f, 0.0f, 2.0f), 1.5f);
    EXPECT_EQ(clampFloat(9.0f, 3.0f, 3.0f), 3.0f);  // min equals max: any value becomes that one

    struct Case {
        int v, min, max, expected;
    } cases[] = {
        {256, 0, 255, 255},
        {-3, 0, 255, 0},
        {100, 0, 255, 100},
        {16777217, 0, INT_MAX, 16777216},                 // above 2^24: float precision
        {INT_MAX, INT_MIN, INT_MAX, INT_MAX},             // rounds to 2^31, no int holds it: the maximum
        {2147483584, INT_MIN, INT_MAX, INT_MAX},          // the first value that rounds to 2^31
        {2147483583, INT_MIN, INT_MAX, 2147483520},       // still below it
        {INT_MIN, INT_MIN, INT_MAX, INT_MIN},
        {INT_MAX, INT_MIN, 2147483000, 2147483008},       // the maximum itself rounds
    };
    // clampInt works through float, so values and bounds above 2^24 land on the nearest float
    // first. 16777217 becomes 16777216, floats near 2^31 lie 128 apart, and a bound of 2147483000
    // becomes 2147483008. A result of 2^31 is returned as INT_MAX.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " in " << c.min << ".." << c.max);
        EXPECT_EQ(clampInt(c.v, c.min, c.max), c.expected);
    }
}

// Dear ImGui's sliders need bounds within half of the type's range, so sliderBounds holds bounds
// to that half. INT_MIN becomes INT_MIN / 2 and −infinity becomes −FLT_MAX / 2, a NaN bound
// becomes 0, and bounds already inside stay as given.
TEST(PanelWidgetArgs, SliderBoundsStayWhereImGuiSlidersWork) {
    IntBounds full = sliderBounds(INT_MIN, INT_MAX);
    EXPECT_EQ(full.min, INT_MIN / 2);
    EXPECT_EQ(full.max, INT_MAX / 2);
    IntBounds narrow = sliderBounds(0, 255);
    EXPECT_EQ(narrow.min, 0);
    EXPECT_EQ(narrow.max, 255);
    FloatBounds wide = sliderBounds(-FLT_MAX, FLT_MAX);
    EXPECT_EQ(wide.min, -FLT_MAX / 2);
    EXPECT_EQ(wide.max, FLT_MAX / 2);
    FloatBounds endless = sliderBounds(-INFINITY, NAN);
    EXPECT_EQ(endless.min, -FLT_MAX / 2);
    EXPECT_EQ(endless.max, 0.0f);
    FloatBounds usual = sliderBounds(0.0f, 2.0f);
    EXPECT_EQ(usual.min, 0.0f);
    EXPECT_EQ(usual.max, 2.0f);
}

TEST(PanelWidgetArgs, RectangleDragSpeed) {
    struct Case {
        ofRectangle min, max;
        float speed;
    } cases[] = {
        {ofRectangle(), ofRectangle(), 0.01f},                                  // never set: 1 x 0.01
        {ofRectangle(0, 0, 0, 0), ofRectangle(0, 0, 640, 480), 6.4f},          // the width difference is larger
        {ofRectangle(0, 0, 10, 0), ofRectangle(0, 0, 20, 300), 3.0f},          // the height difference is larger
        {ofRectangle(0, 0, 100, 100), ofRectangle(0, 0, 50, 100), 0.01f},      // not larger in either
    };
    // The speed is 0.01 × the largest of the width difference, the height difference and 1. So 640
    // − 0 gives 6.4, 300 − 0 gives 3.0, and differences of −50 and 0 fall back to 1 × 0.01.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(rectangleDragSpeed(c.min, c.max), c.speed);
}

TEST(PanelWidgetArgs, EveryByteSurvivesTheColourRoundTrip) {
    // All 256 bytes go through byteToUnit (b / 255) and come back as the same byte, so an
    // untouched channel keeps its exact value.
    for (int b = 0; b < 256; ++b) {
        unsigned char byte = static_cast<unsigned char>(b);
        EXPECT_EQ(unitToByte(byteToUnit(byte)), byte) << b;
    }
    // 0.5 × 255 = 127.5 comes out as 128, so unitToByte rounds to nearest instead of truncating.
    EXPECT_EQ(unitToByte(0.5f), 128);
    EXPECT_FLOAT_EQ(byteToUnit(128), 128.0f / 255.0f);
    // Components typed outside 0..1 are held to the byte range instead of wrapping.
    EXPECT_EQ(unitToByte(300.0f / 255.0f), 255);
    EXPECT_EQ(unitToByte(-0.5f), 0);
    EXPECT_EQ(unitToByte(std::nanf("")), 0);
}

TEST(PanelWidgetArgs, StringBufferHoldsAtMost383BytesOfWhatTheFieldKeeps) {
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    const std::string euro = "\xe2\x82\xac";
    std::string euros170;
    // 170 euros make 510 bytes; 127 of them fill 381 bytes, and the 128th would end at byte 384,
    // one past the limit.
    for (int k = 0; k < 170; ++k) euros170 += euro;
    // Per the rows below, a lead byte with fitting continuations that is cut short gives one
    // U+FFFD (e2 82). A byte that starts nothing, or whose next byte does not fit (c0 af, e0 80
    // af, ed a0 80, f4 90 80 80), gives one per byte. A whole character above the limit gives one.
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"short", "short", "short"},
        {"500 bytes", std::string(500, 'x'), std::string(383, 'x')},
        {"383 bytes", std::string(383, 'y'), std::string(383, 'y')},
        {"a character across byte 383", euros170, euros170.substr(0, 381)},
        {"two bytes across byte 383", std::string(382, 'a') + "\xc3\xa9", std::string(382, 'a')},
        {"valid UTF-8 of every length", "a\xc3\xa9\xe2\x82\xac\xef\xbf\xbf", "a\xc3\xa9\xe2\x82\xac\xef\xbf\xbf"},
        {"Latin-1", "caf\xe9 au lait", "caf" + r + " au lait"},
        {"bytes that start nothing", "\x80\xbf\xff\xfe" "a", r + r + r + r + "a"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf" "a", r + r + r + r + r + "a"},
        {"surrogate", "\xed\xa0\x80" "a", r + r + r + "a"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80" "a", r + r + r + r + "a"},
        {"beyond the field's U+FFFF", "\xf0\x9f\x98\x80" "a", r + "a"},
        {"cut short", "a\xe2\x82", "a" + r},
        {"cut short before a letter", "\xe2\x82" "a", r + "a"},
        {"a zero byte ends it", std::string("ab\0cd", 5), "ab"},
        {"U+FFFD grows past 383", std::string(200, '\xe9'), [&] {
             // Each e9 grows to three bytes; 127 replacements fill 381 bytes, and a 128th would
             // pass 383, so the remaining 73 are dropped.
             std::string out;
             for (int k = 0; k < 127; ++k) out += r;
             return out;
         }()},
    };
    // kStringBufferSize leaves room for the terminating zero after the 383 text bytes.
    char buffer[kStringBufferSize];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filling with 'z' first proves that fillStringBuffer zeroes every byte after the text,
        // not just one terminator.
        std::memset(buffer, 'z', sizeof(buffer));
        // 0xFFFF is the highest code point this field keeps; anything above it becomes U+FFFD.
        fillStringBuffer(c.text, buffer, 0xFFFF);
        EXPECT_EQ(std::string(buffer), c.expected);
        for (std::size_t i = c.expected.size(); i < kStringBufferSize; ++i) ASSERT_EQ(buffer[i], 0) << i;
    }
    // With a wider field, characters beyond U+FFFF stay.
    fillStringBuffer("\xf0\x9f\x98\x80", buffer, 0x10FFFF);
    EXPECT_EQ(std::string(buffer), "\xf0\x9f\x98\x80");
}

TEST(PanelWidgetArgs, PreviewSizes) {
    struct Case {
        float w, h;
        bool fit;
        Size avail;
        Size expected;
    } cases[] = {
        {640, 480, true, {300, 200}, {266.6667f, 200}},  // 640/480 is not above 300/200: fills the height
        {1000, 100, true, {300, 200}, {300, 30}},        // fills the width
        {300, 200, true, {300, 200}, {300, 200}},        // equal ratios: the fill-the-height branch
        {640, 480, true, {300, 0}, {0, 0}},              // no height left
        {640, 480, false, {300, 200}, {640, 480}},       // origin size
    };
    // With fit, previewSize compares w / h with avail.x / avail.y. Above it fills the width: 1000
    // / 100 = 10 > 1.5 gives 300 × 30. Otherwise it fills the height: 640 / 480 ≈ 1.33 gives
    // 266.67 × 200. Without fit it returns the texture's own size.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.avail.x << "x" << c.avail.y);
        Size s = previewSize(c.w, c.h, c.fit, c.avail);
        EXPECT_NEAR(s.x, c.expected.x, 1e-3);
        EXPECT_NEAR(s.y, c.expected.y, 1e-3);
    }
    // A ratio that is not a number (0 by 0 texture) takes the fill-the-height branch.
    Size nan = previewSize(0, 0, true, {300, 200});
    EXPECT_EQ(nan.y, 200.0f);
}

TEST(PanelWidgetArgs, GlFormatNames) {
    struct Case {
        int value;
        const char* name;
    } cases[] = {
        {0x1907, "GL_RGB"},
        {0x1908, "GL_RGBA"},
        {0x1909, "GL_LUMINANCE"},
        {0x190A, "GL_LUMINANCE_ALPHA"},
        {0x8040, "GL_LUMINANCE8"},
        {0x8042, "GL_LUMINANCE16"},
        {0x8045, "GL_LUMINANCE8_ALPHA8"},
        {0x8051, "GL_RGB8"},
        {0x8054, "GL_RGB16"},
        {0x8058, "GL_RGBA8"},
        {0x805B, "GL_RGBA16"},
        {0x8229, "GL_R8"},
        {0x822A, "GL_R16"},
        {0x822E, "GL_R32F"},
        {0x83F0, "GL_COMPRESSED_RGB_S3TC_DXT1"},
        {0x83F1, "GL_COMPRESSED_RGBA_S3TC_DXT1"},
        {0x83F2, "GL_COMPRESSED_RGBA_S3TC_DXT3"},
        {0x83F3, "GL_COMPRESSED_RGBA_S3TC_DXT5"},
        {0x8814, "GL_RGBA32F_ARB"},
        {0x8815, "GL_RGB32F_ARB"},
        {0x8818, "GL_LUMINANCE32F_ARB"},
        {0, "unknown glInternalFormat"},
        {-1, "unknown glInternalFormat"},
        {0x8059, "unknown glInternalFormat"},
    };
    // Values missing from the table, including 0, negatives and 0x8059 between two listed ones,
    // all give the same fallback text.
    for (const Case& c : cases) EXPECT_STREQ(glFormatName(c.value), c.name) << c.value;
}
