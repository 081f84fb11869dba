// The panel window: set-up and removal, the window's placement and flags, its menu bar, the
// shared frame without a binding, and the keyboard shortcuts through the kit's key event.
#include <algorithm>
#include <memory>

#include "HeadlessPanelTest.h"
#include "ParameterWidgets.h"
#include "ofParameter.h"

namespace {

// The letter codes as the window delivers them. pressKey sends each one both as the key and as its
// code.
constexpr int KEY_H = 72, KEY_L = 76, KEY_S = 83;

// Each registered panel adds one listener to the kit's keyPressed event. Tests compare this count
// with a count taken before their panels exist.
std::size_t keyListeners() { return ofEvents().keyPressed.size(); }

// A root node that the test can watch being freed.
std::weak_ptr<ofAbstractParameter> addWatchedNode(ofxImGuiParameter& panel) {
    // The panel owns the node once it is in roots. The returned weak_ptr expires only when the
    // panel frees the node together with its parameter.
    auto* node = new ofxImGuiParameter::ParameterNode;
    node->parameter = std::make_shared<ofParameter<float>>();
    panel.roots.push_back(node);
    return node->parameter;
}

}  // namespace

class PanelWindowTest : public HeadlessPanelTest {};

TEST_F(PanelWindowTest, SetupTwiceRenamesButRegistersOnce) {
    const std::size_t listenersBefore = keyListeners();
    ofxImGuiParameter panel;
    // Set to true first, so that the check below shows setup turning the software cursor off.
    ImGui::GetIO().MouseDrawCursor = true;
    EXPECT_TRUE(panel.setup("First", ofRectangle(10, 20, 300, 200), 3));
    EXPECT_FALSE(ImGui::GetIO().MouseDrawCursor);
    EXPECT_TRUE(panel.isRegistered);
    // The settings file is named after the first setup's name. The check after the second setup
    // shows that it stays.
    EXPECT_EQ(panel.settingsFile, "First.xml");
    EXPECT_EQ(panel.defaultIntWidget, &drawIntDrag);
    EXPECT_EQ(panel.defaultFloatWidget, &drawFloatDrag);
    drawPanels();
    EXPECT_TRUE(shown("First"));

    // Style 1 in a second setup does not change the widgets. They stay the drag widgets chosen by
    // the first setup's style 3.
    EXPECT_TRUE(panel.setup("Second", ofRectangle(50, 60, 200, 100), 1));
    EXPECT_EQ(panel.name, "Second");
    EXPECT_EQ(panel.settingsFile, "First.xml");
    EXPECT_EQ(panel.windowRect, ofRectangle(50, 60, 200, 100));
    EXPECT_EQ(panel.defaultIntWidget, &drawIntDrag);
    EXPECT_EQ(panel.defaultFloatWidget, &drawFloatDrag);
    EXPECT_EQ(std::count(ofxImGuiParameter::instances.begin(), ofxImGuiParameter::instances.end(), &panel), 1);
    // Registered once: the second setup adds no second key listener.
    EXPECT_EQ(keyListeners(), listenersBefore + 1);

    drawPanels();  // a new ImGui window, placed by the new rectangle
    EXPECT_FALSE(shown("First"));
    ASSERT_TRUE(shown("Second"));
    EXPECT_EQ(placement("Second"), ofRectangle(50, 60, 200, 100));

    panel.postMessage("Info", "Load Success");
    EXPECT_EQ(panel.messageTitle, "Second::Info");
}

TEST_F(PanelWindowTest, DefaultWidgetsFollowTheFirstSetupsStyle) {
    struct Case {
        int style;
        ofxImGuiParameter::DrawFunc intWidget, floatWidget;
    } cases[] = {{1, drawIntInput, drawFloatInput},
                 {2, drawIntSlider, drawFloatSlider},
                 {3, drawIntDrag, drawFloatDrag},
                 {0, drawIntSlider, drawFloatSlider},
                 {-4, drawIntSlider, drawFloatSlider}};
    // Each case's panel is destroyed at the end of its iteration, so every setup here is a first
    // setup. Styles 0 and -4 get the same slider widgets as style 2.
    for (const Case& c : cases) {
        ofxImGuiParameter panel;
        panel.setup("Test", ofxImGuiParameter::defaultRect, c.style);
        EXPECT_EQ(panel.defaultIntWidget, c.intWidget) << c.style;
        EXPECT_EQ(panel.defaultFloatWidget, c.floatWidget) << c.style;
    }
}

