// The kit's XML class: pugixml options on load, tab-indented save, atomic replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ofXml.h"

namespace fs = std::filesystem;

namespace {

// The file is read in binary so the expected text is compared byte for byte, newlines included.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class XmlFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id, so test runs going on at once do not share
        // files; TearDown removes it with everything in it.
        dir = fs::temp_directory_path() / ("tb-xml-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

TEST_F(XmlFiles, SaveWritesDeclarationAndTabIndentAndLoadsBack) {
    ofXml doc;
    ofXml root = doc.appendChild("ofxImGuiParameter");
    ofXml settings = root.appendChild("Settings4ofxImGuiParameter");
    settings.appendChild("IsHidden").set("false");
    root.appendChild("Trigger_Duration").set("0.2");
    const fs::path file = dir / "a.xml";
    ASSERT_TRUE(doc.save(file.string()));
    // The declaration has no encoding, each level is indented by one tab, and every line ends in
    // "\n".
    EXPECT_EQ(readFile(file),
              "<?xml version=\"1.0\"?>\n"
              "<ofxImGuiParameter>\n"
              "\t<Settings4ofxImGuiParameter>\n"
              "\t\t<IsHidden>false</IsHidden>\n"
              "\t</Settings4ofxImGuiParameter>\n"
              "\t<Trigger_Duration>0.2</Trigger_Duration>\n"
              "</ofxImGuiParameter>\n");

    ofXml loaded;
    ASSERT_TRUE(loaded.load(file.string()));
    EXPECT_EQ(loaded.getChild("ofxImGuiParameter").getChild("Trigger_Duration").getValue(), "0.2");
}

TEST_F(XmlFiles, LoadKeepsCommentsAndCdataAndDropsWhitespaceText) {
    const fs::path file = dir / "b.xml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load reads it.
    std::ofstream(file) << "<?xml version=\"1.0\"?><!-- note --><r a=\"x&#10;y\"><s>   </s><c><![CDATA[<raw>]]></c>"
                           "<e>&lt;&amp;</e></r>";
    ofXml doc;
    ASSERT_TRUE(doc.load(file.string()));
    ofXml r = doc.getChild("r");
    // The comment before the root stays as the document's first child.
    EXPECT_EQ(doc.getFirstChild().toString(), "<!-- note -->\n");  // a note of the file's author stays
    EXPECT_EQ(r.getChild("s").getValue(), "");
    // Whitespace-only text is dropped as a node, not just read back as "".
    EXPECT_FALSE(r.getChild("s").getFirstChild());
    EXPECT_EQ(r.getChild("c").getValue(), "<raw>");
    EXPECT_EQ(r.getChild("e").getValue(), "<&");
    EXPECT_EQ(r.getAttribute("a").getValue(), "x\ny");  // character reference kept as decoded
}

TEST_F(XmlFiles, FailedLoadKeepsTheDocument) {
    ofXml doc;
    doc.appendChild("keep");
    const fs::path bad = dir / "bad.xml";
    std::ofstream(bad) << "<a><b></a>";
    // Neither a parse error nor a missing file may replace the content loaded before.
    EXPECT_FALSE(doc.load(bad.string()));
    EXPECT_FALSE(doc.load((dir / "missing.xml").string()));
    EXPECT_TRUE(doc.getChild("keep"));
}

TEST_F(XmlFiles, DocumentsNestedDeeperThanTheLimitFailToLoad) {
    // The text is <top> plus depth - 1 nested <a> elements, so depth 3 gives
    // "<top><a><a>text</a></a></top>", which is three element levels.
    const auto nested = [](int depth, const std::string& before) {
        std::string text = "<top>" + before;
        for (int i = 1; i < depth; ++i) text += "<a>";
        text += "text";  // a text node below the deepest element is no level of its own
        for (int i = 1; i < depth; ++i) text += "</a>";
        return text + "</top>";
    };
    const struct {
        int depth;
        const char* before;  // elements ahead of the deep branch
    } cases[] = {{1, ""}, {255, ""}, {ofXml::maxDepth, ""}, {ofXml::maxDepth + 1, ""},
                 {ofXml::maxDepth + 1, "<b><c/></b><d/>"}, {5000, ""}};
    for (const auto& c : cases) {
        const fs::path file = dir / "deep.xml";
        std::ofstream(file) << nested(c.depth, c.before);
        ofXml doc;
        doc.appendChild("keep");
        EXPECT_EQ(doc.load(file.string()), c.depth <= ofXml::maxDepth) << c.depth;
        // "keep" survives only when the load fails, because a successful load replaces the
        // document.
        EXPECT_EQ(static_cast<bool>(doc.getChild("keep")), c.depth > ofXml::maxDepth) << c.depth;
    }
}

TEST_F(XmlFiles, SaveIntoAMissingFolderFailsAndCreatesNothing) {
    ofXml doc;
    doc.appendChild("a");
    EXPECT_FALSE(doc.save((dir / "no-such-folder" / "x.xml").string()));
    // save must not create the missing folder on its way.
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

TEST_F(XmlFiles, SaveReplacesTheOldFileWhole) {
    const fs::path file = dir / "c.xml";
    std::ofstream(file) << "<old/>";
    ofXml doc;
    doc.appendChild("new");
    ASSERT_TRUE(doc.save(file.string()));
    EXPECT_EQ(readFile(file), "<?xml version=\"1.0\"?>\n<new />\n");
    // After the replace, c.xml is the only entry in the folder, so no temporary file is left
    // behind.
    for (auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "c.xml");
}

TEST(ofXml, SetTextWritesTheTextThatIsRead) {
    ofXml doc;
    ofXml e = doc.appendChild("e");
    e.set("7");
    e.set("8");  // replaces the text node it made
    EXPECT_EQ(e.getValue(), "8");
    // An element that holds elements gets its text in front of them; they stay.
    ofXml withElement = doc.appendChild("w");
    withElement.appendChild("inner");
    withElement.set("stored");
    EXPECT_EQ(withElement.getValue(), "stored");
    // The text node goes in front of the existing child element.
    EXPECT_EQ(withElement.getFirstChild().isText(), true);
    EXPECT_TRUE(withElement.getChild("inner"));
    withElement.set("again");  // the same text node, not a second one
    EXPECT_EQ(withElement.toString(""), "<w>again<inner />\n</w>\n");
    // A missing attribute tests false.
    EXPECT_FALSE(doc.getFirstChild().getAttribute("none"));
}
