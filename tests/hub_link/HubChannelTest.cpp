// HubChannel against hub_stub in another process: the records it reads, the bytes it writes (only
// what changed, yet what a whole copy gives) into the setter block, the doorbell kept open, and
// every failure path of a read, a write and a publish.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BlockHeader.h"
#include "ChildProcess.h"
#include "HubChannel.h"
#include "HubRecord.h"
#include "HubStubProcess.h"
#include "HubValueType.h"
#include "HubTest.h"

namespace {

// Fixture for every test below; it adds three helpers on top of HubTest. connect opens a channel
// and reads the hub's records once, asParameters turns those records into a list that can be
// published, and asTheHub edits one of the client's blocks under the block's own lock, as another
// process would.
class HubChannelTest : public HubTest {
protected:
    HubChannelTest() : HubTest("hub") {}
    // Opens the channel and reads the hub's records once.
    void connect(HubChannel& channel, uint32_t capacity, std::vector<GetterRecord>& list) {
        // A fatal assertion here ends only this helper. The calling test goes on with whatever
        // list holds and fails at its own later checks.
        ASSERT_EQ(channel.open(client, capacity), 0);
        ASSERT_TRUE(channel.readRecords(list));
    }
    static std::vector<ParameterRecord> asParameters(const std::vector<GetterRecord>& list) {
        // The range constructor converts each GetterRecord into a ParameterRecord, keeping the
        // hub's order and count. Tests then edit the copies and publish them.
        return std::vector<ParameterRecord>(list.begin(), list.end());
    }
    // Runs `change` on the client's setter block as the hub would, under its mutex.
    template <class Change>
    bool asTheHub(const std::string& suffix, uint32_t capacity, Change change) {
        SharedBlock hubs;
        if (hubs.open((client + suffix).c_str(), hubBlockSize(capacity)) != 0) return false;
        auto* view = static_cast<uint8_t*>(hubs.lock());
        if (view == nullptr) return false;
        change(view);
        hubs.unlock();
        return true;
    }
};

// Counts the entries of /proc/self/fd. The iterator's own directory descriptor may be among them,
// but it is open in every call alike, so comparing two counts is unaffected.
long openDescriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

// A write that copies the whole image: the client's own bytes of each record written over the
// image as it was, bytes 128 to the end then copied into the setter block.
void writeWhole(std::vector<uint8_t>& image, const std::vector<ParameterRecord>& records, uint32_t capacity) {
    // At most capacity records are written. For example, 600 records with capacity 512 give n =
    // 512, and any slots past n keep their earlier bytes.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(records.size(), capacity));
    // Only the tag and the count change in the header; the model leaves every other header byte of
    // the image as it was.
    hubWriteU32(&image[kDataTagOffset], kHubTag);
    hubWriteU32(&image[kCountOffset], n);
    for (uint32_t i = 0; i < n; ++i) {
        // Slot i starts right after the header at i * kRecordSize. With the 256-byte header and
        // 256-byte slots these tests imply, slot 1 spans bytes 512 to 767.
        uint8_t* slot = &image[kBlockHeaderSize + i * kRecordSize];
        // The name field is cleared first and at most 15 bytes are copied, so a zero byte always
        // ends it. For example, "abcdefghijklmnopqrst" is stored as "abcdefghijklmno" followed by
        // a zero byte.
        std::memset(slot, 0, kRecordNameSize);
        std::memcpy(slot, records[i].name.c_str(), std::min<size_t>(std::strlen(records[i].name.c_str()), 15));
        hubWriteI32(slot + kRecordTypeOffset, records[i].type);
        // For a text record the text field is cleared and at most kRecordTextSize - 1 bytes are
        // copied, so 300 't' bytes become 235 and a zero byte. The value bytes are not written, so
        // the image keeps whatever it held there.
        if (records[i].type == HubValueText) {
            std::memset(slot + kRecordTextOffset, 0, kRecordTextSize);
            std::memcpy(slot + kRecordTextOffset, records[i].text.c_str(),
                        std::min<size_t>(std::strlen(records[i].text.c_str()), kRecordTextSize - 1));
        } else {
            // For a numeric record only the value bytes are written. Min, max and the reserved
            // bytes stay as the image had them, which for a freshly read image means the hub's own
            // bytes.
            std::memcpy(slot + kRecordValueOffset, records[i].value.data(), kRecordFieldSize);
        }
    }
}

}  // namespace