TEST_F(PanelWindowTest, DestroyingAPanelMovesTheLastIntoItsPlace) {
    const std::size_t listenersBefore = keyListeners();
    DrawRecorder recorder;
    // The panels are held in unique_ptrs so that the test can destroy them in the order it
    // chooses.
    std::unique_ptr<ofxImGuiParameter> panels[4];
    for (int i = 0; i < 4; ++i) {
        panels[i] = std::make_unique<ofxImGuiParameter>();
        panels[i]->setup(std::string(1, static_cast<char>('A' + i)), ofxImGuiParameter::defaultRect, 2);
        ofAddListener(panels[i]->drawBeginE, &recorder, &DrawRecorder::onDraw);
    }
    auto& [a, b, c, d] = panels;
    EXPECT_EQ(keyListeners(), listenersBefore + 4);
    std::weak_ptr<ofAbstractParameter> bNode = addWatchedNode(*b);
    std::weak_ptr<ofAbstractParameter> bNode2 = addWatchedNode(*b);

    // B was at index 1. Removing it moves the last entry, D, into that slot, which gives A, D, C
    // rather than A, C, D. Both of B's nodes are freed with it.
    b.reset();
    EXPECT_TRUE(bNode.expired());
    EXPECT_TRUE(bNode2.expired());
    EXPECT_EQ(ofxImGuiParameter::instances, (std::vector<ofxImGuiParameter*>{a.get(), d.get(), c.get()}));
    EXPECT_EQ(keyListeners(), listenersBefore + 3);
    // Panels are drawn in registry order, so the draw events fire in that order.
    drawPanels();
    EXPECT_EQ(recorder.panels, (std::vector<std::string>{"A", "D", "C"}));

    // Destroying the last entry, and a panel never set up, leave the others in their order.
    c.reset();
    { ofxImGuiParameter never; }
    // The panel that was never set up was never in the registry, so destroying it removes no
    // entry.
    EXPECT_EQ(ofxImGuiParameter::instances, (std::vector<ofxImGuiParameter*>{a.get(), d.get()}));
    a.reset();
    d.reset();
    EXPECT_TRUE(ofxImGuiParameter::instances.empty());
    // Every panel is destroyed, so every key listener the panels added is gone.
    EXPECT_EQ(keyListeners(), listenersBefore);
}

TEST_F(PanelWindowTest, UnregisterTakesThePanelOutAndClearsItsTree) {
    ofxImGuiParameter panel;
    panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
    std::weak_ptr<ofAbstractParameter> node = addWatchedNode(panel);
    // Unregistering without destroying the panel also frees its tree, so the watched node expires.
    panel.unregister();
    EXPECT_FALSE(panel.isRegistered);
    EXPECT_TRUE(panel.roots.empty());
    EXPECT_TRUE(node.expired());
    EXPECT_TRUE(ofxImGuiParameter::instances.empty());
    // The second call must leave the registry and its listeners alone.
    panel.unregister();  // a second time does nothing
}

