// The panel's settings file: the document from nothing, merging into an existing file, the
// placement and flags, the path rule, log lines and events, and files that cannot be used.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "PanelFixtures.h"
#include "SettingsText.h"
#include "TempDataFolder.h"

namespace {

// Records the paths that a panel's loadedE and savedE carry.
struct PathEvents {
    // Paths in the order the loaded events arrived.
    std::vector<std::string> loaded;
    // Paths in the order the saved events arrived.
    std::vector<std::string> saved;
    void onLoaded(const std::string& path) { loaded.push_back(path); }
    void onSaved(const std::string& path) { saved.push_back(path); }
    // Both listeners are registered here, so events are recorded from construction on.
    explicit PathEvents(ofxImGuiParameter& panel) {
        ofAddListener(panel.loadedE, this, &PathEvents::onLoaded);
        ofAddListener(panel.savedE, this, &PathEvents::onSaved);
    }
};

// Keeps only notice-level lines from the "ofxImGuiParameter" module, which are the Save and Load
// path lines the tests compare.
std::vector<std::string> noticeLines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& l : log.lines()) {
        if (l.level == OF_LOG_NOTICE && l.module == "ofxImGuiParameter") lines.push_back(l.message);
    }
    return lines;
}

// A snapshot of the placement and the five flags, so a failed load can be shown to change none of
// them.
struct PanelState {
    ofRectangle rect;
    bool visible, locked, message, autoGone, fitting;
    explicit PanelState(const ofxImGuiParameter& p)
        : rect(p.windowRect), visible(p.isVisible), locked(p.isLockedShortcut), message(p.isEnableMessage),
          autoGone(p.isMessageAutoGone), fitting(p.isFittingWindow) {}
    bool operator==(const PanelState& o) const {
        return rect == o.rect && visible == o.visible && locked == o.locked && message == o.message &&
               autoGone == o.autoGone && fitting == o.fitting;
    }
};

// Wraps the given PosAndSize children and any flag elements in a Settings4ofxImGuiParameter
// element.
std::string settingsBody(const std::string& posAndSize, const std::string& flags = "") {
    return "<Settings4ofxImGuiParameter><PosAndSize>" + posAndSize + "</PosAndSize>" + flags +
           "</Settings4ofxImGuiParameter>";
}

}  // namespace

TEST(SettingsFile, APanelSavedFromNothingMatchesTheGoldenFile) {
    TempDataFolder data;
    TestPanel t;
    AllKinds p;
    p.setGoldenValues();
    p.addTo(t.panel);
    t.panel.windowRect = ofRectangle(10.9f, -3.7f, 320.f, 640.f);
    PathEvents events(t.panel);

    const PanelState before(t.panel);
    // With nothing on disk the load must fail, leave the panel as it was, and fire no loaded
    // event.
    EXPECT_FALSE(t.panel.load(""));  // nothing on disk yet
    EXPECT_TRUE(PanelState(t.panel) == before);
    EXPECT_TRUE(events.loaded.empty());

    const std::string golden = TempDataFolder::readFile(TempDataFolder::fixturePath("golden_all_kinds.xml"));
    EXPECT_EQ(savedText(data, t.panel), golden);
    // The text must match the golden file on both saves. Each save's event must carry the resolved
    // path of Test.xml.
    EXPECT_EQ(savedText(data, t.panel), golden);  // a second save changes nothing
    EXPECT_EQ(events.saved, std::vector<std::string>(2, data.path("Test.xml").string()));
}

TEST(SettingsFile, SavingMergesIntoTheExistingFile) {
    TempDataFolder data;
    data.copyFixture("merge_before.xml", "Test.xml");
    TestPanel t;
    AllKinds p;
    p.setGoldenValues();
    p.addTo(t.panel);
    t.panel.windowRect = ofRectangle(10.9f, -3.7f, 320.f, 640.f);
    const std::string merged = TempDataFolder::readFile(TempDataFolder::fixturePath("merge_after.xml"));
    EXPECT_EQ(savedText(data, t.panel), merged);  // unknown elements and the comment in place, the declaration gone
    // The second save, over the merged file, must give the same text again.
    EXPECT_EQ(savedText(data, t.panel), merged);
}

