// The tag stack: lookups, defaults, the text-writing rule, number texts and element names.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

#include "TempDataFolder.h"
#include "XmlTagStack.h"

namespace {

// A tag stack on the shared fixture, entered into its root element.
XmlTagStack fixtureStack() {
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. A failed load or enter is still reported, and the stack is returned as it
    // stands.
    XmlTagStack tags;
    EXPECT_TRUE(tags.loadFile(TempDataFolder::fixturePath("tagstack.xml").string()));
    EXPECT_TRUE(tags.enter("root"));
    return tags;
}

// getRoot gives the document node, not the element the stack is in. The text therefore covers the
// whole file, including the comment before the root element.
std::string documentText(const XmlTagStack& tags) { return tags.getRoot().toString(); }

}  // namespace

// A default is used only when no child has that name. A child that exists but holds unparsable or
// empty text reads as 0 or "" instead.
TEST(XmlTagStack, ReadsFallBackToTheDefaultOnlyWhenTheChildIsMissing) {
    XmlTagStack tags = fixtureStack();
    EXPECT_EQ(tags.readInt("number", -1), 7);
    EXPECT_EQ(tags.readInt("missing", -1), -1);
    EXPECT_EQ(tags.readInt("word", -1), 0);  // abc is no number: 0, not the default
    EXPECT_EQ(tags.readInt("empty", -1), 0);
    EXPECT_DOUBLE_EQ(tags.readDouble("word", 2.5), 0.0);
    EXPECT_DOUBLE_EQ(tags.readDouble("missing", 2.5), 2.5);
    EXPECT_EQ(tags.readText("empty", "fallback"), "");
    EXPECT_EQ(tags.readText("blank", "fallback"), "");  // white-space-only text is dropped on load
    EXPECT_EQ(tags.readText("missing", "fallback"), "fallback");
    EXPECT_EQ(tags.readText("missing", std::string("s")), "s");
    EXPECT_EQ(tags.readAttribute("number", "kind", "x"), "plain");
    // An existing child without the attribute also gives the default.
    EXPECT_EQ(tags.readAttribute("number", "other", "x"), "x");
    EXPECT_EQ(tags.readAttribute("missing", "kind", std::string("y")), "y");
    EXPECT_EQ(tags.readText("raw", ""), "<kept> & raw");
    EXPECT_EQ(tags.readText("escaped", ""), "<tag> & more");
    EXPECT_EQ(tags.readAttribute("escaped", "a", ""), "<&\"");
    EXPECT_EQ(tags.readInt("mixed", -1), 9);  // the first text child, past the element
    EXPECT_EQ(tags.readText("Number", "case"), "case");  // names are case-sensitive
}

// Reads, writes and attribute writes all go to the first child of a name. The second dup keeps its
// attribute and its value 2.
TEST(XmlTagStack, DuplicateNamesUseTheFirstChild) {
    XmlTagStack tags = fixtureStack();
    EXPECT_EQ(tags.readInt("dup", -1), 1);
    EXPECT_EQ(tags.writeInt("dup", 10), 0);
    EXPECT_EQ(tags.writeAttribute("dup", "which", "changed"), 0);
    // Entering a duplicated name still succeeds, and leaving returns to root before the text is
    // taken.
    ASSERT_TRUE(tags.enter("dup"));
    tags.leave();
    const std::string text = documentText(tags);
    EXPECT_NE(text.find("<dup which=\"changed\">10</dup>"), std::string::npos) << text;
    EXPECT_NE(text.find("<dup which=\"second\">2</dup>"), std::string::npos) << text;
}

// A failed enter does not move the stack, so later reads still look in root.
TEST(XmlTagStack, EnterAndLeaveWalkOneLevel) {
    XmlTagStack tags = fixtureStack();
    EXPECT_FALSE(tags.enter("missing"));
    EXPECT_EQ(tags.readInt("number", -1), 7);  // still on root
    ASSERT_TRUE(tags.enter("group"));
    EXPECT_EQ(tags.readInt("number", -1), 42);
    tags.leave();
    EXPECT_EQ(tags.readInt("number", -1), 7);
}

