// The control_info path: the registry entry, the hash, the SAX read of the description file,
// and the setter set up from it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "ControlInfoReader.h"
#include "HubStubProcess.h"
#include "LogCapture.h"
#include "PrivateFolders.h"
#include "RegistryWriter.h"
#include "ofxHDSetter.h"

namespace {

// Builds an expected descriptor; anything not given stays 0 or empty, so D("t", T) is a text input
// with all three numbers 0 and no text.
InputDescriptor D(const std::string& name, int32_t type, float def = 0, float min = 0, float max = 0,
                  const std::string& text = "") {
    InputDescriptor d;
    d.name = name;
    d.type = type;
    d.defaultValue = def;
    d.minValue = min;
    d.maxValue = max;
    d.text = text;
    return d;
}

// Renders what the reader produced, for failure messages only; std::to_string prints floats with
// six decimals, so values that differ further down look alike here.
std::string show(const std::vector<InputDescriptor>& list) {
    std::string out;
    for (const auto& d : list) {
        out += "{" + d.name + "," + std::to_string(d.type) + "," + std::to_string(d.defaultValue) + "," +
               std::to_string(d.minValue) + "," + std::to_string(d.maxValue) + ",'" + d.text + "'} ";
    }
    return out;
}

// Compares field by field and in order, with floats compared exactly, so an expected value must be
// the very float the reader stores, such as -1294967296.0f for the wrapped 3000000000.
bool same(const std::vector<InputDescriptor>& a, const std::vector<InputDescriptor>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].text != b[i].text || a[i].type != b[i].type ||
            a[i].defaultValue != b[i].defaultValue || a[i].minValue != b[i].minValue ||
            a[i].maxValue != b[i].maxValue) {
            return false;
        }
    }
    return true;
}

// Each test gets private folders, a client name of its own and a description file inside those
// folders, so no two tests read each other's registry entry or file.
class ControlInfo : public ::testing::Test {
protected:
    std::string key() const { return "Software\\Vesperkin\\Zuvevedizer\\" + client; }
    // Writes the description file and the registry entry that names it, with a true length.
    void describe(const std::string& json) {
        // Binary mode keeps bytes such as the NUL of the "file ends at a NUL byte" case as given,
        // and the temporary stream is closed at the end of the statement, so the file is complete
        // before the registry is saved and read.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << json;
        RegistryWriter w;
        w.setString(key(), "control_info", file);
        w.setDword(key(), "control_info_cnt_vuv78azave", static_cast<uint32_t>(file.size() + 1));
        ASSERT_TRUE(w.save());
    }
    bool read(std::vector<InputDescriptor>& out) { return readControlInfo(client.c_str(), &out); }

    PrivateFolders folders;
    // Members are initialised in declaration order: folders comes before file, so folders.root is
    // ready when file is built from it; moving file above folders would build it from an empty
    // root.
    std::string client = PrivateFolders::uniqueName("ci");
    std::string file = folders.root + "/control_info.json";
};

// Short names for the value types, so the expected lists below fit on a line.
const int32_t B = HubValueBool, E = HubValueEvent, F = HubValueFloat, I = HubValueInt, T = HubValueText;

}  // namespace

// A single byte hashes to its own value ("A" gives 65); "\xff" counts as -1, and -1 with bit 31
// cleared is 0x7FFFFFFF, that is 2147483647.
TEST(ControlInfoHash, IsTheMultiplicativeHashWithBit31Cleared) {
    EXPECT_EQ(hashKey(""), 0);
    EXPECT_EQ(hashKey("A"), 65);
    EXPECT_EQ(hashKey("INPUTS"), 1133493939);
    EXPECT_EQ(hashKey("NAME"), 2046790033);
    EXPECT_EQ(hashKey("\xff"), 2147483647);  // bytes count as signed
    EXPECT_EQ(hashKey("caf\xc3\xa9"), 1560130998);
}

// buildKeyPath returns 0 when the prefixed path fits; the 256-byte buffer holds at most 255
// characters and the NUL, so the 400-character subkey comes back cut to 255.
TEST(ControlInfoKeyPath, PrefixesAndCutsAt255Characters) {
    char path[256];
    EXPECT_EQ(buildKeyPath(path, "Zuvevedizer\\OUTPUT"), 0);
    EXPECT_STREQ(path, "Software\\Vesperkin\\Zuvevedizer\\OUTPUT");
    std::string longSub(400, 'x');
    buildKeyPath(path, longSub.c_str());
    EXPECT_EQ(std::string(path).size(), 255u);
}