TEST_F(PanelWindowTest, WithoutFitWindowTheRectangleIsAppliedOnAppearingAndCopiedBack) {
    ofxImGuiParameter panel;
    panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
    drawPanels();
    ImGuiWindow* w = findWindow("Test");
    ASSERT_NE(w, nullptr);
    // On its first frame the window takes defaultRect.
    EXPECT_EQ(placement("Test"), ofRectangle(10, 10, 320, 640));
    EXPECT_EQ(w->Flags & (ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoTitleBar |
                          ImGuiWindowFlags_NoResize),
              3072);
    // The panel's window, the only one drawn, reports focus.
    EXPECT_TRUE(panel.isFocused);

    // A rectangle set while the window is shown does not move it; the window's own is copied back.
    panel.windowRect.set(100, 100, 50, 50);
    // While the window stays shown, its own rectangle wins over a rectangle set between frames and
    // overwrites windowRect.
    drawPanels();
    EXPECT_EQ(placement("Test"), ofRectangle(10, 10, 320, 640));
    EXPECT_EQ(panel.windowRect, ofRectangle(10, 10, 320, 640));

    // Shown again after being hidden, it takes the rectangle once more.
    panel.isVisible = false;
    // Hidden for one frame, so that the next shown frame counts as appearing again.
    drawPanels();
    EXPECT_FALSE(shown("Test"));
    panel.windowRect.set(100, 90, 200, 150);
    panel.isVisible = true;
    drawPanels();
    // When the window appears again it takes the rectangle set while it was hidden.
    EXPECT_EQ(placement("Test"), ofRectangle(100, 90, 200, 150));
}

TEST_F(PanelWindowTest, FitWindowFillsTheAppWindowFromTheSecondFrame) {
    ofxImGuiParameter panel;
    panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
    panel.isFittingWindow = true;  // as the application does, before the first frame

    drawPanels();
    ImGuiWindow* w = findWindow("Test");
    ASSERT_NE(w, nullptr);
    // The first frame still places the window by defaultRect, although windowRect already holds
    // the application window's rectangle. The window takes that rectangle only in the next frame.
    EXPECT_EQ(placement("Test"), ofRectangle(10, 10, 320, 640));
    EXPECT_EQ(w->Flags & 3075, 3075);
    EXPECT_EQ(panel.windowRect, ofRectangle(0, 0, 640, 480));

    drawPanels();
    EXPECT_EQ(placement("Test"), ofRectangle(0, 0, 640, 480));

    // It follows the application window one frame late.
    ofGetWindowState().width = 800;
    ofGetWindowState().height = 600;
    drawPanels();
    EXPECT_EQ(placement("Test"), ofRectangle(0, 0, 640, 480));
    drawPanels();
    EXPECT_EQ(placement("Test"), ofRectangle(0, 0, 800, 600));
    EXPECT_EQ(panel.windowRect, ofRectangle(0, 0, 800, 600));
}

TEST_F(PanelWindowTest, HiddenPanelIsNotDrawnAndKeepsItsLastState) {
    ofxImGuiParameter panel;
    panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
    DrawRecorder recorder;
    ofAddListener(panel.drawBeginE, &recorder, &DrawRecorder::onDraw);
    drawPanels();
    EXPECT_EQ(recorder.panels.size(), 1u);
    const ofRectangle last = panel.windowRect;
    panel.isVisible = false;
    // A hidden panel fires no draw event, and windowRect is left as it was. isFocused keeps the
    // value it had in the last shown frame.
    drawPanels();
    EXPECT_FALSE(shown("Test"));
    EXPECT_EQ(recorder.panels.size(), 1u);
    EXPECT_EQ(panel.windowRect, last);
    EXPECT_TRUE(panel.isFocused);
}

TEST_F(PanelWindowTest, DrawEventsFrameTheTree) {
    struct Writer {
        std::vector<const void*> senders;
        void above(const void* sender) {
            senders.push_back(sender);
            // Drawn into the panel's window, because the event fires while the panel draws.
            ImGui::TextUnformatted("above the tree");
        }
        void below(const void* sender) {
            senders.push_back(sender);
            ImGui::TextUnformatted("below the tree");
        }
    } writer;
    ofxImGuiParameter panel;
    panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
    ofAddListener(panel.drawBeginE, &writer, &Writer::above);
    ofAddListener(panel.drawEndE, &writer, &Writer::below);
    drawPanels();
    // Both events pass the panel itself as their sender.
    EXPECT_EQ(writer.senders, (std::vector<const void*>{&panel, &panel}));
    const std::string drawn = drawnText("Test");
    // Drawn text has no blanks. It starts with the title and the menu bar's menu names, so the
    // listeners' texts are expected after the menu bar.
    EXPECT_EQ(drawn.find("TestFileOptionHelp"), 0u) << drawn;
    const auto help = drawn.find("Help");
    const auto above = drawn.find("abovethetree");
    const auto below = drawn.find("belowthetree");
    ASSERT_NE(help, std::string::npos);
    EXPECT_LT(help, above);
    EXPECT_LT(above, below);
}