TEST_F(HubChannelTest, ExchangesRecordsWithTheHub) {
    HubStubProcess hub(stubArgs({"--capacity", "16", "--channels", "4"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    HubChannel channel;
    ASSERT_EQ(channel.open(client, 16), 0);
    EXPECT_STREQ(channel.name, client.c_str());
    // The size is one 256-byte header plus 16 slots of 256 bytes each, that is 17 * 256 for
    // capacity 16.
    EXPECT_EQ(channel.size, 17u * 256u);

    std::vector<GetterRecord> list;
    ASSERT_TRUE(channel.readRecords(list));
    ASSERT_EQ(list.size(), 4u);
    // Names count from 1, so the third record, list[2], is CHANNEL_3.
    EXPECT_EQ(list[2].name, "CHANNEL_3");
    EXPECT_EQ(list[2].type, HubValueInt);
    // Min and max are 64-byte fields, and for this record they hold floats.
    EXPECT_EQ(hubReadFloat(list[2].min.data()), 0.0f);
    EXPECT_EQ(hubReadFloat(list[2].max.data()), 255.0f);

    std::vector<ParameterRecord> records = asParameters(list);
    hubWriteFloat(records[2].value.data(), 255.0f);
    ASSERT_TRUE(channel.publish(records));
    EXPECT_TRUE(hub.waitFor("CHANNEL_3 = 255"));
    EXPECT_TRUE(hub.waitFor("knock 1"));
    ASSERT_TRUE(channel.publish(records));  // nothing changed: only the doorbell line
    EXPECT_TRUE(hub.waitFor("knock 2"));
    // Four lines in all: ready, CHANNEL_3 = 255, knock 1 and knock 2. An unchanged publish
    // therefore reports no record line at all.
    EXPECT_EQ(hub.allLines().size(), 4u);
}

TEST_F(HubChannelTest, BlockMadeBeforeTheHubIsZeroAndNotReadyUntilTheHubFillsIt) {
    HubChannel channel;
    // With no hub running yet, open still succeeds, and the block it gets is all zero.
    ASSERT_EQ(channel.open(client, 8), 0);
    std::vector<GetterRecord> list(1);
    // A failed read must leave the caller's list exactly as it was, here one element.
    EXPECT_FALSE(channel.readRecords(list));
    EXPECT_EQ(list.size(), 1u);  // untouched
    std::vector<uint8_t> getter = block("_getter", 8);
    EXPECT_EQ(getter, std::vector<uint8_t>(hubBlockSize(8), 0));

    // The hub, started after the client, fills the block the client already holds, and from then
    // on the same channel reads its 3 records.
    HubStubProcess hub(stubArgs({"--capacity", "8", "--channels", "3"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    EXPECT_TRUE(channel.readRecords(list));
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(HubChannelTest, BlockWithoutTheDataTagLeavesTheImageAsItWas) {
    HubStubProcess hub(stubArgs({"--capacity", "8", "--channels", "3"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    hub.send("datatag off");
    ASSERT_TRUE(hub.waitFor("ok datatag off"));
    HubChannel channel;
    ASSERT_EQ(channel.open(client, 8), 0);
    std::vector<GetterRecord> list;
    EXPECT_FALSE(channel.readRecords(list));
    // With no data tag, nothing is copied into the image, so it stays all zero at the channel's
    // full size.
    EXPECT_EQ(std::vector<uint8_t>(channel.image, channel.image + channel.size), std::vector<uint8_t>(hubBlockSize(8), 0));

    hub.send("datatag on");
    ASSERT_TRUE(hub.waitFor("ok datatag on"));
    ASSERT_TRUE(channel.readRecords(list));
    std::vector<uint8_t> read(channel.image, channel.image + channel.size);
    // The hub changes the count and then drops the tag. The next read must keep both the image and
    // the list from the last good read, 3 records rather than 1.
    hub.send("count 1");  // the hub changes its block, then takes the tag away again
    ASSERT_TRUE(hub.waitFor("ok count 1"));
    hub.send("datatag off");
    ASSERT_TRUE(hub.waitFor("ok datatag off"));
    EXPECT_FALSE(channel.readRecords(list));
    EXPECT_EQ(std::vector<uint8_t>(channel.image, channel.image + channel.size), read);
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(HubChannelTest, HubWithoutHubTagLetsTheClientReadButNeverWrite) {
    HubStubProcess hub(stubArgs({"--capacity", "8", "--no-hub-tag"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    HubChannel channel;
    std::vector<GetterRecord> list;
    connect(channel, 8, list);
    // Snapshot taken before the refused publish, to show that a write refused for the missing hub
    // tag changes neither the image nor the setter block.
    std::vector<uint8_t> imageBefore(channel.image, channel.image + channel.size);
    EXPECT_FALSE(channel.publish(asParameters(list)));
    EXPECT_EQ(std::vector<uint8_t>(channel.image, channel.image + channel.size), imageBefore);
    EXPECT_EQ(block("_setter", 8), std::vector<uint8_t>(hubBlockSize(8), 0));
    // Only the hub's ready line appears, so no doorbell was rung.
    EXPECT_EQ(hub.linesAfter(150).size(), 1u);  // "ready": no doorbell

    // Once the hub tag is back, the same records publish and the doorbell rings.
    hub.send("hubtag on");
    ASSERT_TRUE(hub.waitFor("ok hubtag on"));
    EXPECT_TRUE(channel.publish(asParameters(list)));
    EXPECT_TRUE(hub.waitFor("knock 1"));
}

TEST_F(HubChannelTest, CountAboveCapacityReadsTheCapacity) {
    struct Case {
        const char* what;
        std::vector<std::string> hubArgs;
        uint32_t clientCapacity;
        size_t expected;
    };
    // Three cases. A count of 100 in 8 slots reads 8. A hub with 16 slots read by a client with 8
    // reads 8. A count of 0 still succeeds, with an empty list.
    const Case cases[] = {
        {"count 100 in 8 slots", {"--capacity", "8", "--channels", "8", "--count", "100"}, 8, 8},
        {"hub has more slots than the client", {"--capacity", "16", "--channels", "16"}, 8, 8},
        {"count 0", {"--capacity", "8", "--count", "0"}, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HubStubProcess hub(stubArgs(c.hubArgs));
        ASSERT_TRUE(hub.waitFor("ready"));
        HubChannel channel;
        ASSERT_EQ(channel.open(client, c.clientCapacity), 0);
        std::vector<GetterRecord> list;
        ASSERT_TRUE(channel.readRecords(list));
        EXPECT_EQ(list.size(), c.expected);
        if (c.expected > 0) {
            // The last name carries the expected count, because names are numbered from 1; for
            // example, 8 records end with CHANNEL_8.
            EXPECT_EQ(list.back().name, "CHANNEL_" + std::to_string(c.expected));
        }
    }
}

TEST_F(HubChannelTest, MixedRecordsReadAsTheHubWroteThem) {
    HubStubProcess hub(stubArgs({"--capacity", "32", "--mixed"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    HubChannel channel;
    std::vector<GetterRecord> list;
    connect(channel, 32, list);
    ASSERT_EQ(list.size(), 17u);
    const GetterRecord& text = list[3];
    EXPECT_EQ(text.type, HubValueText);
    EXPECT_EQ(text.text, "hello hub");
    // A text record's value, min and max arrays read as all zero.
    EXPECT_EQ(text.value, (std::array<uint8_t, 64>{}));
    EXPECT_EQ(text.min, (std::array<uint8_t, 64>{}));
    EXPECT_EQ(text.max, (std::array<uint8_t, 64>{}));
    // A numeric record reads with an empty text.
    EXPECT_EQ(list[2].text, "");
    EXPECT_EQ(list[16].name, "ABCDEFGHIJKLMNOP");  // 16 bytes, no zero byte in the field
    // A type number the hub wrote that names no known type is still passed through as read.
    EXPECT_EQ(list[15].type, -5);
}

TEST_F(HubChannelTest, TextFieldsReadToTheirZeroByteOrToTheirEnd) {
    struct Case {
        const char* what;
        std::string name;  // up to 16 bytes, written without a terminator of its own
        std::string text;  // up to 236 bytes, likewise
        std::string expectedName;
        std::string expectedText;
    };
    // 236 bytes fill the text field completely, with no zero byte, so the read has to stop at the
    // field's end.
    const std::string full(236, 't');
    const Case cases[] = {
        {"236 bytes without a zero byte", "n", full, "n", full},
        {"235 bytes and a zero byte", "n", std::string(235, 'u'), "n", std::string(235, 'u')},
        {"zero byte inside", "ab", std::string("ab\0cd", 5), "ab", "ab"},
        {"empty", "", "", "", ""},
        {"16-byte name, bytes above 0x7F", "\xC3\xA9\xFF" + std::string(13, 'N'), "caf\xC3\xA9",
         "\xC3\xA9\xFF" + std::string(13, 'N'), "caf\xC3\xA9"},
    };
    // Each slot is built byte by byte: the name at the start, the text type at kRecordTypeOffset
    // and the text at kRecordTextOffset. Every other byte stays zero.
    std::vector<std::vector<uint8_t>> slots;
    for (const Case& c : cases) {
        std::vector<uint8_t> s(kRecordSize, 0);
        std::copy(c.name.begin(), c.name.end(), s.begin());
        hubWriteI32(&s[kRecordTypeOffset], HubValueText);
        std::copy(c.text.begin(), c.text.end(), s.begin() + kRecordTextOffset);
        slots.push_back(s);
    }
    ASSERT_TRUE(serveGetter(8, slots));
    HubChannel channel;
    std::vector<GetterRecord> list;
    connect(channel, 8, list);
    // One record per case, in table order, so cases[i] can be matched with list[i].
    ASSERT_EQ(list.size(), std::size(cases));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(list[i].name, cases[i].expectedName);
        // Bytes above 0x7F come back unchanged; no decoding is applied. The "zero byte inside"
        // case reads only "ab" from "ab\0cd".
        EXPECT_EQ(list[i].text, cases[i].expectedText);
    }
}

TEST_F(HubChannelTest, WriteCarriesTheHubsBytesBackAndCutsLongFields) {
    HubStubProcess hub(stubArgs({"--capacity", "32", "--mixed"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    HubChannel channel;
    std::vector<GetterRecord> list;
    connect(channel, 32, list);
    std::vector<ParameterRecord> records = asParameters(list);
    // 300 bytes of text and a 20-character name are both longer than their fields, so the write
    // has to cut them.
    records[3].text = std::string(300, 't');
    records[0].name = "abcdefghijklmnopqrst";
    ASSERT_TRUE(channel.publish(records));
    ASSERT_TRUE(hub.waitFor("knock 1"));

    std::vector<uint8_t> getter = block("_getter", 32);
    std::vector<uint8_t> setter = block("_setter", 32);
    ASSERT_EQ(setter.size(), getter.size());
    // The client never writes setter bytes 0 to 127; only the hub uses them, and here they are
    // still zero.
    EXPECT_EQ(std::vector<uint8_t>(setter.begin(), setter.begin() + 128), std::vector<uint8_t>(128, 0));
    EXPECT_EQ(hubReadU32(&setter[kDataTagOffset]), kHubTag);
    EXPECT_EQ(hubReadU32(&setter[kCountOffset]), 17u);
    // The rest of the header, bytes 136 to 255, repeats the getter block's bytes.
    EXPECT_TRUE(std::equal(setter.begin() + 136, setter.begin() + 256, getter.begin() + 136));
    for (size_t i = 0; i < 17; ++i) {
        SCOPED_TRACE(i);
        if (i == 3) continue;
        // name, type and value as read; min, max and reserved bytes repeat the hub's
        if (i != 0 && i != 16) {
            // Slots 0 and 16 are left out because their names were cut; they are checked below.
            EXPECT_EQ(std::memcmp(slot(setter, i), slot(getter, i), 16), 0);
        }
        // Bytes 16 to 255 of each slot, from the type onward, equal the getter's bytes. Type,
        // value, min, max and the reserved bytes therefore pass through the write unchanged.
        EXPECT_EQ(std::memcmp(slot(setter, i) + 16, slot(getter, i) + 16, 240), 0);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot(setter, 0))), "abcdefghijklmno");
    EXPECT_EQ(slot(setter, 0)[15], 0);
    // Text starts at byte 20 of the slot. The 300 't' bytes are cut to 235, and byte 255 holds the
    // zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot(setter, 3)) + 20), std::string(235, 't'));
    EXPECT_EQ(slot(setter, 3)[255], 0);
    // ABCDEFGHIJKLMNOP goes back with 15 characters and its zero byte
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot(setter, 16))), "ABCDEFGHIJKLMNO");
    // The slots past the 17 written, up to the block's end, still repeat the getter block's bytes.
    EXPECT_TRUE(std::equal(setter.begin() + 256 + 17 * 256, setter.end(), getter.begin() + 256 + 17 * 256));
}

TEST_F(HubChannelTest, MoreRecordsThanCapacityPublishTheFirstCapacityRecords) {
    HubStubProcess hub(stubArgs({}));  // capacity 512
    ASSERT_TRUE(hub.waitFor("ready"));
    HubChannel channel;
    ASSERT_EQ(channel.open(client, 512), 0);
    std::vector<ParameterRecord> records(600);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].name = "R" + std::to_string(i);
        records[i].type = HubValueFloat;
        hubWriteFloat(records[i].value.data(), static_cast<float>(i));
    }
    ASSERT_TRUE(channel.publish(records));
    std::vector<uint8_t> setter = block("_setter", 512);
    // Only the first 512 of the 600 records are written, so the last slot, 511, holds R511 with
    // the value 511.
    EXPECT_EQ(hubReadU32(&setter[kCountOffset]), 512u);
    EXPECT_STREQ(reinterpret_cast<const char*>(slot(setter, 511)), "R511");
    EXPECT_EQ(hubReadFloat(slot(setter, 511) + kRecordValueOffset), 511.0f);

    ASSERT_TRUE(channel.publish({}));  // an empty list: tag and count 0, the rest as before
    setter = block("_setter", 512);
    EXPECT_EQ(hubReadU32(&setter[kCountOffset]), 0u);
    EXPECT_EQ(hubReadU32(&setter[kDataTagOffset]), kHubTag);
    // Slots past the new count of 0 are not cleared, so slot 511 still holds R511.
    EXPECT_STREQ(reinterpret_cast<const char*>(slot(setter, 511)), "R511");
}

TEST_F(HubChannelTest, LocksHeldByTheHubFailReadsAndWritesWithoutHarm) {
    HubStubProcess hub(stubArgs({"--capacity", "8"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    HubChannel channel;
    std::vector<GetterRecord> list;
    connect(channel, 8, list);
    std::vector<ParameterRecord> records = asParameters(list);

    // The hub keeps the getter lock for a while, so the reads and publishes below cannot take it.
    hub.send("hold getter 1000");
    ASSERT_TRUE(hub.waitFor("holding getter"));
    std::vector<GetterRecord> untouched(2);
    EXPECT_FALSE(channel.readRecords(untouched));
    EXPECT_EQ(untouched.size(), 2u);
    // A lock count of 0 after the failure shows that the failed read released everything it took.
    EXPECT_EQ(channel.getter.lockCount, 0);
    // Publish also needs the getter lock, so it fails here and likewise leaves no lock held.
    EXPECT_FALSE(channel.publish(records));
    EXPECT_EQ(channel.getter.lockCount, 0);
    ASSERT_TRUE(hub.waitFor("released getter"));

    hub.send("hold setter 1000");
    ASSERT_TRUE(hub.waitFor("holding setter"));
    hubWriteFloat(records[0].value.data(), 7.0f);
    EXPECT_FALSE(channel.publish(records));
    // The change is recorded in the image even though the setter lock was not available; record 0
    // is CHANNEL_1.
    EXPECT_EQ(hubReadFloat(channel.image + kBlockHeaderSize + kRecordValueOffset), 7.0f);  // image updated
    EXPECT_EQ(channel.setter.lockCount, 0);
    ASSERT_TRUE(hub.waitFor("released setter"));
    EXPECT_EQ(block("_setter", 8), std::vector<uint8_t>(hubBlockSize(8), 0));  // setter block unchanged
    EXPECT_FALSE(hub.waitFor("knock", 150, true));                         // no doorbell

    // The change was never written into the setter block, so the next publish still carries it and
    // the hub reports CHANNEL_1 = 7.
    EXPECT_TRUE(channel.publish(records));
    EXPECT_TRUE(hub.waitFor("CHANNEL_1 = 7"));
}

TEST_F(HubChannelTest, WriteNeverHoldsTheGetterLockWhileWaitingForTheSetters) {
    HubStubProcess hub(stubArgs({"--capacity", "8"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    HubChannel channel;
    std::vector<GetterRecord> list;
    connect(channel, 8, list);
    // The setter mutex's futex word, seen past the layer: glibc sets its bit 31 once a thread waits.
    int fd = shm_open(("/" + client + "_setter_mutex").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    void* object = mmap(nullptr, 48, PROT_READ, MAP_SHARED, fd, 0);
    // Closing the descriptor after mmap leaves the mapping valid until munmap.
    close(fd);
    ASSERT_NE(object, MAP_FAILED);
    const auto* futex = reinterpret_cast<const std::atomic<uint32_t>*>(static_cast<const uint8_t*>(object) + 8);
    SharedBlock getterProbe;
    ASSERT_EQ(getterProbe.open((client + "_getter").c_str(), hubBlockSize(8)), 0);

    hub.send("hold setter 1000");
    ASSERT_TRUE(hub.waitFor("holding setter"));
    // No thread waits on the setter mutex yet, so the bit must be clear before the publisher
    // starts.
    ASSERT_EQ(futex->load() & 0x80000000u, 0u);
    bool published = true;
    // published starts out true, so the false expected later can only come from publish.
    std::thread publisher([&] { published = channel.publish(asParameters(list)); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((futex->load() & 0x80000000u) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_NE(futex->load() & 0x80000000u, 0u);
    // The publisher waits for the setter's mutex now: the getter's must be free.
    EXPECT_EQ(WaitForSingleObject(getterProbe.mutex, 0), WAIT_OBJECT_0);
    // Gives back the getter mutex the probe just took, so the publisher is not kept from it.
    ReleaseMutex(getterProbe.mutex);
    publisher.join();
    // The publisher, kept out of the setter lock by the hub's hold, is expected to report failure.
    EXPECT_FALSE(published);
    munmap(object, 48);
    ASSERT_TRUE(hub.waitFor("released setter"));
}

TEST_F(HubChannelTest, HubThatDiesHoldingTheMutexCostsOneFailedRead) {
    HubStubProcess hub(stubArgs({"--capacity", "8"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    HubChannel channel;
    ASSERT_EQ(channel.open(client, 8), 0);
    hub.send("exit-holding getter");
    ASSERT_TRUE(hub.waitFor("exiting holding getter"));
    // The hub exits cleanly while still holding the getter mutex.
    EXPECT_EQ(hub.wait(), 0);
    std::vector<GetterRecord> list;
    // Exactly one read fails after the hub's death, and it leaves no lock held.
    EXPECT_FALSE(channel.readRecords(list));
    EXPECT_EQ(channel.getter.lockCount, 0);
    EXPECT_TRUE(channel.readRecords(list));  // the block lives on with the client
    // The retry reads all 8 records that the dead hub left in the block.
    EXPECT_EQ(list.size(), 8u);
}

TEST_F(HubChannelTest, PublishWithTheMailslotMissingStillWritesTheSetterBlock) {
    HubStubProcess hub(stubArgs({"--capacity", "8"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    HubChannel channel;
    std::vector<GetterRecord> list;
    connect(channel, 8, list);
    hub.send("mailslot off");
    ASSERT_TRUE(hub.waitFor("ok mailslot off"));
    // Publish reports failure because the doorbell cannot ring, yet the setter block already holds
    // the count of 8.
    EXPECT_FALSE(channel.publish(asParameters(list)));
    EXPECT_EQ(hubReadU32(&block("_setter", 8)[kCountOffset]), 8u);
}

TEST_F(HubChannelTest, BlocksOutliveNeitherSide) {
    {
        HubStubProcess hub(stubArgs({"--capacity", "8"}));
        ASSERT_TRUE(hub.waitFor("ready"));
        HubChannel channel;
        ASSERT_EQ(channel.open(client, 8), 0);
        std::vector<GetterRecord> list;
        ASSERT_TRUE(channel.readRecords(list));
    }  // the channel closes, the hub is stopped
    HubChannel later;
    ASSERT_EQ(later.open(client, 8), 0);
    std::vector<GetterRecord> list;
    // After both sides closed, a new open gets a fresh block of zeros, and its read fails for lack
    // of the hub's data.
    EXPECT_FALSE(later.readRecords(list));
    EXPECT_EQ(block("_getter", 8), std::vector<uint8_t>(hubBlockSize(8), 0));
}

TEST_F(HubChannelTest, HubStubStartedAfterAClientWithFewerSlotsSaysSo) {
    HubChannel channel;
    ASSERT_EQ(channel.open(client, 8), 0);  // 2304 bytes, one page
    CommandResult hub = runCommand({HubStubProcess::binary(), "--client", client, "--capacity", "512"});
    EXPECT_EQ(hub.exitCode, 1);
    // The 2304 bytes the client asked for take a 4096-byte page, and the hub must report that
    // existing size.
    EXPECT_NE(hub.err.find("'" + client + "_getter' already exists with 4096 bytes"), std::string::npos) << hub.err;
    // 4096 bytes hold the header and 4096 / 256 - 1 = 15 slots, so the advice is a capacity of 15
    // or less.
    EXPECT_NE(hub.err.find("--capacity 15 or less"), std::string::npos) << hub.err;
    // The message must not contain the string "error 183"; the hub's message is expected to be
    // phrased in its own words.
    EXPECT_EQ(hub.err.find("error 183"), std::string::npos) << hub.err;
}

TEST_F(HubChannelTest, FailedOpenReleasesEverything) {
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"block name refused", "a/b"},
        {"doorbell name too long", client + std::string(70, 'k')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HubChannel channel;
        // One name is refused for its slash; the other passes the block stage but is too long for
        // the doorbell.
        EXPECT_EQ(channel.open(c.name, 8), -1);
        EXPECT_EQ(channel.image, nullptr);
        EXPECT_EQ(channel.size, 0u);
        // Every other field returns to empty or null, but capacity keeps the value asked for.
        EXPECT_EQ(channel.capacity, 8u);
        EXPECT_STREQ(channel.name, "");
        EXPECT_EQ(channel.getter.mapping, nullptr);
        EXPECT_EQ(channel.setter.mapping, nullptr);
        EXPECT_STREQ(channel.knocker.path, "");
        std::vector<GetterRecord> list;
        EXPECT_FALSE(channel.readRecords(list));
        // A channel whose open failed refuses both reads and writes.
        EXPECT_FALSE(channel.publish({}));
    }
}

// A write copies into the setter block only what changed since the last one, yet after every
// doorbell the hub reads the very bytes a copy of the whole image gave.
TEST_F(HubChannelTest, WritesOnlyWhatChangedYetTheHubReadsWhatAWholeCopyGives) {
    const uint32_t capacity = 32;
    const std::vector<std::string> hubArgs = stubArgs({"--capacity", "32", "--mixed"});
    // Held through a unique_ptr, so the hub can be ended and started again partway through the
    // test.
    auto hub = std::make_unique<HubStubProcess>(hubArgs);
    ASSERT_TRUE(hub->waitFor("ready"));
    HubChannel channel;
    std::vector<GetterRecord> list;
    connect(channel, capacity, list);
    // The model image starts as the getter block the client has just read, as the channel's own
    // image does.
    std::vector<uint8_t> image = block("_getter", capacity);  // what the client read
    // Models setter bytes 0 to 127, which only the hub writes; the expected block takes them from
    // here.
    std::vector<uint8_t> hubArea(128, 0);                      // the setter block's bytes 0 to 127
    std::vector<ParameterRecord> records = asParameters(list);
    // Counts doorbells, so each publish waits for the next knock line; it starts again from 0 with
    // a new hub.
    int knocks = 0;
    // Publishes as the client does and compares the setter block with the whole copy's.
    auto publishAndCompare = [&](const std::string& step, bool hubListens = true) {
        SCOPED_TRACE(step);
        // Publish must report success exactly when a hub is there to hear the doorbell.
        EXPECT_EQ(channel.publish(records), hubListens);
        if (hubListens) {
            EXPECT_TRUE(hub->waitFor("knock " + std::to_string(++knocks)));
        }
        // The model is updated after the real publish and carries over between steps, as the
        // channel's image does.
        writeWhole(image, records, capacity);
        std::vector<uint8_t> expected = image;
        std::copy(hubArea.begin(), hubArea.end(), expected.begin());
        std::vector<uint8_t> setter = block("_setter", capacity);
        ASSERT_EQ(setter.size(), expected.size());
        for (size_t at = 0; at < setter.size(); ++at) {
            if (setter[at] != expected[at]) {
                // Locates the first byte that differs. Byte 600, for example, gives 600 / 256 - 1
                // = 1, so slot 1.
                std::string where = at < kBlockHeaderSize ? "header" : "slot " + std::to_string(at / kRecordSize - 1);
                ADD_FAILURE() << "byte " << at << " (" << where << ") is " << int(setter[at]) << ", a whole copy gives "
                              << int(expected[at]);
                // Stops at the first difference, so each step reports at most one failure.
                break;
            }
        }
    };

    publishAndCompare("first write");
    publishAndCompare("nothing changed");
    hubWriteFloat(records[4].value.data(), 255.0f);
    hubWriteFloat(records[2].value.data(), 1.75f);
    publishAndCompare("two values changed");
    hubWriteFloat(records[4].value.data(), 0.0f);
    publishAndCompare("a value back");
    // A long text and then a short one: the short write must also clear the tail of the long text,
    // because the whole copy zeroes the field.
    records[3].text = std::string(300, 't');
    publishAndCompare("a long text");
    records[3].text = "h\xC3\xA9";
    publishAndCompare("a short text after a long one");
    records[0].name = "renamed";
    // A 17-character name goes back cut to 15 characters and a zero byte.
    records[16].name = "ABCDEFGHIJKLMNOPQ";
    publishAndCompare("names");
    // The record's old value bytes stay in the model's image, because a whole copy writes no value
    // for a text record.
    records[5].type = HubValueText;
    records[5].text = "now a text";
    publishAndCompare("a numeric record turned text");
    std::vector<ParameterRecord> all = records;
    // The count drops to 5, while slots 5 and up keep what earlier writes left there.
    records.resize(5);
    publishAndCompare("fewer records");
    records = all;
    hubWriteFloat(records[10].value.data(), 9.0f);
    publishAndCompare("all records again");

    // The hub writes setter bytes 0 to 127 itself; the hubArea model follows, so any later client
    // write over them would show as a difference.
    ASSERT_TRUE(asTheHub("_setter", capacity, [&](uint8_t* view) {
        for (size_t i = 0; i < 128; ++i) view[i] = hubArea[i] = static_cast<uint8_t>(0xA0 + i % 7);
    }));
    publishAndCompare("the hub wrote bytes 0 to 127");
    // The hub rewrites part of the getter block after the last read. The model's image is not
    // updated, so the publish must write what the client read before, not these new bytes.
    ASSERT_TRUE(asTheHub("_getter", capacity, [](uint8_t* view) {
        std::memset(view + 4, 0x44, kDataTagOffset - 4);
        std::memset(view + kBlockHeaderSize, 0x45, 5 * kRecordSize);
        hubWriteU32(view + kCountOffset, 3);
    }));
    hubWriteFloat(records[6].value.data(), -1.0f);
    publishAndCompare("the hub rewrote the getter block");

    hub->send("hold setter 400");
    ASSERT_TRUE(hub->waitFor("holding setter"));
    hubWriteFloat(records[4].value.data(), 128.0f);
    // Refused while the hub holds the setter lock. The 128 and the text changed just after must
    // both arrive with the next publish.
    EXPECT_FALSE(channel.publish(records));  // noted in the image, not in the block
    records[3].text = "while the hub held it";
    ASSERT_TRUE(hub->waitFor("released setter"));
    publishAndCompare("after a write the hub's lock kept out");

    hub.reset();  // the hub ends; the blocks live on with the client
    hubWriteFloat(records[4].value.data(), 1.0f);
    publishAndCompare("no hub listening", false);
    ASSERT_TRUE(asTheHub("_setter", capacity, [&](uint8_t* view) {
        // Bytes 200 to 1199 change although no record did, so the next publish must restore them
        // too.
        std::memset(view + 200, 0x5E, 1000);  // a starting hub scribbles over part of the block
    }));
    // The new hub numbers its knock lines from 1 again, hence the reset of knocks.
    hub = std::make_unique<HubStubProcess>(hubArgs);
    ASSERT_TRUE(hub->waitFor("ready"));
    knocks = 0;
    publishAndCompare("the hub started again");
    ASSERT_TRUE(asTheHub("_setter", capacity, [&](uint8_t* view) {
        // Everything from the data tag to the end is cleared, so the next publish has to rewrite
        // all of it.
        std::memset(view + kDataTagOffset, 0, hubBlockSize(capacity) - kDataTagOffset);
    }));
    publishAndCompare("the hub cleared the block");
    hubWriteFloat(records[4].value.data(), 2.0f);
    publishAndCompare("and a value after that");

    ASSERT_TRUE(asTheHub("_getter", capacity, [](uint8_t* view) {
        std::memset(view + kHeaderReservedOffset, 0x46, kBlockHeaderSize - kHeaderReservedOffset);
        std::memset(view + kBlockHeaderSize + 4 * kRecordSize + kRecordMinOffset, 0x47, 64);
        std::memset(view + kBlockHeaderSize + 30 * kRecordSize, 0x48, kRecordSize);
    }));
    // After a read the image equals the getter block again. The hub's new header bytes, slot 4's
    // min and slot 30 must then reach the setter block on the next write.
    ASSERT_TRUE(channel.readRecords(list));  // a read after writes: the image is the getter block again
    image = block("_getter", capacity);
    publishAndCompare("a write after a read");
}

// The doorbell stays open between publishes; a hub that serves a new mailslot since the last
// one (it started again) still gets the very next doorbell, and closing the channel closes it.
TEST_F(HubChannelTest, DoorbellReachesAHubServingANewMailslotAtTheNextPublish) {
    HubStubProcess hub(stubArgs({"--capacity", "8", "--channels", "2"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    // Counted with the hub already running, so the difference below is the channel's own
    // descriptors.
    long before = openDescriptors();
    {
        HubChannel channel;
        std::vector<GetterRecord> list;
        connect(channel, 8, list);
        std::vector<ParameterRecord> records = asParameters(list);
        int knocks = 0;
        // Each round rings twice on the same mailslot, then has the hub switch its mailslot off
        // and on again.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            EXPECT_TRUE(channel.publish(records));
            EXPECT_TRUE(hub.waitFor("knock " + std::to_string(++knocks)));
            EXPECT_TRUE(channel.publish(records));
            EXPECT_TRUE(hub.waitFor("knock " + std::to_string(++knocks)));
            hub.send("mailslot off");
            ASSERT_TRUE(hub.waitFor("ok mailslot off"));
            hub.send("mailslot on");
            ASSERT_TRUE(hub.waitFor("ok mailslot on"));
        }
        EXPECT_TRUE(channel.publish(records));
        // The first publish after the last switch must still reach the hub.
        EXPECT_TRUE(hub.waitFor("knock " + std::to_string(++knocks)));
        // While the channel is open, its blocks, mutexes and doorbell hold descriptors beyond the
        // count taken before.
        EXPECT_GT(openDescriptors(), before);
    }
    EXPECT_EQ(openDescriptors(), before);  // blocks, mutexes and the open doorbell all closed
}