// A write finds the first child of that name and replaces its text in place, keeping its
// attributes and position. Only a missing name is appended, at the end of the current element.
// fresh is created by writeDouble and then rewritten by writeText.
TEST(XmlTagStack, WritesFindOrAppendAndKeepPlaceAndAttributes) {
    XmlTagStack tags = fixtureStack();
    EXPECT_EQ(tags.writeInt("number", 8), 0);
    EXPECT_EQ(tags.writeInt("number", 9), 0);  // the same element again
    EXPECT_EQ(tags.writeDouble("fresh", 0.5), 0);
    EXPECT_EQ(tags.writeText("fresh", "twice"), 0);
    EXPECT_EQ(tags.writeText("mixed", "kept"), 0);  // into the text a read finds, past the element
    EXPECT_EQ(tags.writeText("raw", "still cdata"), 0);
    EXPECT_EQ(tags.writeText("empty", std::string("now text")), 0);
    const std::string text = documentText(tags);
    // In the expected text, raw keeps its CDATA form with the new text. The text of mixed after
    // inner is replaced. blank stays self-closing, since its white space was dropped on load.
    EXPECT_EQ(text,
              "<!-- a file as a user may leave it: comments, duplicates, mixed content -->\n"
              "<root>\n"
              "\t<number kind=\"plain\">9</number>\n"
              "\t<word>abc</word>\n"
              "\t<empty>now text</empty>\n"
              "\t<blank />\n"
              "\t<dup which=\"first\">1</dup>\n"
              "\t<dup which=\"second\">2</dup>\n"
              "\t<mixed>\n"
              "\t\t<inner>5</inner>kept</mixed>\n"
              "\t<raw><![CDATA[still cdata]]></raw>\n"
              "\t<escaped a=\"&lt;&amp;&quot;\">&lt;tag&gt; &amp; more</escaped>\n"
              "\t<group>\n"
              "\t\t<number>42</number>\n"
              "\t</group>\n"
              "\t<fresh>twice</fresh>\n"
              "</root>\n");
}

// writeAttribute gives -1 for a missing child and does not create one, as the failed enter that
// follows confirms.
TEST(XmlTagStack, WriteAttributeNeedsAnExistingChild) {
    XmlTagStack tags = fixtureStack();
    EXPECT_EQ(tags.writeAttribute("missing", "a", "1"), -1);
    EXPECT_FALSE(tags.enter("missing"));
    EXPECT_EQ(tags.writeAttribute("number", "kind", "new"), 0);
    EXPECT_EQ(tags.writeAttribute("number", "extra", "e"), 0);
    EXPECT_EQ(tags.readAttribute("number", "kind", ""), "new");
    EXPECT_EQ(tags.readAttribute("number", "extra", ""), "e");
}

// On an empty stack, the first enterOrCreate makes the document's root element. An empty attribute
// name sets nothing, so the value ignored never appears.
TEST(XmlTagStack, EnterOrCreateAppendsAtTheEndAndSetsTheAttribute) {
    XmlTagStack tags;
    ASSERT_TRUE(tags.enterOrCreate("a", "", "ignored"));
    ASSERT_TRUE(tags.enterOrCreate("first", "IsOpen", "true"));
    tags.leave();
    ASSERT_TRUE(tags.enterOrCreate("second", "", ""));
    tags.leave();
    // Entering an existing child overwrites its attribute: IsOpen goes from true to false.
    ASSERT_TRUE(tags.enterOrCreate("first", "IsOpen", "false"));  // existing: attribute replaced
    tags.leave();
    ASSERT_TRUE(tags.enterOrCreate("second", "", "x"));  // empty attribute name: no attribute
    tags.leave();
    // The second leave returns from a to the document node.
    tags.leave();
    EXPECT_EQ(documentText(tags),
              "<a>\n"
              "\t<first IsOpen=\"false\" />\n"
              "\t<second />\n"
              "</a>\n");
}

// Every write with an empty name returns -1 and enterOrCreate returns false. a stays empty and
// self-closing.
TEST(XmlTagStack, AnEmptyNameMakesNoElement) {
    XmlTagStack tags;
    ASSERT_TRUE(tags.enterOrCreate("a", "", ""));
    EXPECT_EQ(tags.writeInt("", 1), -1);
    EXPECT_EQ(tags.writeDouble("", 0.5), -1);
    EXPECT_EQ(tags.writeText("", "x"), -1);
    EXPECT_FALSE(tags.enterOrCreate("", "IsOpen", "true"));
    tags.leave();
    EXPECT_EQ(documentText(tags), "<a />\n");
}

