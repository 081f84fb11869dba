// The structure check and the parse step on byte arrays, without sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OscBytes.h"
#include "OscPacketCheck.h"
#include "OscPacketParse.h"

namespace {

// Each layer adds a 16-byte bundle header and a 4-byte size. For example, two layers around the
// 12-byte intMessage("/a", 1) make 12 + 20 + 20 = 52 bytes.
OscBytes nested(int depth, const OscBytes& inner) {
    OscBytes b = inner;
    for (int i = 0; i < depth; ++i) b = OscBytes::bundle({b});
    return b;
}

// Only the address and type tags are written; callers append the argument bytes, or leave them out
// to build a cut message.
OscBytes message(const std::string& address, const std::string& tags) {
    OscBytes b;
    b.str(address).str(tags);
    return b;
}

struct Case {
    const char* name;
    OscBytes bytes;
};

// Each with the start of the reason it must give.
struct BadCase {
    const char* name;
    OscBytes bytes;
    const char* reason;
};

// This is shared by the malformed-packet table and the bundle parse test below.
const std::string blobCrash = "2f626c6f 62000000 2c62626c 6f000100 30600000";

// One list feeds both the acceptance test and the contents test, so both check the same packets.
std::vector<Case> wellFormedCases() {
    return {
        {"int message", OscBytes::intMessage("/x/5", 3)},
        {"no type-tag string", OscBytes().str("/old")},
        {"empty address", OscBytes().str("").str(",")},
        {"empty type tags", message("/a", ",")},
        {"address of 3 chars fills its word", OscBytes().str("/ab").str(",i").u32(1)},
        {"every tag", message("/all", ",ihfdsScmTFNItbr")
                          .u32(1).u64(2).u32(0).u64(0).str("s").str("S").u32('c').u32(0x90403c00)
                          .u64(7).u32(5).raw("hello").zeros(3).u32(0xff0000ff)},
        {"empty string argument", message("/s", ",s").str("")},
        {"empty blob", message("/b", ",b").u32(0)},
        {"blob padded", message("/b", ",bi").u32(5).raw("12345").zeros(3).u32(9)},
        {"bytes after the last argument", OscBytes::intMessage("/a", 1).u32(0xdeadbeef)},
        {"address without slash", OscBytes::intMessage("x/5", 3)},
        {"empty bundle", OscBytes::bundle({})},
        {"bundle of three", OscBytes::bundle({OscBytes::intMessage("/a", 1), OscBytes::intMessage("/b", 2),
                                              OscBytes::intMessage("/c", 3)})},
        {"bundles nested to the limit", nested(oscMaxBundleDepth, OscBytes::intMessage("/deep", 1))},
        {"long texts", OscBytes::bundle({message("/" + std::string(3000, 'a'), ",sbN").str(std::string(5000, 'x'))
                                             .u32(70).raw(std::string(70, 'b')).zeros(2),
                                         message("/n", "," + std::string(1000, 'N'))})},
    };
}

}  // namespace

TEST(OscPacketCheck, AcceptsWellFormedPackets) {
    // Each packet must pass, and on failure the reason the check gave is printed with the case
    // name.
    for (const auto& c : wellFormedCases()) {
        std::string reason;
        EXPECT_TRUE(oscCheckPacket(c.bytes.bytes(), c.bytes.size(), &reason)) << c.name << ": " << reason;
    }
}

// What the check tells of a datagram before it is parsed is what the parse then gives: the
// receiver drops what its queue cannot hold on that word alone.
TEST(OscPacketCheck, TellsWhatTheMessagesWillHoldAndCost) {
    for (const auto& c : wellFormedCases()) {
        OscPacketContents contents;
        ASSERT_TRUE(oscCheckPacket(c.bytes.bytes(), c.bytes.size(), nullptr, &contents)) << c.name;
        std::vector<ofxOscMessage> parsed;
        std::string reason;
        ASSERT_TRUE(oscParsePacket(c.bytes.bytes(), c.bytes.size(), parsed, reason)) << c.name << ": " << reason;
        // Cost, memory and argument counts are summed over every message the parse produced, to
        // compare with what the check predicted.
        std::size_t cost = 0, held = 0, arguments = 0;
        for (const auto& m : parsed) {
            cost += m.getCost();
            held += m.getMemorySize();
            arguments += m.getNumArgs();
        }
        EXPECT_EQ(contents.messages, parsed.size()) << c.name;
        EXPECT_EQ(contents.arguments, arguments) << c.name;
        EXPECT_EQ(contents.cost, cost) << c.name;
        // memoryBound is an upper bound on what the messages hold, so it is compared with >=
        // rather than ==.
        EXPECT_GE(ofxOscMessage::memoryBound(contents.messages, contents.arguments, contents.texts, contents.textBytes), held)
            << c.name;
    }
    // The first element is valid and the second has an "i" tag with no int. The contents must stay
    // at zero messages, so the good first message is not counted either.
    const OscBytes badAtItsEnd = OscBytes::bundle({OscBytes::intMessage("/a", 1), message("/b", ",i")});
    OscPacketContents bad;
    EXPECT_FALSE(oscCheckPacket(badAtItsEnd.bytes(), badAtItsEnd.size(), nullptr, &bad));
    EXPECT_EQ(bad.messages, 0u) << "a datagram found bad adds nothing";
}

