// The message popup: its countdown, size and place, literal text, confirm mode, and the load
// and save actions that post to it.
#include <fstream>

#include "HeadlessPanelTest.h"
#include "MessagePopupLayout.h"

TEST(MessagePopupLayout, FrameCountIsHalfASecondTruncated) {
    struct Case {
        float frameRate;
        uint64_t frames;
    } cases[] = {{60.0f, 30}, {59.9f, 29}, {30.0f, 15}, {2.0f, 1}, {1.5f, 0}, {0.0f, 0}, {-60.0f, 0}};
    for (const Case& c : cases) EXPECT_EQ(MessagePopupLayout::frameCount(c.frameRate), c.frames) << c.frameRate;
}

TEST(MessagePopupLayout, SizeAndPlaceFollowTheMeasuredTexts) {
    struct Case {
        const char* what;
        ImVec2 title, text, button;
        bool withButton;
        int appWidth, appHeight;
        MessagePopupLayout expected;  // width, height, textX, buttonX, x, y
    } cases[] = {
        {"narrow texts: 160 wide", {56.f, 13.f}, {84.f, 13.f}, {0, 0}, false, 640, 480, {160, 71, 38, 0, 240, 204}},
        {"text of 149.9 still 160", {56.f, 13.f}, {149.9f, 13.f}, {0, 0}, false, 640, 480, {160, 71, 5, 0, 240, 204}},
        {"wide text: its width + 10", {56.f, 13.f}, {300.7f, 13.f}, {0, 0}, false, 640, 480, {310, 71, 5, 0, 165, 204}},
        {"wide title: its width + 10", {400.2f, 13.f}, {300.7f, 13.f}, {0, 0}, false, 640, 480, {410, 71, 55, 0, 115, 204}},
        {"two text lines", {56.f, 13.f}, {84.f, 26.f}, {0, 0}, false, 640, 480, {160, 84, 38, 0, 240, 198}},
        {"confirm button", {56.f, 13.f}, {84.f, 13.f}, {49.f, 13.f}, true, 640, 480, {160, 84, 38, 55, 240, 198}},
        {"larger than the window", {56.f, 13.f}, {84.f, 13.f}, {0, 0}, false, 101, 50, {160, 71, 38, 0, -29, -10}},
    };
    for (const Case& c : cases) {
        const MessagePopupLayout l =
            MessagePopupLayout::compute(c.title, c.text, c.button, c.withButton, c.appWidth, c.appHeight);
        EXPECT_EQ(l.width, c.expected.width) << c.what;
        EXPECT_EQ(l.height, c.expected.height) << c.what;
        EXPECT_EQ(l.textX, c.expected.textX) << c.what;
        EXPECT_EQ(l.buttonX, c.expected.buttonX) << c.what;
        EXPECT_EQ(l.x, c.expected.x) << c.what;
        EXPECT_EQ(l.y, c.expected.y) << c.what;
    }
}

class MessagePopupTest : public HeadlessPanelTest {
protected:
    void SetUp() override {
        HeadlessPanelTest::SetUp();
        panel.setup("Test", ofxImGuiParameter::defaultRect, 2);
        drawPanels();  // the panel is up before any popup, which then appears on top of it
    }

    // Where the popup stands on screen and where its text and button label start inside it, as
    // drawn: offsets of the first glyph's cell from the popup's top-left corner.
    struct Drawn {
        ofRectangle rect;
        ImVec2 text{-1, -1};
        ImVec2 button{-1, -1};
    };
    Drawn drawnPopup(const std::string& firstWord) {
        Drawn d;
        ImGuiWindow* w = findWindow(panel.messageTitle);
        if (w == nullptr) return d;
        d.rect = placement(panel.messageTitle);
        const std::vector<DrawnGlyph> drawn = drawnGlyphs(panel.messageTitle);
        auto cell = [&](const std::string& word, int n) {
            const DrawnGlyph* g = findDrawn(drawn, word, n);
            if (g == nullptr) return ImVec2(-1, -1);
            const ImFontGlyph* f = ImGui::GetFont()->FindGlyph(static_cast<ImWchar>(word[0]));
            return ImVec2(g->pos.x - f->X0 - w->Pos.x, g->pos.y - f->Y0 - w->Pos.y);
        };
        // The title is drawn first: the message's first word is the run after the title's own.
        const int titleRuns = glyphs(panel.messageTitle).find(firstWord) != std::string::npos ? 1 : 0;
        d.text = cell(firstWord, titleRuns);
        d.button = cell("Confirm", 0);
        return d;
    }

    ofxImGuiParameter panel;
};

