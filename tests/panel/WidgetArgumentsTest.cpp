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
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        FloatSteps s = floatInputSteps(c.min, c.max);
        EXPECT_FLOAT_EQ(s.step, c.step);
        EXPECT_FLOAT_EQ(s.stepFast, c.stepFast);
        EXPECT_FLOAT_EQ(floatDragSpeed(c.min, c.max), c.speed);
    }
}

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
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " in " << c.min << ".." << c.max);
        EXPECT_EQ(clampInt(c.v, c.min, c.max), c.expected);
    }
}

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
    for (const Case& c : cases) EXPECT_FLOAT_EQ(rectangleDragSpeed(c.min, c.max), c.speed);
}

TEST(PanelWidgetArgs, EveryByteSurvivesTheColourRoundTrip) {
    for (int b = 0; b < 256; ++b) {
        unsigned char byte = static_cast<unsigned char>(b);
        EXPECT_EQ(unitToByte(byteToUnit(byte)), byte) << b;
    }
    EXPECT_EQ(unitToByte(0.5f), 128);
    EXPECT_FLOAT_EQ(byteToUnit(128), 128.0f / 255.0f);
    // Components typed outside 0..1 are held to the byte range instead of wrapping.
    EXPECT_EQ(unitToByte(300.0f / 255.0f), 255);
    EXPECT_EQ(unitToByte(-0.5f), 0);
    EXPECT_EQ(unitToByte(std::nanf("")), 0);
}

TEST(PanelWidgetArgs, StringBufferHoldsAtMost383Bytes) {
    char buffer[kStringBufferSize];
    std::string long500(500, 'x');
    fillStringBuffer(long500, buffer);
    EXPECT_EQ(std::strlen(buffer), 383u);
    EXPECT_EQ(buffer[383], 0);

    std::string exact383(383, 'y');
    fillStringBuffer(exact383, buffer);
    EXPECT_EQ(std::string(buffer), exact383);

    fillStringBuffer("short", buffer);
    EXPECT_STREQ(buffer, "short");
    for (std::size_t i = 5; i < kStringBufferSize; ++i) ASSERT_EQ(buffer[i], 0) << i;  // nothing left over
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
    for (const Case& c : cases) EXPECT_STREQ(glFormatName(c.value), c.name) << c.value;
}