TEST(SettingsFile, CommentsAndProcessingInstructionsStayWhereTheyWere) {
    TempDataFolder data;
    data.write("Test.xml",
               "<?xml version=\"1.0\"?>\n<!-- show notes -->\n<?stage cue=\"3\"?>\n<ofxImGuiParameter>\n"
               "\t<Output IsOpen=\"true\">\n\t\t<!-- patched on Monday -->\n\t\t<Mute>true</Mute>\n\t</Output>\n"
               "\t<Count><!-- was 3 -->1</Count>\n\t<Label>a<!-- b -->c</Label>\n"
               "</ofxImGuiParameter>\n<!-- the end -->\n");
    TestPanel t;
    ofParameter<int> count{"Count", 0};
    ofParameter<std::string> label{"Label", ""};
    ofParameterGroup output{"Output"};
    ofParameter<bool> mute{"Mute", false};
    output.add(mute);
    t.panel.add(count, 1);
    t.panel.add(label, 0);
    t.panel.add(output, 0);
    // Only the text before a comment counts as a value: Label reads "a", and Count reads 1 even
    // though a comment comes before its 1.
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(count.get(), 1);
    EXPECT_EQ(label.get(), "a");
    EXPECT_TRUE(mute.get());
    count.set(2);
    const std::string text = savedText(data, t.panel);
    // Each piece is searched for after the end of the previous match, so both its presence and its
    // order are checked. Count's comment moves onto its own indented line as the value becomes 2,
    // while Label keeps its text and comment as read.
    const std::vector<std::string> inOrder = {"<!-- show notes -->\n<?stage cue=\"3\"?>\n<ofxImGuiParameter>",
                                              "<Output IsOpen=\"true\">\n\t\t<!-- patched on Monday -->\n\t\t<Mute>true</Mute>",
                                              "<Count>\n\t\t<!-- was 3 -->2</Count>", "<Label>a<!-- b -->c</Label>",
                                              "</ofxImGuiParameter>\n<!-- the end -->\n"};
    std::size_t at = 0;
    for (const auto& piece : inOrder) {
        const std::size_t found = text.find(piece, at);
        EXPECT_NE(found, std::string::npos) << piece << " in\n" << text;
        if (found != std::string::npos) at = found + piece.size();
    }
    count.set(7);
    // Setting 7 and loading again must give 2, so the new value reads back with the comment still
    // in place.
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(count.get(), 2);
    EXPECT_EQ(savedText(data, t.panel), text);  // a second save changes nothing
}

TEST(SettingsFile, PlacementIsTruncatedOnSaveAndReadAsIntegers) {
    TempDataFolder data;
    TestPanel t;
    // Each value is truncated toward zero: 10.9 becomes 10, -3.7 becomes -3, 99.99 becomes 99 and
    // -0.5 becomes 0.
    t.panel.windowRect = ofRectangle(10.9f, -3.7f, 99.99f, -0.5f);
    const std::string text = savedText(data, t.panel);
    EXPECT_NE(text.find("<X>10</X>\n\t\t\t<Y>-3</Y>\n\t\t\t<Width>99</Width>\n\t\t\t<Height>0</Height>"),
              std::string::npos)
        << text;

    // Second row: 12.7 reads 12, the missing Y keeps 2.9 truncated to 2, and "abc" reads 0. Third
    // row: " 40px" reads 40, the empty Y reads 0, and the missing Width and Height keep 3 and 4.
    // Last row: values past int's range clamp to its limits.
    const struct {
        const char* posAndSize;
        ofRectangle after;
    } cases[] = {
        {"<X>-20</X><Y>5</Y><Width>300</Width><Height>200</Height>", {-20, 5, 300, 200}},
        {"<X>12.7</X><Width>abc</Width><Height>-40</Height>", {12, 2, 0, -40}},  // Y missing: current, truncated
        {"<X> 40px</X><Y></Y>", {40, 0, 3, 4}},
        {"<X>99999999999</X><Y>-99999999999</Y>", {2147483647.f, -2147483648.f, 3, 4}},
    };
    for (const auto& c : cases) {
        writeSettings(data, settingsBody(c.posAndSize));
        // The rectangle is reset before each load to values with fractions, so every field the
        // file leaves alone shows the truncation.
        t.panel.windowRect = ofRectangle(1.9f, 2.9f, 3.9f, 4.9f);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(t.panel.windowRect, c.after) << c.posAndSize;
    }
}