TEST_F(PanelWindowTest, DrawAllWithoutTheSharedGuiDrawsNothing) {
    // This fixture never sets up the shared binding, so sharedGui is null.
    ASSERT_EQ(ofxImGuiParameter::sharedGui, nullptr);
    ofxImGuiParameter panel;
    panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
    DrawRecorder recorder;
    ofAddListener(ofxImGuiParameter::guiDrawE, &recorder, &DrawRecorder::onGuiDraw);
    ofAddListener(panel.drawBeginE, &recorder, &DrawRecorder::onDraw);
    // drawAll is called inside a hand-driven frame. With no shared GUI it fires no event and
    // creates no window.
    frame([] { ofxImGuiParameter::drawAll(); });
    // The listener is removed from the static event because the recorder is local to this test and
    // the event outlives it.
    ofRemoveListener(ofxImGuiParameter::guiDrawE, &recorder, &DrawRecorder::onGuiDraw);
    EXPECT_EQ(recorder.guiFrames, 0);
    EXPECT_TRUE(recorder.panels.empty());
    EXPECT_EQ(findWindow("Test"), nullptr);
}

// [SECTION] Menu bar, through mouse clicks

TEST_F(PanelWindowTest, MenuEntriesActOnThePanel) {
    ofxImGuiParameter panel;
    panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
    drawPanels();

    // Shortcut texts in the disabled colour (half grey), entries in the text colour.
    ImGuiWindow* file = openMenu("Test", "File");
    ASSERT_NE(file, nullptr);
    const std::vector<DrawnGlyph> fileGlyphs = drawnGlyphs(file->Name);
    // The File menu's popup draws two entries, each followed by its shortcut text.
    EXPECT_EQ(drawnText(file->Name), "SaveCtrl+SLoadCtrl+L");
    const DrawnGlyph* entries[] = {findDrawn(fileGlyphs, "Save"), findDrawn(fileGlyphs, "Load")};
    const DrawnGlyph* shortcuts[] = {findDrawn(fileGlyphs, "Ctrl+", 0), findDrawn(fileGlyphs, "Ctrl+", 1)};
    for (const DrawnGlyph* g : entries) EXPECT_TRUE(g && g->col == IM_COL32(255, 255, 255, 255));
    for (const DrawnGlyph* g : shortcuts) EXPECT_TRUE(g && g->col == IM_COL32(128, 128, 128, 255));
    ImGui::GetIO().MousePos = ImVec2(630, 470);  // click outside: the menu closes
    click();

    // Save writes Test.xml into the test's own data folder and posts its result.
    ASSERT_TRUE(chooseMenuEntry("Test", "File", "Save"));
    EXPECT_TRUE(std::filesystem::exists(dataDir + "/Test.xml"));
    EXPECT_EQ(panel.messageText, "Save Success");

    // Load reads back the file that Save just wrote, so it succeeds.
    ASSERT_TRUE(chooseMenuEntry("Test", "File", "Load"));
    EXPECT_EQ(panel.messageText, "Load Success");

    // Each Option entry flips its flag. The entries chosen here start in the states these checks
    // imply, for example Message Auto Gone starting on.
    ASSERT_TRUE(chooseMenuEntry("Test", "Option", "Lock Shortcut"));
    EXPECT_TRUE(panel.isLockedShortcut);
    ASSERT_TRUE(chooseMenuEntry("Test", "Option", "Message Auto Gone"));
    EXPECT_FALSE(panel.isMessageAutoGone);
    ASSERT_TRUE(chooseMenuEntry("Test", "Option", "Enable Message"));
    EXPECT_FALSE(panel.isEnableMessage);

    // "Message Auto Gone" is listed only while messages are enabled.
    ImGuiWindow* menu = openMenu("Test", "Option");
    ASSERT_NE(menu, nullptr);
    // Message Auto Gone is missing from this list because Enable Message was just turned off.
    EXPECT_EQ(drawnText(menu->Name), "HiddenCrtl+HFitWindowLockShortcutEnableMessage");
    ImGui::GetIO().MousePos = ImVec2(630, 470);  // click outside: the menu closes
    click();

    ASSERT_TRUE(chooseMenuEntry("Test", "Option", "Fit Window"));
    EXPECT_TRUE(panel.isFittingWindow);
    drawPanels();
    drawPanels();  // the second frame after switching it on fills the application window
    EXPECT_EQ(placement("Test"), ofRectangle(0, 0, 640, 480));

    // Choosing Hidden hides the panel, and the next frame draws no window for it.
    ASSERT_TRUE(chooseMenuEntry("Test", "Option", "Hidden"));
    EXPECT_FALSE(panel.isVisible);
    drawPanels();
    EXPECT_FALSE(shown("Test"));
}

