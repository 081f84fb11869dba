// String splitting, int conversion, data paths and the clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ofUtils.h"

// ofSplitString is expected to split at every "/", keeping the empty pieces before a leading "/"
// and after a trailing one, giving one empty piece for "" and leaving spaces inside the pieces.
TEST(ofSplitString, KeepsEmptyPiecesAndTrimsNothing) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"/x/5", {"", "x", "5"}},
        {"//7", {"", "", "7"}},
        {"/x/", {"", "x", ""}},
        {"/5", {"", "5"}},
        {"x/5", {"x", "5"}},
        {"/a/b/5", {"", "a", "b", "5"}},
        {"/x/5/", {"", "x", "5", ""}},
        {"", {""}},
        {"/", {"", ""}},
        {" / x ", {" ", " x "}},
    };
    for (const auto& c : cases) {
        // The text goes into the failure message so a mismatch shows which case broke.
        EXPECT_EQ(ofSplitString(c.text, "/"), c.pieces) << "text: '" << c.text << "'";
    }
}

TEST(ofToInt, TakesTheLeadingInteger) {
    struct Case {
        std::string text;
        int value;
    };
    // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit an int
    // before it is negated. The table expects a sign and leading blanks to be read, reading to
    // stop at the first non-digit, and values past the int range to be clamped, so "99999999999"
    // gives 2147483647.
    const Case cases[] = {
        {"5", 5},         {"05", 5},     {"12abc", 12},         {"abc", 0},          {"", 0},
        {"-4", -4},       {"+3", 3},     {"  40px", 40},        {"3.7", 3},          {"-", 0},
        {"2147483647", 2147483647},      {"-2147483648", -2147483647 - 1},
        {"99999999999", 2147483647},     {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ofToInt(c.text), c.value) << "text: '" << c.text << "'";
    }
}

TEST(ofToDataPath, PlacesRelativePathsInTheDataFolderAndKeepsAbsoluteOnes) {
    // The root is saved and restored so that later tests see the data folder they started with.
    const std::string saved = ofGetDataPathRoot();
    ofSetDataPathRoot("/tmp/tb-data");
    EXPECT_EQ(ofToDataPath("Test.xml"), "/tmp/tb-data/Test.xml");
    EXPECT_EQ(ofToDataPath("sub/a.xml", true), "/tmp/tb-data/sub/a.xml");
    EXPECT_EQ(ofToDataPath("/etc/x.xml"), "/etc/x.xml");
    // A path that is already absolute comes back unchanged, so converting twice adds no second
    // root.
    EXPECT_EQ(ofToDataPath(ofToDataPath("Test.xml")), "/tmp/tb-data/Test.xml");
    ofSetDataPathRoot(saved);
    EXPECT_EQ(ofToDataPath("a").front(), '/');
}

TEST(ofGetElapsedTime, SecondsAndMillisecondsShareOneClock) {
    // The source counts nanoseconds: 1500000000 is read as 1.5 s and 1500 ms.
    uint64_t now = 1500000000ull;  // 1.5 s
    ofSetElapsedTimeSource([&] { return now; });
    EXPECT_FLOAT_EQ(ofGetElapsedTimef(), 1.5f);
    EXPECT_EQ(ofGetElapsedTimeMillis(), 1500u);
    now = 2250000000ull;
    EXPECT_FLOAT_EQ(ofGetElapsedTimef(), 2.25f);
    // nullptr puts the real clock back, and two reads in a row must not go backwards.
    ofSetElapsedTimeSource(nullptr);
    float a = ofGetElapsedTimef();
    float b = ofGetElapsedTimef();
    EXPECT_LE(a, b);
}