TEST(OscPacketCheck, RejectsMalformedPackets) {
    // "hash address" is a 12-byte message whose address starts with "#", so it is taken as a
    // bundle and rejected as too short for a bundle header.
    const BadCase cases[] = {
        {"empty datagram", OscBytes(), "empty element"},
        {"lone byte", OscBytes::hex("2f"), "size 1 is not a multiple of 4"},
        {"3 bytes", OscBytes::hex("2f6100"), "size 3"},
        {"size not a multiple of 4", OscBytes::intMessage("/a", 1).raw("x"), "size 13"},
        {"unterminated address", OscBytes().raw("/abcdefg"), "address is not terminated"},
        {"address padding not NUL", OscBytes().raw("/a").zeros(1).raw("x").str(",i").u32(1),
         "address is not padded"},
        {"missing type-tag string", OscBytes().str("/a").str("xyz"), "no type-tag string"},
        {"unterminated type tags", OscBytes().str("/a").raw(",iii"), "type-tag string is not terminated"},
        {"int past the end", message("/a", ",i"), "argument 0 ('i') runs past the end"},
        {"second argument past the end", message("/a", ",ii").u32(1), "argument 1 ('i')"},
        {"int64 cut", message("/a", ",h").u32(1), "argument 0 ('h')"},
        {"double cut", message("/a", ",d").u32(1), "argument 0 ('d')"},
        {"time tag cut", message("/a", ",t").u32(1), "argument 0 ('t')"},
        {"midi past the end", message("/a", ",m"), "argument 0 ('m')"},
        {"colour past the end", message("/a", ",r"), "argument 0 ('r')"},
        {"char past the end", message("/a", ",c"), "argument 0 ('c')"},
        {"float past the end", message("/a", ",f"), "argument 0 ('f')"},
        {"string unterminated", message("/a", ",s").raw("abcd"), "string argument is not terminated"},
        {"symbol missing", message("/a", ",S"), "string argument is not terminated"},
        {"the blob datagram", OscBytes::hex(blobCrash), "type-tag string is not padded"},
        {"its blob with clean padding", message("/blob", ",bb").u32(0x30600000), "blob size 811597824 of argument 0"},
        {"blob size exceeding the packet", message("/b", ",b").u32(8).u32(0), "blob size 8"},
        {"blob size negative", message("/b", ",b").u32(0xffffffff).u32(0), "blob size 4294967295"},
        {"blob size field missing", message("/b", ",b"), "blob argument 0 runs past the end"},
        {"unknown tag", message("/a", ",x"), "unsupported type tag 'x'"},
        {"array tags", message("/a", ",[i]").u32(1), "unsupported type tag '['"},
        {"control byte tag", message("/a", std::string(",") + '\x01'), "unsupported type tag 0x01"},
        {"backslash tag", message("/a", ",\\"), "unsupported type tag '\\\\'"},
        {"bundle shorter than its header", OscBytes().str("#bundle"), "bundle of 8 bytes"},
        {"bad bundle header", OscBytes().str("#bundlx").u64(1), "bad bundle header"},
        {"hash address", OscBytes::intMessage("#a", 1), "bundle of 12 bytes"},
        {"bundle element past the end", OscBytes().str("#bundle").u64(1).u32(100).append(OscBytes::intMessage("/a", 1)),
         "bundle element of 100 bytes runs past the end"},
        {"bundle element of size 0", OscBytes().str("#bundle").u64(1).u32(0), "bundle element size 0"},
        {"bundle element size not a multiple of 4", OscBytes().str("#bundle").u64(1).u32(6).zeros(8),
         "bundle element size 6"},
        {"bad message inside a bundle", OscBytes::bundle({OscBytes::intMessage("/a", 1), message("/b", ",i")}),
         "argument 0 ('i')"},
        {"bad message deep inside", nested(3, message("/b", ",b").u32(12).zeros(8)), "blob size 12"},
        {"bundles nested too deep", nested(oscMaxBundleDepth + 1, OscBytes::intMessage("/deep", 1)),
         "bundles nested deeper than 16"},
        {"bundles nested far too deep", nested(2000, OscBytes::intMessage("/deep", 1)), "bundles nested deeper"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(oscCheckPacket(c.bytes.bytes(), c.bytes.size(), &reason)) << c.name;
        // rfind with position 0 matches only at the start, so the expected reason is checked as a
        // prefix.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.name << ": reason '" << reason << "'";
    }
}

TEST(OscPacketCheck, RejectsAMessageCutShortAnywhereButAfterItsAddress) {
    // The message is 44 bytes: 8 for the address, 8 for ",isbf", 4 for the int, 8 for "text", 4 +
    // 8 for the blob and 4 for the float.
    OscBytes whole = message("/all", ",isbf").u32(1).str("text").u32(6).raw("abcdef").zeros(2).u32(0);
    const std::size_t addressEnd = 8;  // "/all" and its padding: a message without type tags
    ASSERT_TRUE(oscCheckPacket(whole.bytes(), whole.size()));
    for (std::size_t size = 0; size < whole.size(); ++size) {
        std::vector<char> cut(whole.data.begin(), whole.data.begin() + static_cast<long>(size));
        // Only the 8-byte cut, the address alone, forms a valid message without type tags. Size 0
        // is an empty datagram, and the other cuts end mid-field or off a multiple of 4.
        EXPECT_EQ(oscCheckPacket(cut.data(), cut.size()), size == addressEnd) << "cut at " << size;
    }
}

TEST(OscPacketCheck, RejectsABundleCutInsideAnElement) {
    OscBytes first = OscBytes::intMessage("/a", 1);
    OscBytes whole = OscBytes::bundle({first, OscBytes::bundle({OscBytes::intMessage("/n", 2)})});
    // 16 + 4 + 12 = 32 bytes. The whole packet is 68 bytes, because the second element is a
    // 32-byte bundle.
    const std::size_t firstEnd = 16 + 4 + first.size();  // a bundle of the first element alone
    for (std::size_t size = 0; size < whole.size(); ++size) {
        std::vector<char> cut(whole.data.begin(), whole.data.begin() + static_cast<long>(size));
        // Size 16 is a header with no elements, which is a valid empty bundle. Size 32 ends right
        // after the first element.
        EXPECT_EQ(oscCheckPacket(cut.data(), cut.size()), size == 16 || size == firstEnd) << "cut at " << size;
    }
}

TEST(OscParsePacket, FlattensNestedBundlesInOrder) {
    // The messages are expected depth-first in the order they appear; the inner time tag 99 does
    // not reorder them.
    OscBytes packet = OscBytes::bundle({
        OscBytes::intMessage("/1", 1),
        OscBytes::bundle({OscBytes::intMessage("/2", 2), OscBytes::bundle({OscBytes::intMessage("/3", 3)}, 99)}),
        OscBytes::intMessage("/4", 4),
    });
    std::vector<ofxOscMessage> messages;
    std::string reason;
    ASSERT_TRUE(oscParsePacket(packet.bytes(), packet.size(), messages, reason)) << reason;
    ASSERT_EQ(messages.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].getAddress(), "/" + std::to_string(i + 1));
        EXPECT_EQ(messages[i].getArgAsInt32(0), i + 1);
    }
}

TEST(OscParsePacket, ReadsAMessageWithoutTypeTagsAsNoArguments) {
    OscBytes packet = OscBytes().str("/old/sender");
    std::vector<ofxOscMessage> messages;
    std::string reason;
    ASSERT_TRUE(oscParsePacket(packet.bytes(), packet.size(), messages, reason)) << reason;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].getAddress(), "/old/sender");
    EXPECT_EQ(messages[0].getNumArgs(), 0u);
}

TEST(OscParsePacket, AddsNothingOfABundleWithOneBadElement) {
    OscBytes packet = OscBytes::bundle({OscBytes::intMessage("/good", 1), OscBytes::hex(blobCrash)});
    // The vector starts with one default message. A failed parse must leave its size at 1 and give
    // a reason.
    std::vector<ofxOscMessage> messages(1);  // what was there stays, nothing is added
    std::string reason;
    EXPECT_FALSE(oscParsePacket(packet.bytes(), packet.size(), messages, reason));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_FALSE(reason.empty());
}