TEST_F(MessagePopupTest, AtSixtyFramesPerSecondIsDrawnInThirtyFrames) {
    panel.postMessage("Info", "Load Success");
    EXPECT_EQ(panel.messageTitle, "Test::Info");
    EXPECT_EQ(panel.messageFrames, 30u);
    for (int i = 1; i <= 30; ++i) {
        drawPanels();
        EXPECT_TRUE(shown("Test::Info")) << "frame " << i;
        EXPECT_EQ(drawnText("Test::Info"), "Test::InfoLoadSuccess") << "frame " << i;
        EXPECT_EQ(panel.messageFrames, static_cast<uint64_t>(30 - i));
    }
    drawPanels();
    EXPECT_FALSE(shown("Test::Info"));
}

TEST_F(MessagePopupTest, BelowTwoFramesPerSecondNothingIsShown) {
    ofGetWindowState().frameRate = 1.5f;
    panel.postMessage("Info", "Load Success");
    EXPECT_EQ(panel.messageTitle, "Test::Info");
    EXPECT_EQ(panel.messageFrames, 0u);
    drawPanels();
    EXPECT_EQ(findWindow("Test::Info"), nullptr);
}

// The popup's title bar is 13 + 2 x 3 high and its content starts 8 pixels in. Widths are the
// default font's, as the library measures them (7 per character, a long text rounded up by 1).
TEST_F(MessagePopupTest, IsPlacedAndSizedByItsTextsAndFollowsTheAppWindow) {
    constexpr float kTextY = 19 + 8 + 3 + 4;  // below the 3 by 3 spacer and the item spacing
    struct Case {
        const char* title;
        std::string text;
        const char* firstWord;
        float titleWidth, textWidth;
        int appWidth, appHeight;
        ofRectangle rect;  // x, y, width, height
        float textX, textY;  // where firstWord's cell starts inside the popup
    } cases[] = {
        // Narrow texts: 160 wide, the text (160 - 84) / 2 in; 13 + 3 + 5 + 50 high.
        {"Info", "Load Success", "Load", 70, 84, 640, 480, {240, 204, 160, 71}, 38, kTextY},
        // A wide text: its width + 10.
        {"Info", std::string(60, 'W'), "WWW", 70, 421, 640, 480, {104, 204, 431, 71}, 5, kTextY},
        // A title wider than the text: its width + 10.
        {"A title much wider than its text, wider than 150 pixels", "short", "short", 428, 35, 640, 480,
         {101, 204, 438, 71}, 201, kTextY},
        // Two lines, 26 high, the text as wide as its longer line; larger than the window:
        // centred, over both edges.
        {"A title much wider than its text, wider than 150 pixels", "short\nline two", "short", 428, 56, 200, 40,
         {-119, -22, 438, 84}, 191, kTextY},
    };
    for (const Case& c : cases) {
        ofGetWindowState().width = c.appWidth;
        ofGetWindowState().height = c.appHeight;
        panel.postMessage(c.title, c.text);
        drawPanels();
        SCOPED_TRACE(panel.messageTitle);
        ASSERT_EQ(ImGui::CalcTextSize(panel.messageTitle.c_str()).x, c.titleWidth);
        ASSERT_EQ(ImGui::CalcTextSize(c.text.c_str()).x, c.textWidth);
        ImGuiWindow* w = findWindow(panel.messageTitle);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->Active);
        EXPECT_EQ(w->Flags & 62, 62);
        EXPECT_FALSE(w->Flags & ImGuiWindowFlags_NoTitleBar);
        const Drawn d = drawnPopup(c.firstWord);
        EXPECT_EQ(d.rect, c.rect);
        EXPECT_EQ(d.text.x, c.textX);
        EXPECT_EQ(d.text.y, c.textY);
    }

    // Placed anew in every frame: it follows a change of the application window.
    ofGetWindowState().width = 1000;
    drawPanels();
    EXPECT_EQ(placement(panel.messageTitle), ofRectangle(281, -22, 438, 84));
}

TEST_F(MessagePopupTest, NarrowMessageIs160WideAndCentred) {
    panel.postMessage("Info", "Load Success");
    drawPanels();
    ImGuiWindow* w = findWindow("Test::Info");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.x, 160.0f);
    EXPECT_EQ(w->Pos.x, 240.0f);
    EXPECT_EQ(w->Pos.y, static_cast<float>((480 - static_cast<int>(w->Size.y)) / 2));
}

TEST_F(MessagePopupTest, TextIsShownLiterally) {
    const std::string text = "100% done %s %d %%";
    panel.postMessage("Info", text);
    drawPanels();
    EXPECT_EQ(drawnText("Test::Info"), "Test::Info" + glyphs(text));
}