TEST(SettingsFile, FlagsAreOnOnlyForExactlyTrue) {
    TempDataFolder data;
    TestPanel t;
    const struct {
        const char* flags;
        // IsHidden works against isVisible. A flag that is present but not exactly "true" turns
        // off, so "True", " true ", "yes" and an empty element all count as false.
        bool startOn;  // the panel shown with every flag on, or hidden with every flag off
        bool visible, locked, message, autoGone, fitting;
    } cases[] = {
        {"<IsHidden>True</IsHidden>", true, true, true, true, true, true},
        {"<IsHidden> true </IsHidden>", true, true, true, true, true, true},
        {"<IsHidden>true</IsHidden>", true, false, true, true, true, true},
        {"<IsLockedShortcut/>", true, true, false, true, true, true},
        {"<IsEnableMessage>false</IsEnableMessage><IsMessageAutoGone>yes</IsMessageAutoGone>", true, true, true,
         false, false, true},
        {"<IsFittingWindow>false</IsFittingWindow>", true, true, true, true, true, false},
        {"", true, true, true, true, true, true},  // missing flags keep their state
        {"", false, false, false, false, false, false},
        {"<IsHidden>false</IsHidden>", false, true, false, false, false, false},
        {"<IsHidden>yes</IsHidden><IsEnableMessage>true</IsEnableMessage>", false, true, false, true, false, false},
        {"<IsLockedShortcut>true</IsLockedShortcut><IsMessageAutoGone>true</IsMessageAutoGone>"
         "<IsFittingWindow>true</IsFittingWindow>",
         false, false, true, false, true, true},
    };
    for (const auto& c : cases) {
        writeSettings(data, settingsBody("", c.flags));
        // Rows that start with every flag on show a non-"true" value turning a flag off. Rows that
        // start off show that only an exact "true" turns one on.
        t.panel.isVisible = c.startOn;
        t.panel.isLockedShortcut = c.startOn;
        t.panel.isEnableMessage = c.startOn;
        t.panel.isMessageAutoGone = c.startOn;
        t.panel.isFittingWindow = c.startOn;
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(t.panel.isVisible, c.visible) << c.flags << c.startOn;
        EXPECT_EQ(t.panel.isLockedShortcut, c.locked) << c.flags << c.startOn;
        EXPECT_EQ(t.panel.isEnableMessage, c.message) << c.flags << c.startOn;
        EXPECT_EQ(t.panel.isMessageAutoGone, c.autoGone) << c.flags << c.startOn;
        EXPECT_EQ(t.panel.isFittingWindow, c.fitting) << c.flags << c.startOn;
    }
}

TEST(SettingsFile, FitWindowSwitchedOnAfterSetUpFollowsTheFile) {
    TempDataFolder data;
    TestPanel t;
    t.panel.isFittingWindow = true;  // as the application does once the panel is set up
    // This file has only X and no IsFittingWindow, so the state set after set-up survives the
    // load. A later file saying false turns it off.
    writeSettings(data, settingsBody("<X>1</X>"));
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_TRUE(t.panel.isFittingWindow);
    writeSettings(data, settingsBody("", "<IsFittingWindow>false</IsFittingWindow>"));
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_FALSE(t.panel.isFittingWindow);
}

TEST(SettingsFile, PartsOfTheSettingsMayBeMissing) {
    TempDataFolder data;
    TestPanel t;
    ofParameter<int> count{"Count", 1};
    t.panel.add(count, 1);
    PathEvents events(t.panel);
    t.panel.windowRect = ofRectangle(5, 6, 7, 8);

    // With no settings element the load still succeeds: it fires one loaded event and leaves the
    // placement untouched.
    writeSettings(data, "<Count>2</Count>");  // no settings element: values still load
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(count.get(), 2);
    EXPECT_EQ(t.panel.windowRect, ofRectangle(5, 6, 7, 8));
    EXPECT_EQ(events.loaded.size(), 1u);

    // A settings element without PosAndSize leaves the placement as it was, while its IsHidden
    // still applies.
    writeSettings(data, "<Settings4ofxImGuiParameter><IsHidden>true</IsHidden></Settings4ofxImGuiParameter>");
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(t.panel.windowRect, ofRectangle(5, 6, 7, 8));
    EXPECT_FALSE(t.panel.isVisible);
}