// Every case rewrites both the file and the registry entry and checks the result as well as the
// descriptors read; a failing read may still leave the inputs finished before the error, as
// "descriptors before an error stay" expects.
TEST_F(ControlInfo, DocumentsGiveTheirDescriptorsOrFail) {
    struct Case {
        const char* what;
        std::string json;
        bool ok;
        std::vector<InputDescriptor> expected;
    };
    auto inputs = [](const std::string& list) { return "{\"INPUTS\":[" + list + "]}"; };
    // Integers go through 32 bits before becoming floats: 3000000000 - 2^32 = -1294967296 and
    // 4294967295 becomes -1, while 5000000000 and -3000000000 leave the earlier value. 2147483647
    // has no exact float and becomes 2^31 = 2147483648, and MIN 2147483584 lands on the same
    // float.
    const Case cases[] = {
        {"empty object", "{}", true, {}},
        {"empty list", inputs(""), true, {}},
        {"every type", inputs(R"({"NAME":"b","TYPE":"bool","DEFAULT":true},{"NAME":"e","TYPE":"event","DEFAULT":false},)"
                              R"({"NAME":"f","TYPE":"float","DEFAULT":0.5,"MIN":-1.0,"MAX":2e0},)"
                              R"({"NAME":"i","TYPE":"int","DEFAULT":5,"MIN":0,"MAX":1},{"NAME":"t","TYPE":"text","DEFAULT":"hi"})"),
         true, {D("b", B, 1), D("e", E, 0), D("f", F, 0.5f, -1, 2), D("i", I, 5, 0, 1), D("t", T, 0, 0, 0, "hi")}},
        {"float written as 1", inputs(R"({"TYPE":"float","DEFAULT":1})"), false, {}},
        {"float written as 1.0", inputs(R"({"TYPE":"float","DEFAULT":1.0})"), true, {D("", F, 1)}},
        {"int 1.5", inputs(R"({"TYPE":"int","DEFAULT":1.5})"), false, {}},
        {"text with a number default", inputs(R"({"TYPE":"text","DEFAULT":5})"), false, {}},
        {"text with a bool default", inputs(R"({"TYPE":"text","DEFAULT":true})"), false, {}},
        {"text with a null default", inputs(R"({"NAME":"t","TYPE":"text","DEFAULT":null})"), true, {D("t", T)}},
        {"number under another key of a text input", inputs(R"({"TYPE":"text","X":1})"), false, {}},
        {"type string", inputs(R"({"TYPE":"string"})"), false, {}},
        {"type Int", inputs(R"({"TYPE":"Int"})"), false, {}},
        {"string default of an int", inputs(R"({"TYPE":"int","DEFAULT":"5"})"), false, {}},
        {"bool default of a float", inputs(R"({"TYPE":"float","DEFAULT":true})"), false, {}},
        {"first input without a type is float", inputs(R"({"NAME":"a","DEFAULT":0.5})"), true, {D("a", F, 0.5f)}},
        {"first input's integer before any type", inputs(R"({"DEFAULT":1})"), false, {}},
        {"default before type: tested against the type before",
         inputs(R"({"NAME":"a","TYPE":"int"},{"NAME":"b","DEFAULT":2,"TYPE":"float"})"), true,
         {D("a", I), D("b", F, 2)}},
        {"default before type that does not suit", inputs(R"({"TYPE":"int"},{"DEFAULT":2.5,"TYPE":"float"})"), false,
         {D("", I)}},
        {"type carried over", inputs(R"({"NAME":"a","TYPE":"int"},{"NAME":"b","DEFAULT":3})"), true,
         {D("a", I), D("b", I, 3)}},
        {"3000000000 wraps", inputs(R"({"TYPE":"int","DEFAULT":3000000000,"MAX":4294967295})"), true,
         {D("", I, -1294967296.0f, 0, -1)}},
        {"5000000000 is ignored", inputs(R"({"TYPE":"int","DEFAULT":7,"DEFAULT":5000000000,"MIN":-3000000000})"), true,
         {D("", I, 7)}},
        {"2147483647 as MAX", inputs(R"({"TYPE":"int","MAX":2147483647,"MIN":2147483584})"), true,
         {D("", I, 0, 2147483648.0f, 2147483648.0f)}},
        {"beyond 2^64 counts as a fraction", inputs(R"({"TYPE":"int","DEFAULT":18446744073709551616})"), false, {}},
        {"nested array ends the list", inputs(R"({"NAME":"a","TYPE":"int","TAGS":[1,2]},{"NAME":"b"})"), true, {}},
        {"nested array's numbers still tested", inputs(R"({"NAME":"a","TYPE":"float","TAGS":[1]})"), false, {}},
        {"nested object restarts the input",
         inputs(R"({"NAME":"a","TYPE":"int","DEFAULT":4,"SUB":{"MIN":1},"MAX":9},{"NAME":"c"})"), true,
         {D("", I, 0, 1, 0), D("c", I)}},
        {"input after an empty last key is ignored", inputs(R"({"NAME":"a","TYPE":"int","":1},{"NAME":"b"})"), true,
         {D("a", I)}},
        {"two INPUTS arrays", R"({"INPUTS":[{"NAME":"a","TYPE":"int"}],"more":{"INPUTS":[{"NAME":"b"}]}})", true,
         {D("a", I), D("b", I)}},
        {"repeated key: the later wins", inputs(R"({"NAME":"a","NAME":"c","TYPE":"int","DEFAULT":1,"DEFAULT":2})"),
         true, {D("c", I, 2)}},
        {"repeated NAME", inputs(R"({"NAME":"a","TYPE":"int"},{"NAME":"a"})"), true, {D("a", I), D("a", I)}},
        {"true under MIN", inputs(R"({"TYPE":"int","MIN":true,"MAX":false})"), true, {D("", I)}},
        {"escaped NUL ends a name", inputs(R"({"NAME":"ab\u0000cd","TYPE":"bool"})"), true, {D("ab", B)}},
        {"escaped NUL ends a key", inputs(R"({"NAME":"a","TYPE\u0000x":"int","DEFAULT\u0000":3})"), true, {D("a", I, 3)}},
        {"type INT", inputs(R"({"TYPE":"INT"})"), false, {}},
        {"INPUTS again after a nested array: its objects are inputs",
         inputs(R"({"NAME":"a","TYPE":"int","T":[],"INPUTS":[{"DEFAULT":3}],"MAX":9},{"NAME":"b"})"), true,
         {D("", I, 3)}},
        {"INPUTS again after a nested array: its numbers are the input's",
         inputs(R"({"NAME":"a","TYPE":"text","T":[],"INPUTS":[1]})"), false, {}},
        {"file ends at a NUL byte", std::string("{}\0 garbage", 11), true, {}},
        {"descriptors before an error stay", inputs(R"({"NAME":"a","TYPE":"int"},{"TYPE":"bad"})"), false, {D("a", I)}},
        {"empty file", "", false, {}},
        {"only white space", " \t\r\n", false, {}},
        {"not JSON", "INPUTS: []", false, {}},
        {"second value after the root", "{} {}", false, {}},
        {"trailing comma", inputs(R"({"TYPE":"int"},)"), false, {D("", I)}},
        {"comment", "// c\n{}", false, {}},
        {"NaN", inputs(R"({"TYPE":"float","DEFAULT":NaN})"), false, {}},
        {"number too big for a double", inputs(R"({"TYPE":"float","DEFAULT":1e400})"), false, {}},
        {"too deep", std::string(100000, '[') + std::string(100000, ']'), false, {}},
        {"too deep inside an input", inputs(R"({"TYPE":"int","X":)" + std::string(5000, '[') + std::string(5000, ']') + "}"),
         false, {}},
        {"huge", "{\"x\":\"" + std::string(kMaxControlInfoBytes, 'x') + "\"}", false, {}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure raised inside this iteration.
        SCOPED_TRACE(c.what);
        describe(c.json);
        // A fresh vector each time, so descriptors left over from an earlier case cannot make a
        // later case match.
        std::vector<InputDescriptor> out;
        EXPECT_EQ(read(out), c.ok);
        EXPECT_TRUE(same(out, c.expected)) << show(out);
    }
}

TEST_F(ControlInfo, RegistryEntryMustNameTheFileWithATrueLength) {
    std::ofstream(file) << R"({"INPUTS":[{"NAME":"a","TYPE":"int"}]})";
    // The path's bytes with their NUL, so size is the path length plus one, as describe writes it.
    std::vector<uint8_t> pathBytes(file.begin(), file.end());
    pathBytes.push_back(0);
    const DWORD size = static_cast<DWORD>(pathBytes.size());
    struct Case {
        const char* what;
        bool writeKey;
        bool writeLength;
        DWORD lengthType;
        std::vector<uint8_t> length;
        DWORD stringType;
        bool ok;
    };
    // Lays the value out as four bytes, lowest first, the layout the REG_DWORD and REG_BINARY
    // cases use.
    auto dword = [](DWORD v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    // A length one short of the string fails and a larger one passes; a four-byte REG_BINARY
    // length is accepted, an eight-byte REG_QWORD one is not, and the string itself may be stored
    // as REG_BINARY.
    const Case cases[] = {
        {"true length", true, true, REG_DWORD, dword(size), REG_SZ, true},
        {"no key", false, false, REG_DWORD, {}, REG_SZ, false},
        {"no length value", true, false, REG_DWORD, {}, REG_SZ, false},
        {"length smaller than the string", true, true, REG_DWORD, dword(size - 1), REG_SZ, false},
        {"length larger", true, true, REG_DWORD, dword(size + 100), REG_SZ, true},
        {"length as binary", true, true, REG_BINARY, dword(size), REG_SZ, true},
        {"length of eight bytes", true, true, REG_QWORD, {uint8_t(size), 0, 0, 0, 0, 0, 0, 0}, REG_SZ, false},
        {"string as binary", true, true, REG_DWORD, dword(size), REG_BINARY, true},
    };
    // The "no key" case expects failure after earlier cases wrote the key, so it depends on a save
    // not keeping the entries of earlier writers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryWriter w;
        if (c.writeKey) {
            w.setBytes(key(), "control_info", c.stringType, pathBytes);
            if (c.writeLength) w.setBytes(key(), "control_info_cnt_vuv78azave", c.lengthType, c.length);
        } else {
            w.setDword("Software\\Elsewhere", "x", 1);
        }
        ASSERT_TRUE(w.save());
        std::vector<InputDescriptor> out;
        EXPECT_EQ(read(out), c.ok);
        // A failed read leaves the vector empty here; a successful one yields the single input
        // "a".
        EXPECT_EQ(out.size(), c.ok ? 1u : 0u);
    }

    std::string path;
    // An empty subkey finds no value, and a null output vector makes the read fail whatever the
    // registry holds.
    EXPECT_FALSE(readRegistryString("", "control_info", &path));
    EXPECT_FALSE(readControlInfo(client.c_str(), nullptr));
    // First the entry names a folder, which is not read as a description; then it names a file
    // that describe writes and the next line removes.
    RegistryWriter w;  // the entry names a folder, then nothing
    w.setString(key(), "control_info", folders.root);
    w.setDword(key(), "control_info_cnt_vuv78azave", 4096);
    ASSERT_TRUE(w.save());
    std::vector<InputDescriptor> out;
    EXPECT_FALSE(read(out));
    describe("{}");
    std::remove(file.c_str());
    EXPECT_FALSE(read(out));
}

// Opening a FIFO for reading blocks until a writer appears, so the read runs on another thread and
// is given two seconds to fail by itself.
TEST_F(ControlInfo, EntryNamingAFifoFailsAtOnce) {
    std::string fifo = folders.root + "/control_info.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RegistryWriter w;
    w.setString(key(), "control_info", fifo);
    w.setDword(key(), "control_info_cnt_vuv78azave", static_cast<uint32_t>(fifo.size() + 1));
    ASSERT_TRUE(w.save());
    std::vector<InputDescriptor> out;
    auto reading = std::async(std::launch::async, [&] { return read(out); });
    bool finished = reading.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!finished) {
        // A reader stuck in open() waits for a writer: be one, so the test ends either way.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(finished);
    // get() waits for the read in any case; after the rescue above, it returns instead of hanging
    // the test.
    EXPECT_FALSE(reading.get());
}

TEST_F(ControlInfo, SetupBuildsTheGroupFromTheDescription) {
    describe(R"({"INPUTS":[{"NAME":"on","TYPE":"bool","DEFAULT":true},)"
             R"({"NAME":"level","TYPE":"int","DEFAULT":5,"MIN":0,"MAX":1},)"
             R"({"NAME":"wide","TYPE":"int","DEFAULT":-7,"MIN":0,"MAX":0},)"
             R"({"NAME":"top","TYPE":"int","MAX":2147483647,"MIN":1,"DEFAULT":2147483647},)"
             R"({"NAME":"gain","TYPE":"float","DEFAULT":0.25},)"
             R"({"NAME":"label","TYPE":"text","DEFAULT":"hello"},)"
             R"({"NAME":"level","TYPE":"float","DEFAULT":2.5,"MIN":-1.0,"MAX":1.0}]})");
    auto setter = ofxHDSetter::create(client, 8);
    ASSERT_TRUE(setter);
    // Called with false, setup reads no description: nothing is loaded and no group exists.
    setter->setup(false);
    EXPECT_FALSE(setter->loaded);
    EXPECT_FALSE(setter->group);

    int loads = 0;
    // Counts loads, so the test can check that each successful setup(true) fires the event once.
    setter->groupLoadedEvent.add([&](ofParameterGroup&) { ++loads; }, 0);
    LogCapture log;
    setter->setup(true);
    ASSERT_TRUE(setter->loaded);
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(setter->dirty);
    // The duplicate name is still added as a seventh entry; the single warning is all it costs.
    EXPECT_EQ(log.count(OF_LOG_WARNING), 1u);  // the second "level"
    auto g = setter->getGroup();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 7u);
    EXPECT_EQ(g->getName(), client);
    EXPECT_TRUE(g->get<bool>(0).get());
    EXPECT_EQ(g->getInt(1).get(), 5);  // kept outside its range
    EXPECT_EQ(g->getInt(1).getMax(), 1);
    EXPECT_EQ(g->getInt(2).get(), -7);
    // This input's MIN and MAX are both 0, and it gets the whole int range instead, so its default
    // -7 is kept.
    EXPECT_EQ(g->getInt(2).getMin(), INT_MIN);  // MIN and MAX both 0: the full range
    EXPECT_EQ(g->getInt(3).getMax(), INT_MIN);  // 2147483647 became the float 2^31
    EXPECT_EQ(g->getInt(3).get(), INT_MIN);
    EXPECT_EQ(g->getFloat(4).get(), 0.25f);
    EXPECT_EQ(g->getFloat(4).getMax(), 1.0f);
    EXPECT_EQ(g->get<std::string>(5).get(), "hello");
    EXPECT_EQ(g->getFloat(6).getMin(), -1.0f);

    ASSERT_EQ(setter->records.size(), 7u);
    EXPECT_EQ(setter->records[1].type, HubValueInt);
    EXPECT_EQ(hubReadFloat(setter->records[1].value.data()), 5.0f);
    EXPECT_EQ(hubReadFloat(setter->records[3].value.data()), 2147483648.0f);  // the default as read, not truncated
    EXPECT_EQ(setter->records[5].text, "hello");
    // The text lives in the record's text field; its 64 value bytes stay zero.
    EXPECT_EQ(setter->records[5].value, (std::array<uint8_t, 64>{}));

    // A second load keeps what the first built, and the group handle g from before now shows 14
    // entries.
    setter->setup(true);  // appends every input again
    EXPECT_EQ(g->size(), 14u);
    EXPECT_EQ(setter->records.size(), 14u);
    EXPECT_EQ(loads, 2);

    describe("not json");
    // The failed load clears loaded and the setter's group, while g, taken earlier, still shows
    // the 14 entries it had.
    setter->setup(true);  // fails: not loaded, nothing touched
    EXPECT_FALSE(setter->loaded);
    EXPECT_FALSE(setter->getGroup());
    EXPECT_EQ(g->size(), 14u);
    EXPECT_EQ(setter->records.size(), 14u);
}

TEST_F(ControlInfo, SetterSetUpFromTheDescriptionPublishesToTheHub) {
    describe(R"({"INPUTS":[{"NAME":"CHANNEL_1","TYPE":"int","DEFAULT":3},{"NAME":"label","TYPE":"text","DEFAULT":"x"}]})");
    // The stub hub runs as another process and prints what it receives; waiting for "ready" makes
    // sure it exists before the setter looks for it.
    HubStubProcess hub({"--client", client, "--capacity", "8", "--print-knocks"});
    ASSERT_TRUE(hub.waitFor("ready"));
    auto setter = ofxHDSetter::create(client, 8);
    ASSERT_TRUE(setter);
    setter->setup(true);
    ASSERT_TRUE(setter->getGroup());
    // Changing a value and calling update() sends it to the hub and clears dirty; the text input's
    // default reaches the hub unchanged, as "label = x".
    setter->getGroup()->getInt(0).set(42);
    setter->update();
    EXPECT_FALSE(setter->dirty);
    EXPECT_TRUE(hub.waitFor("CHANNEL_1 = 42"));
    EXPECT_TRUE(hub.waitFor("label = x"));
}
