// Text from the network made safe for a terminal: a table of bytes that are kept and bytes that
// are escaped, and a log line of the kit that quotes an address.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "ofUtils.h"
#include "ofxOscMessage.h"

// Each case pairs raw text with its expected console form: newline, carriage return, tab and
// backslash get named escapes, other control bytes and DEL become lowercase \xNN, and well-formed
// UTF-8 passes through unchanged. C1 controls, overlong forms, surrogates and code points past
// U+10FFFF are escaped byte by byte.
TEST(ofEscapeForConsole, KeepsAsciiAndUtf8AndEscapesEverythingElse) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // Invalid or truncated sequences escape only their own bytes, so a valid sequence right after
    // one still passes through unchanged, as the "truncated before a lead byte" and "valid next to
    // invalid" cases show.
    const Case cases[] = {
        {"empty", "", ""},
        {"printable ASCII", "/x/5 az AZ 09 ~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}", "/x/5 az AZ 09 ~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}"},
        {"named escapes", "a\nb\rc\td\\e", "a\\nb\\rc\\td\\\\e"},
        {"other controls", "\x01\x07\x08\x0b\x0c\x1b\x1f", "\\x01\\x07\\x08\\x0b\\x0c\\x1b\\x1f"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "x\x7fy", "x\\x7fy"},
        {"a forged log line", "/a\n[warning] ofxOscReceiver: dropped 500 datagrams", "/a\\n[warning] ofxOscReceiver: dropped 500 datagrams"},
        {"terminal title and clear", "\x1b]2;t\x07\x1b[2J\x1b[H\r", "\\x1b]2;t\\x07\\x1b[2J\\x1b[H\\r"},
        {"two-byte UTF-8", "gr\xc3\xbc\xc3\x9f" "e \xc2\xa0\xdf\xbf", "gr\xc3\xbc\xc3\x9f" "e \xc2\xa0\xdf\xbf"},
        {"three-byte UTF-8", "\xe2\x82\xac \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd",
         "\xe2\x82\xac \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd"},
        {"four-byte UTF-8", "\xf0\x9d\x84\x9e \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", "\xf0\x9d\x84\x9e \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
        {"C1 controls", "\xc2\x80 \xc2\x9b" "1m \xc2\x9f", "\\xc2\\x80 \\xc2\\x9b1m \\xc2\\x9f"},
        {"stray continuation bytes", "\x80\x9f\xa0\xbf", "\\x80\\x9f\\xa0\\xbf"},
        {"truncated at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
        {"truncated before ASCII", "\xf0\x9d\x84x\xc3 ", "\\xf0\\x9d\\x84x\\xc3 "},
        {"truncated before a lead byte", "\xe2\xc3\xa9", "\\xe2\xc3\xa9"},
        {"overlong", "\xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf", "\\xc0\\xaf \\xc1\\xbf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
        {"surrogates", "\xed\xa0\x80 \xed\xbf\xbf", "\\xed\\xa0\\x80 \\xed\\xbf\\xbf"},
        {"past U+10FFFF", "\xf4\x90\x80\x80 \xf5\x80\x80\x80", "\\xf4\\x90\\x80\\x80 \\xf5\\x80\\x80\\x80"},
        {"never in UTF-8", "\xfe\xff", "\\xfe\\xff"},
        {"valid next to invalid", "\xc3\xa9\xff\xc3\xa9\x1b", "\xc3\xa9\\xff\xc3\xa9\\x1b"},
    };
    for (const Case& c : cases) {
        // Streaming the case name labels any failure with the case that produced it.
        EXPECT_EQ(ofEscapeForConsole(c.text), c.shown) << c.name;
        // The appending form must leave existing content untouched and add exactly what
        // ofEscapeForConsole returns.
        std::string appended = "pre:";
        ofAppendEscapedForConsole(appended, c.text);
        EXPECT_EQ(appended, "pre:" + c.shown) << c.name;
    }
}

// Asking for argument 4 of a one-argument message returns 0 and logs exactly one line. In that
// line, the newline and escape byte in the address appear as \n and \x1b, so the address cannot
// start a fake log line or clear the terminal.
TEST(ofxOscMessage, AGetterErrorQuotesTheAddressEscaped) {
    ofxOscMessage m;
    m.setAddress("/x\n[warning] ofxOscReceiver: dropped 500 datagrams\x1b[2J");
    m.addIntArg(3);
    LogCapture log;
    EXPECT_EQ(m.getArgAsInt32(4), 0);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "getArgAsInt(): index 4 out of bounds, message /x\\n[warning] ofxOscReceiver: dropped 500 datagrams"
              "\\x1b[2J has 1 arguments");
}