TEST(SettingsFile, AnotherTopLevelElementIsNotTheSettings) {
    TempDataFolder data;
    data.write("Test.xml", "<?xml version=\"1.0\"?>\n<Other><Count>5</Count></Other>\n");
    TestPanel t;
    ofParameter<int> count{"Count", 1};
    t.panel.add(count, 1);
    // The only top-level element is Other, so the load fails and Count keeps 1 rather than Other's
    // 5.
    EXPECT_FALSE(t.panel.load(""));
    EXPECT_EQ(count.get(), 1);

    // The save keeps Other as it was and adds ofxImGuiParameter after it as a second top-level
    // element. The next load then succeeds and restores the saved 1.
    ASSERT_TRUE(t.panel.save(""));
    const std::string text = TempDataFolder::readFile(data.path("Test.xml"));
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<Other>\n\t<Count>5</Count>\n</Other>\n<ofxImGuiParameter>", 0), 0u)
        << text;
    count.set(3);
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(count.get(), 1);
}

TEST(SettingsFile, UnusableFilesLoadNothing) {
    // Each fixture must fail to load while changing nothing, firing no event and logging nothing.
    for (const char* fixture : {"empty.xml", "truncated.xml", "notxml.xml", "badname.xml", "tagstack.xml"}) {
        TempDataFolder data;
        data.copyFixture(fixture, "Test.xml");
        TestPanel t;
        ofParameter<int> x{"X", 1};
        t.panel.add(x, 1);
        t.panel.windowRect = ofRectangle(1, 2, 3, 4);
        PathEvents events(t.panel);
        LogCapture log;
        const PanelState before(t.panel);
        EXPECT_FALSE(t.panel.load("")) << fixture;
        EXPECT_TRUE(PanelState(t.panel) == before) << fixture;
        EXPECT_EQ(x.get(), 1) << fixture;
        EXPECT_TRUE(events.loaded.empty()) << fixture;
        EXPECT_TRUE(log.lines().empty()) << fixture;
    }
    TempDataFolder data;
    TestPanel t;
    // A missing name, the data folder itself and a FIFO must all fail to load.
    EXPECT_FALSE(t.panel.load("missing.xml"));
    EXPECT_FALSE(t.panel.load(data.folder.string()));  // a folder, not a file
    ASSERT_EQ(::mkfifo(data.path("fifo.xml").c_str(), 0600), 0);
    EXPECT_FALSE(t.panel.load("fifo.xml"));  // would block a reader that opened it
}

TEST(SettingsFile, SavingOverAnUnreadableFileKeepsItOnceBesideIt) {
    TempDataFolder data;
    // A hand edit that lost one '>'.
    const std::string edited = "<?xml version=\"1.0\"?>\n<ofxImGuiParameter>\n\t<Count>1</Count\n</ofxImGuiParameter>\n";
    data.write("Test.xml", edited);
    // The file is made 0600 so the kept copy's mode can be compared with it.
    ASSERT_EQ(::chmod(data.path("Test.xml").c_str(), 0600), 0);
    TestPanel t;
    ofParameter<int> count{"Count", 4};
    t.panel.add(count, 1);
    LogCapture log;
    const std::string text = savedText(data, t.panel);
    // The new file starts fresh with the settings element, so nothing from the unparsable text is
    // merged in. The kept copy holds the exact old bytes with the same 0600 mode.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<ofxImGuiParameter>\n\t<Settings4ofxImGuiParameter>", 0), 0u);
    EXPECT_NE(text.find("\t<Count>4</Count>\n</ofxImGuiParameter>\n"), std::string::npos) << text;
    const auto kept = data.path("Test.xml.unreadable");
    EXPECT_EQ(TempDataFolder::readFile(kept), edited);
    EXPECT_EQ(std::filesystem::status(kept).permissions(), std::filesystem::perms(0600));  // as private as it was
    // Exactly one line above notice level is expected: a warning that names the file, followed by
    // a space, and the path of the kept copy.
    std::vector<LoggedLine> warnings;
    for (const auto& l : log.lines()) {
        if (l.level != OF_LOG_NOTICE) warnings.push_back(l);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, OF_LOG_WARNING);
    EXPECT_EQ(warnings[0].module, "ofxImGuiParameter");
    EXPECT_NE(warnings[0].message.find(data.path("Test.xml").string() + " "), std::string::npos) << warnings[0].message;
    EXPECT_NE(warnings[0].message.find(kept.string()), std::string::npos) << warnings[0].message;

    // A good file is not kept; the next unreadable one replaces the kept copy.
    savedText(data, t.panel);
    EXPECT_EQ(TempDataFolder::readFile(kept), edited);
    data.write("Test.xml", "<ofxImGuiParameter>");
    savedText(data, t.panel);
    EXPECT_EQ(TempDataFolder::readFile(kept), "<ofxImGuiParameter>");
    EXPECT_EQ(log.count(OF_LOG_WARNING), 2u);

    // A missing file has nothing to keep.
    std::filesystem::remove(kept);
    std::filesystem::remove(data.path("Test.xml"));
    savedText(data, t.panel);
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_EQ(log.count(OF_LOG_WARNING), 2u);
}