// Doubles are written with six significant digits, switching to exponent form for large and small
// values. For example, 1234567 becomes 1.23457e+06 and 0.00001 becomes 1e-05. double(0.2f) is
// 0.200000003, which rounds back to 0.2.
TEST(XmlTagStack, NumberTextsAreTheStreamDefaults) {
    const struct {
        double value;
        const char* text;
    } doubles[] = {
        {0.2, "0.2"},           {1.0, "1"},        {320.5, "320.5"},     {1234567.0, "1.23457e+06"},
        {0.00001, "1e-05"},     {-3.0, "-3"},      {0.7654321, "0.765432"}, {0.0, "0"},
        {double(0.2f), "0.2"},  {123456.0, "123456"}, {0.0001, "0.0001"},
    };
    for (const auto& c : doubles) EXPECT_EQ(XmlTagStack::doubleText(c.value), c.text) << c.value;
    EXPECT_EQ(XmlTagStack::intText(-15), "-15");
    EXPECT_EQ(XmlTagStack::intText(1234567), "1234567");
    EXPECT_EQ(XmlTagStack::intText(INT_MIN), "-2147483648");
}

// Only a leading decimal integer is taken, after optional white space and one sign. A space
// between the sign and the digits gives 0.
TEST(XmlTagStack, ReadIntTakesTheLeadingInteger) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12.7", 12},        {" 40px", 40},   {"-15", -15},          {"abc", 0},           {"", 0},
        {"3.7", 3},          {"12abc", 12},   {"\t\n 7", 7},         {"+8", 8},            {"- 5", 0},
        {"0x1F", 0},         {"007", 7},      {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        // Beyond 32 bits the read saturates at the range's ends.
        {"2147483648", INT_MAX}, {"-2147483649", INT_MIN}, {"99999999999999999999999", INT_MAX},
    };
    XmlTagStack tags;
    ASSERT_TRUE(tags.enterOrCreate("r", "", ""));
    for (const auto& c : cases) {
        // Each pass rewrites the same child n instead of appending, so the read sees that pass's
        // text.
        tags.writeText("n", c.text);
        EXPECT_EQ(tags.readInt("n", -99), c.value) << '"' << c.text << '"';
    }
}

// An incomplete exponent such as 1e or 1e+ is ignored, leaving 1. inf, nan and hexadecimal give 0.
// Underflow gives 0, and overflow clamps to the largest finite double of that sign.
TEST(XmlTagStack, ReadDoubleTakesTheLongestLeadingNumber) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.25", 0.25},   {"1e-05", 0.00001}, {"2.5abc", 2.5}, {"abc", 0},      {"", 0},
        {" 0.5", 0.5},    {".5", 0.5},        {"5.", 5},       {"-1.5E2", -150}, {"+2", 2},
        {"1e", 1},        {"1e+", 1},         {"1ex", 1},      {"3.7", 3.7},    {"12abc", 12},
        {".", 0},         {"-", 0},           {"inf", 0},      {"nan", 0},      {"0x10", 0},
        {"1.23457e+06", 1234570}, {"1e-999", 0},
        // Beyond the double range: the largest finite value of that sign, never infinity.
        {"1e999", DBL_MAX}, {"-1e999", -DBL_MAX},
    };
    XmlTagStack tags;
    ASSERT_TRUE(tags.enterOrCreate("r", "", ""));
    for (const auto& c : cases) {
        tags.writeText("n", c.text);
        // EXPECT_DOUBLE_EQ allows a few units in the last place. Cases like 0.00001 therefore
        // compare equal despite binary rounding.
        EXPECT_DOUBLE_EQ(tags.readDouble("n", -99), c.value) << '"' << c.text << '"';
    }
}

// Each byte that is not an ASCII letter or digit becomes one underscore, so a two-byte UTF-8
// letter gives two. A leading digit gets a _ prefix. " 9" gives _9 because the space is replaced
// first, so the name no longer starts with a digit.
TEST(XmlTagStack, ElementNamesReplaceEveryNonAlphanumericByte) {
    const struct {
        const char* name;
        const char* tag;
    } cases[] = {
        {"Trigger Duration", "Trigger_Duration"}, {"CHANNEL_1", "CHANNEL_1"},
        {"Gr\xC3\xB6\xC3\x9F" "e", "Gr____e"},     {"a-b", "a_b"}, {"a.b", "a_b"}, {"a b", "a_b"},
        {"", ""},                                 {"x<y>&\"z'", "x_y___z_"},
        // An element name cannot begin with a digit.
        {"1st", "_1st"}, {"9", "_9"}, {" 9", "_9"}, {"_9", "_9"}, {"\xC3\xA9t\xC3\xA9", "__t__"},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlTagStack::makeTag(c.name), c.tag) << c.name;

    // 62 is 26 upper-case letters, 26 lower-case letters and 10 digits. All bytes from 0x80 up
    // count as non-alphanumeric.
    int alphanumeric = 0;
    for (int byte = 0; byte < 256; ++byte) alphanumeric += !isNotAlphanumeric(static_cast<unsigned char>(byte));
    EXPECT_EQ(alphanumeric, 62);
    EXPECT_TRUE(isNotAlphanumeric(0x80));
    EXPECT_TRUE(isNotAlphanumeric(0xFF));
    EXPECT_FALSE(isNotAlphanumeric('z'));
}