TEST_F(PanelWindowTest, HelpMenuShowsTheDisabledHelpText) {
    ofxImGuiParameter panel;
    panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
    drawPanels();
    ImGuiWindow* menu = openMenu("Test", "Help");
    ASSERT_NE(menu, nullptr);
    // The Help menu draws only its help text.
    EXPECT_EQ(drawnText(menu->Name), "Vesperkin");
    // Disabled: the text colour at the disabled alpha, 0.6 x 255.
    for (const DrawnGlyph& g : drawnGlyphs(menu->Name)) EXPECT_EQ(g.col, IM_COL32(255, 255, 255, 153)) << g.c;
}

// [SECTION] Keyboard shortcuts

namespace {

// The modifier sets held around a key press. Control uses the left key, and ControlAltShift mixes
// right and left keys.
enum class Mods { None, Control, ControlAltShift, AltShift };

// One row of the shortcut table. key is overwritten for each key code, and acts tells whether the
// shortcut must take effect.
struct ShortcutCase {
    const char* what;
    bool locked, hidden, unfocused;
    Mods mods;
    int key;
    bool acts;
};

// Each HeldKeys lives in its case's block, so the modifiers are pressed before the key and
// released when the block ends, right after the key's press and release.
void holdAndPress(Mods mods, int key) {
    switch (mods) {
        case Mods::None:
            pressKey(key);
            break;
        case Mods::Control: {
            HeldKeys held{OF_KEY_LEFT_CONTROL};
            pressKey(key);
            break;
        }
        case Mods::ControlAltShift: {
            HeldKeys held{OF_KEY_RIGHT_CONTROL, OF_KEY_LEFT_ALT, OF_KEY_RIGHT_SHIFT};
            pressKey(key);
            break;
        }
        case Mods::AltShift: {
            HeldKeys held{OF_KEY_LEFT_ALT, OF_KEY_LEFT_SHIFT};
            pressKey(key);
            break;
        }
    }
}

}  // namespace