TEST(SettingsFile, ADeeplyNestedFileDoesNotGrowOnSave) {
    TempDataFolder data;
    // A small file whose unknown elements nest 5,000 deep: written with one tab per level
    // it would take 25 MB.
    std::string nested;
    for (int i = 0; i < 5000; ++i) nested += "<N>";
    for (int i = 0; i < 5000; ++i) nested += "</N>";
    writeSettings(data, nested);
    const std::string before = TempDataFolder::readFile(data.path("Test.xml"));
    TestPanel t;
    ofParameter<int> count{"Count", 4};
    t.panel.add(count, 1);
    // The load fails on this nesting, and Count keeps 4.
    EXPECT_FALSE(t.panel.load(""));
    EXPECT_EQ(count.get(), 4);

    // The save runs under a 1 MiB limit that fails writes past it. It must succeed and write under
    // 1024 bytes, so the nested elements are not carried over, and the original is kept as
    // Test.xml.unreadable.
    const std::optional<bool> saved = runUnderFileSizeLimit(1 << 20, PastTheLimit::Fails, [&] { return t.panel.save(""); });
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(*saved) << "the save ran into the 1 MiB limit";
    EXPECT_LT(std::filesystem::file_size(data.path("Test.xml")), 1024u);
    EXPECT_EQ(TempDataFolder::readFile(data.path("Test.xml.unreadable")), before);
}

TEST(SettingsFile, PathRuleLogLinesAndEvents) {
    TempDataFolder data;
    TestPanel t;
    PathEvents events(t.panel);
    LogCapture log;
    const std::string resolved = data.path("Test.xml").string();
    const std::string other = data.path("Other.xml").string();

    // An empty name resolves to Test.xml in the data folder, and a relative name resolves against
    // the data folder. Every notice line and event carries the resolved path.
    ASSERT_TRUE(t.panel.save(""));
    ASSERT_TRUE(t.panel.load(""));
    ASSERT_TRUE(t.panel.save("Other.xml"));
    ASSERT_TRUE(t.panel.load(other));  // an absolute path is used as it is
    EXPECT_EQ(noticeLines(log), (std::vector<std::string>{"Save Test to " + resolved, "Load Test from " + resolved,
                                                          "Save Test to " + other, "Load Test from " + other}));
    EXPECT_EQ(events.saved, (std::vector<std::string>{resolved, other}));
    EXPECT_EQ(events.loaded, (std::vector<std::string>{resolved, other}));
}

TEST(SettingsFile, SaveToAMissingFolderFailsAfterItsLogLine) {
    TempDataFolder data;
    TestPanel t;
    PathEvents events(t.panel);
    LogCapture log;
    // The notice is logged before the save fails. No saved event fires and nothing is created, not
    // even a temporary.
    EXPECT_FALSE(t.panel.save("no/such/Test.xml"));
    EXPECT_EQ(noticeLines(log), std::vector<std::string>{"Save Test to " + data.path("no/such/Test.xml").string()});
    EXPECT_TRUE(events.saved.empty());
    EXPECT_TRUE(std::filesystem::is_empty(data.folder));

    // Before its first set-up a panel has no settings file: the path is the data folder itself.
    t.panel.settingsFile.clear();
    EXPECT_FALSE(t.panel.save(""));
    EXPECT_FALSE(t.panel.load(""));
    EXPECT_TRUE(std::filesystem::is_empty(data.folder));
}