TEST_F(MessagePopupTest, ConfirmModeStaysUntilConfirmIsPressed) {
    panel.isMessageAutoGone = false;
    panel.postMessage("Info", "Save Success");
    for (int i = 0; i < 100; ++i) drawPanels();
    EXPECT_EQ(panel.messageFrames, 30u);
    EXPECT_EQ(drawnText("Test::Info"), "Test::InfoSaveSuccessConfirm");
    // "Confirm" is 49 wide: (160 - 49) / 2 in, its label 4 further; 13 + 3 + 5 + 50 + 13 high.
    const Drawn d = drawnPopup("Save");
    EXPECT_EQ(d.rect, ofRectangle(240, 198, 160, 84));
    EXPECT_EQ(d.text.x, 38.0f);
    EXPECT_EQ(d.text.y, 19.0f + 8.0f + 3.0f + 4.0f);
    // Below the text (13 + 4) and the 5 by 5 spacer (5 + 4), inside the button's padding (3).
    EXPECT_EQ(d.button.x, 55.0f + 4.0f);
    EXPECT_EQ(d.button.y, d.text.y + 17.0f + 9.0f + 3.0f);

    ImGuiWindow* popup = findWindow("Test::Info");
    ASSERT_TRUE(hover(popup, popup->GetIDNoKeepAlive("Confirm"), false, popup->Pos.x + 55 + 6.0f));
    click();
    EXPECT_EQ(panel.messageFrames, 0u);
    drawPanels();
    EXPECT_FALSE(shown("Test::Info"));
}

TEST_F(MessagePopupTest, ModeIsReadEveryFrame) {
    panel.postMessage("Info", "Save Success");
    drawPanels();
    EXPECT_EQ(panel.messageFrames, 29u);
    panel.isMessageAutoGone = false;  // the count stops and the button appears
    drawPanels();
    EXPECT_EQ(drawnText("Test::Info"), "Test::InfoSaveSuccessConfirm");
    EXPECT_EQ(panel.messageFrames, 29u);
    panel.isMessageAutoGone = true;
    drawPanels();
    EXPECT_EQ(drawnText("Test::Info"), "Test::InfoSaveSuccess");
    EXPECT_EQ(panel.messageFrames, 28u);
}

TEST_F(MessagePopupTest, NewPostReplacesThePendingOneAndKeepsItsTitle) {
    panel.postMessage("Info", "Load Success");
    drawPanels();
    panel.postMessage("Error", "Save Failed");
    EXPECT_EQ(panel.messageFrames, 30u);
    panel.setup("Renamed", ofxImGuiParameter::defaultRect, 2);
    drawPanels();
    EXPECT_TRUE(shown("Test::Error"));
    EXPECT_FALSE(shown("Test::Info"));
    EXPECT_EQ(drawnText("Test::Error"), "Test::ErrorSaveFailed");
}

TEST_F(MessagePopupTest, DisabledMessagesPostNothingButDoNotEndAShownPopup) {
    panel.postMessage("Info", "Load Success");
    panel.isEnableMessage = false;
    panel.postMessage("Error", "Save Failed");
    EXPECT_EQ(panel.messageTitle, "Test::Info");
    EXPECT_EQ(panel.messageText, "Load Success");
    EXPECT_EQ(panel.messageFrames, 30u);
    drawPanels();
    EXPECT_TRUE(shown("Test::Info"));
}

TEST_F(MessagePopupTest, HiddenPanelStillShowsItsPopup) {
    panel.isVisible = false;
    panel.postMessage("Info", "Load Success");
    drawPanels();
    EXPECT_TRUE(shown("Test::Info"));
    EXPECT_FALSE(shown("Test"));
}

TEST_F(MessagePopupTest, LoadAndSaveReportTheirResults) {
    panel.loadWithMessage();  // no file yet
    EXPECT_EQ(panel.messageTitle, "Test::Error");
    EXPECT_EQ(panel.messageText, "Load Failed");

    panel.saveWithMessage();
    EXPECT_TRUE(std::filesystem::exists(dataDir + "/Test.xml"));
    EXPECT_EQ(panel.messageTitle, "Test::Info");
    EXPECT_EQ(panel.messageText, "Save Success");

    panel.loadWithMessage();
    EXPECT_EQ(panel.messageTitle, "Test::Info");
    EXPECT_EQ(panel.messageText, "Load Success");

    panel.settingsFile = "missing-folder/Test.xml";
    panel.saveWithMessage();
    EXPECT_EQ(panel.messageTitle, "Test::Error");
    EXPECT_EQ(panel.messageText, "Save Failed");
    EXPECT_FALSE(std::filesystem::exists(dataDir + "/missing-folder"));

    // With messages off the actions still run and post nothing.
    panel.settingsFile = "Test.xml";
    panel.messageFrames = 0;
    panel.isEnableMessage = false;
    std::filesystem::remove(dataDir + "/Test.xml");
    panel.saveWithMessage();
    EXPECT_TRUE(std::filesystem::exists(dataDir + "/Test.xml"));
    EXPECT_EQ(panel.messageFrames, 0u);
}