TEST_F(PanelWindowTest, ShortcutTable) {
    const ShortcutCase cases[] = {
        {"plain Ctrl", false, false, false, Mods::Control, 0, true},
        {"no modifier", false, false, false, Mods::None, 0, false},
        {"Alt+Shift without Ctrl", true, false, false, Mods::AltShift, 0, false},
        {"locked, Ctrl", true, false, false, Mods::Control, 0, false},
        {"locked, Ctrl+Alt+Shift", true, false, false, Mods::ControlAltShift, 0, true},
        {"unfocused, Ctrl", false, false, true, Mods::Control, 0, false},
        {"unfocused, Ctrl+Alt+Shift", false, false, true, Mods::ControlAltShift, 0, true},
        {"hidden, Ctrl", false, true, false, Mods::Control, 0, false},
        {"hidden, Ctrl+Alt+Shift", false, true, false, Mods::ControlAltShift, 0, true},
    };
    // Every case runs with each of the six codes. The uppercase and lowercase codes of a letter
    // count as the same letter, as letterH, letterS and letterL show.
    for (int key : {KEY_H, KEY_L, KEY_S, 104, 108, 115}) {
        // The case is taken by copy so that its key can be set for this run.
        for (ShortcutCase c : cases) {
            c.key = key;
            SCOPED_TRACE(std::string(c.what) + ", key " + std::to_string(key));
            {
                // The panels live in this block, so they are destroyed and unregistered before the
                // next case and before the key check below.
                ofxImGuiParameter panel;
                ofxImGuiParameter other;  // drawn after the panel, it takes the focus
                panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
                if (c.unfocused) other.setup("Other", ofRectangle(400, 10, 100, 100), 2);
                drawPanels();
                drawPanels();  // the focus taken by a window appearing shows in the next frame
                ASSERT_EQ(panel.isFocused, !c.unfocused);
                panel.isLockedShortcut = c.locked;
                panel.isVisible = !c.hidden;
                // The file is removed so that the save check starts without it.
                std::filesystem::remove(dataDir + "/Test.xml");

                holdAndPress(c.mods, c.key);
                const bool letterH = c.key == KEY_H || c.key == 104;
                const bool letterS = c.key == KEY_S || c.key == 115;
                const bool letterL = c.key == KEY_L || c.key == 108;
                // H toggles visibility only when the shortcut acts. Any other key leaves
                // visibility as the case set it.
                EXPECT_EQ(panel.isVisible, letterH && c.acts ? c.hidden : !c.hidden);
                EXPECT_EQ(std::filesystem::exists(dataDir + "/Test.xml"), letterS && c.acts);
                // S saves successfully. L fails to load because the file was removed above. H
                // posts no message, and a shortcut that does not act posts nothing.
                EXPECT_EQ(panel.messageText, !c.acts ? "" : letterS ? "Save Success" : letterL ? "Load Failed" : "");
            }
            ASSERT_FALSE(ofGetKeyPressed());  // every held key was released
        }
    }
}

TEST_F(PanelWindowTest, ControlAltShiftActsOnEveryPanel) {
    ofxImGuiParameter shownPanel, hiddenPanel, lockedPanel;
    shownPanel.setup("Shown", ofRectangle(0, 0, 100, 100), 2);
    hiddenPanel.setup("Hidden", ofRectangle(100, 0, 100, 100), 2);
    lockedPanel.setup("Locked", ofRectangle(200, 0, 100, 100), 2);
    hiddenPanel.isVisible = false;
    lockedPanel.isLockedShortcut = true;
    drawPanels();

    holdAndPress(Mods::ControlAltShift, KEY_H);  // toggles: shown ones hide, hidden ones show
    EXPECT_FALSE(shownPanel.isVisible);
    EXPECT_TRUE(hiddenPanel.isVisible);
    // The locked panel is toggled too: Control+Alt+Shift ignores the lock.
    EXPECT_FALSE(lockedPanel.isVisible);

    // All three panels save, each to a file named after its panel.
    holdAndPress(Mods::ControlAltShift, KEY_S);
    for (const char* file : {"Shown.xml", "Hidden.xml", "Locked.xml"}) {
        EXPECT_TRUE(std::filesystem::exists(dataDir + "/" + file)) << file;
    }
    // Hidden panels show the result popup although their windows are not drawn.
    drawPanels();
    // Shown and Locked were hidden by the toggle above, yet their popups are drawn while their
    // panels' windows are not.
    EXPECT_TRUE(shown("Shown::Info"));
    EXPECT_TRUE(shown("Locked::Info"));
    EXPECT_FALSE(shown("Shown"));
    EXPECT_FALSE(shown("Locked"));
}

TEST_F(PanelWindowTest, OtherKeysAndKeysBeforeTheFirstFrameDoNothing) {
    ofxImGuiParameter panel;
    panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
    holdAndPress(Mods::Control, KEY_H);  // not drawn yet: not focused
    EXPECT_TRUE(panel.isVisible);
    drawPanels();
    // Control with other keys changes nothing, including key codes outside the letters.
    for (int key : {65, 71, 73, 84, 290, -1}) holdAndPress(Mods::Control, key);
    EXPECT_TRUE(panel.isVisible);
    // No message is posted, so no shortcut ran.
    EXPECT_EQ(panel.messageFrames, 0u);
    EXPECT_FALSE(std::filesystem::exists(dataDir + "/Test.xml"));
}