TEST(SettingsFile, AFailedSaveLeavesTheGoodFileAsItWas) {
    TempDataFolder data;
    TestPanel t;
    AllKinds p;
    p.setGoldenValues();
    p.addTo(t.panel);
    const std::string good = savedText(data, t.panel);

    // The 4096-character label pushes the document past the 1024-byte limit. The save must report
    // failure, leave the good file as it was and leave no temporary, so one entry remains.
    p.label.set(std::string(4096, 'x'));
    EXPECT_TRUE(saveFailsUnderFileSizeLimit(1024, [&] { return t.panel.save(""); }))
        << "the failed save was reported as a success";
    EXPECT_EQ(TempDataFolder::readFile(data.path("Test.xml")), good);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.folder), std::filesystem::directory_iterator()), 1);
}

TEST(SettingsFile, TwoPanelsOfOneNameShareTheFile) {
    TempDataFolder data;
    TestPanel a, b;
    a.panel.windowRect = ofRectangle(1, 1, 100, 100);
    b.panel.windowRect = ofRectangle(2, 2, 200, 200);
    b.panel.isLockedShortcut = true;
    // Both panels resolve to the same file, and b saves last, so a loads b's placement and lock
    // flag.
    ASSERT_TRUE(a.panel.save(""));
    ASSERT_TRUE(b.panel.save(""));
    a.panel.windowRect = ofRectangle();
    ASSERT_TRUE(a.panel.load(""));
    EXPECT_EQ(a.panel.windowRect, ofRectangle(2, 2, 200, 200));
    EXPECT_TRUE(a.panel.isLockedShortcut);
}

TEST(SettingsFile, AFailedSaveLogsAWarningWithTheFileAndTheReason) {
    TempDataFolder data;
    std::filesystem::create_directory(data.path("folder.xml"));
    ASSERT_EQ(::mkfifo(data.path("fifo.xml").c_str(), 0600), 0);
    TestPanel t;
    ofParameter<std::string> label{"Label", std::string(4096, 'x')};
    t.panel.add(label, 0);
    const struct {
        const char* path;
        std::string reason;
        bool underASizeLimit;
    } cases[] = {
        {"no/such/Test.xml", std::strerror(ENOENT), false},
        {"folder.xml", "not a regular file", false},
        {"fifo.xml", "not a regular file", false},
        {"Test.xml", std::strerror(EFBIG), true},  // the disk is full, as far as the save can tell
    };
    for (const auto& c : cases) {
        const std::string resolved = data.path(c.path).string();
        const auto warningOfTheSave = [&] {
            LogCapture log;
            if (t.panel.save(c.path)) return std::string("saved");
            std::string warnings;
            for (const auto& l : log.lines()) {
                if (l.level == OF_LOG_WARNING && l.module == "ofxImGuiParameter") warnings += l.message + "\n";
            }
            return warnings;
        };
        std::string warnings;
        // Under the size limit the save runs in a separate process, and its warnings travel back
        // through a pipe. The parent closes its write end, so the read loop ends once the child's
        // end closes.
        if (c.underASizeLimit) {
            int channel[2];
            ASSERT_EQ(::pipe(channel), 0);
            runUnderFileSizeLimit(1024, PastTheLimit::Fails, [&] {
                const std::string text = warningOfTheSave();
                return ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            });
            ::close(channel[1]);
            char buffer[4096];
            for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) warnings.append(buffer, static_cast<std::size_t>(n));
            ::close(channel[0]);
        } else {
            warnings = warningOfTheSave();
        }
        // Each failure must log exactly one warning, naming the resolved path and the case's
        // reason.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << c.path << ": " << warnings;
        EXPECT_NE(warnings.find(resolved), std::string::npos) << c.path << ": " << warnings;
        EXPECT_NE(warnings.find(c.reason), std::string::npos) << c.path << ": " << warnings;
    }
}

TEST(SettingsFile, TheKeptCopyIsAsPrivateAsTheFileItCopies) {
    TempDataFolder data;
    const auto kept = data.path("Test.xml.unreadable");
    // An earlier kept copy exists at 0644, while the new unparsable Test.xml is 0600. The save
    // must replace that copy and give it 0600, tighter than the mode it had. As root, the copy
    // must also take the owner of the file it copies.
    data.write("Test.xml.unreadable", "an earlier copy");
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    data.write("Test.xml", "<ofxImGuiParameter><private>");
    ASSERT_EQ(::chmod(data.path("Test.xml").c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(data.path("Test.xml").c_str(), 65534, 65534), 0);
    }
    TestPanel t;
    ASSERT_TRUE(t.panel.save(""));
    EXPECT_EQ(TempDataFolder::readFile(kept), "<ofxImGuiParameter><private>");
    struct stat st {};
    ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}