// A failed load returns false, keeps the previous document and puts the stack back on the document
// node. There group cannot be entered until root is.
TEST(XmlTagStack, FailedLoadKeepsTheDocumentAndResetsTheStack) {
    XmlTagStack tags = fixtureStack();
    ASSERT_TRUE(tags.enter("group"));
    for (const char* bad : {"missing.xml", "empty.xml", "truncated.xml", "notxml.xml", "badname.xml"}) {
        EXPECT_FALSE(tags.loadFile(TempDataFolder::fixturePath(bad).string())) << bad;
        // Back on the document node, with the old document.
        EXPECT_FALSE(tags.enter("group")) << bad;
        // The stack re-enters root and group, so each bad file starts from inside group again.
        ASSERT_TRUE(tags.enter("root")) << bad;
        ASSERT_TRUE(tags.enter("group")) << bad;
    }
    // A stack that has never loaded a document stays empty after a failed load.
    XmlTagStack fresh;
    EXPECT_FALSE(fresh.loadFile("missing.xml"));
    EXPECT_EQ(documentText(fresh), "");
}

// The relative name resolves against the data folder root that TempDataFolder set, where the
// fixture copy lies.
TEST(XmlTagStack, RelativePathsLoadFromTheDataFolder) {
    TempDataFolder data;
    data.copyFixture("tagstack.xml", "relative.xml");
    XmlTagStack tags;
    ASSERT_TRUE(tags.loadFile("relative.xml"));
    ASSERT_TRUE(tags.enter("root"));
    EXPECT_EQ(tags.readInt("number", 0), 7);
}

// Markup characters in texts and attributes are escaped on save and restored on load. Padding
// around x survives, but white-space-only text comes back as "". The double loses digits past the
// sixth: 0.7654321 returns as 0.765432.
TEST(XmlTagStack, TextsRoundTripThroughAFileExceptWhiteSpaceOnly) {
    TempDataFolder data;
    XmlTagStack out;
    ASSERT_TRUE(out.enterOrCreate("r", "", ""));
    out.writeText("special", "<a & \"b\"> 'c'");
    out.writeText("blank", "   ");
    out.writeText("padded", "  x  ");
    out.writeDouble("d", 0.7654321);
    ASSERT_TRUE(out.enterOrCreate("e", "attr", "1 < 2 & \"q\""));
    out.leave();
    out.leave();
    ASSERT_TRUE(out.getRoot().save("texts.xml"));

    XmlTagStack in;
    ASSERT_TRUE(in.loadFile("texts.xml"));
    ASSERT_TRUE(in.enter("r"));
    EXPECT_EQ(in.readText("special", ""), "<a & \"b\"> 'c'");
    EXPECT_EQ(in.readText("blank", "default"), "");
    EXPECT_EQ(in.readText("padded", ""), "  x  ");
    EXPECT_DOUBLE_EQ(in.readDouble("d", 0), 0.765432);
    EXPECT_EQ(in.readAttribute("e", "attr", ""), "1 < 2 & \"q\"");
}

// makeTag turns 1st into _1st, a legal element name, so the saved file parses. Reading back
// through makeTag with the same name finds it.
TEST(XmlTagStack, ALeadingDigitTagLoadsBack) {
    TempDataFolder data;
    XmlTagStack out;
    ASSERT_TRUE(out.enterOrCreate("ofxImGuiParameter", "", ""));
    out.writeInt(XmlTagStack::makeTag("1st"), 3);
    out.leave();
    ASSERT_TRUE(out.getRoot().save("digit.xml"));
    XmlTagStack in;
    ASSERT_TRUE(in.loadFile("digit.xml"));
    ASSERT_TRUE(in.enter("ofxImGuiParameter"));
    EXPECT_EQ(in.readInt(XmlTagStack::makeTag("1st"), 0), 3);
}
