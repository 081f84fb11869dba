// The sound player, video player and texture preview widgets, with test players and textures
// that look allocated.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ImGuiHarness.h"
#include "ImGuiProbe.h"
#include "LogCapture.h"
#include "MyTex.h"
#include "PanelTestSupport.h"
#include "ParameterWidgets.h"
#include "TestPlayers.h"
#include "ofParameterGroup.h"
#include "ofUtils.h"
#include "ofVideoPlayer.h"
#include "ofxImGuiParameter.h"

namespace {

// Looks for text in the log of the last frame only.
bool shows(const ImGuiHarness& ui, const std::string& text) {
    return ui.renderedText().find(text) != std::string::npos;
}

// A player's control, in the scope the widget opens under the player's header.
ImGuiID control(ImGuiHarness& ui, const char* player, const char* label) {
    // The player's widget opens a scope under the header's ID, which ui.id hashes from the
    // player's name in the window scope; the label is hashed under that scope.
    return ImGuiHarness::id(ui.id(player), label);
}

}  // namespace

TEST(PanelMedia, SoundPlayerWithoutPlayerDrawsNothing) {
    ImGuiHarness ui;
    ofParameter<std::shared_ptr<ofBaseSoundPlayer>> sound("sound", nullptr);
    float before = 0, after = 0;
    ui.scene = [&] {
        before = ImGui::GetCursorPosY();
        drawSoundPlayer(sound);
        after = ImGui::GetCursorPosY();
    };
    ui.frame();
    // The cursor did not move, so a null player lays out no item at all.
    EXPECT_EQ(before, after);
    EXPECT_FALSE(shows(ui, "sound"));
}

TEST(PanelMedia, PlayerThatIsNotLoadedShowsItsOpenHeaderOnly) {
    ImGuiHarness ui;
    auto sound = std::make_shared<TestSoundPlayer>();
    auto video = std::make_shared<TestVideoPlayer>();
    sound->loaded = false;
    video->loaded = false;
    ofParameter<std::shared_ptr<ofBaseSoundPlayer>> s("sound", sound);
    ofParameter<std::shared_ptr<ofBaseVideoPlayer>> v("video", video);
    ui.scene = [&] {
        drawSoundPlayer(s);
        drawVideoPlayer(v);
    };
    ui.frame();
    EXPECT_TRUE(shows(ui, "sound"));
    EXPECT_TRUE(shows(ui, "video"));
    // Only the headers are drawn; no player controls appear.
    EXPECT_FALSE(shows(ui, "play"));
}

TEST(PanelMedia, SoundPlayerButtonsAndSliderDriveThePlayerAndTheBoxChangesNothing) {
    ImGuiHarness ui;
    auto player = std::make_shared<TestSoundPlayer>();
    ofParameter<std::shared_ptr<ofBaseSoundPlayer>> p("sound", player);
    // Records every set of the parameter, to show that the widget drives the player, not the
    // parameter.
    SetRecorder<std::shared_ptr<ofBaseSoundPlayer>> sets(p);
    ui.scene = [&] { drawSoundPlayer(p); };
    ui.frame();
    EXPECT_TRUE(shows(ui, "0.250"));  // the slider starts at the player's position

    ui.clickItem(control(ui, "sound", "play"));
    EXPECT_EQ(player->plays, 1);
    ui.clickItem(control(ui, "sound", "stop"));
    EXPECT_EQ(player->stops, 1);
    // The "is playing" box only shows state. After clicking it and one more frame, playing and
    // plays are unchanged.
    ui.clickItem(control(ui, "sound", "is playing"));
    ui.frame();
    EXPECT_FALSE(player->playing);
    EXPECT_EQ(player->plays, 1);
    EXPECT_EQ(player->positionSets, 0);

    // Clicks at 90% of the slider's width, so the new position must land above the middle.
    ui.click(ui.find(control(ui, "sound", "position"), ImGuiHarness::kWindow, 0.9f));
    EXPECT_GE(player->positionSets, 1);
    EXPECT_GT(player->position, 0.5f);
    EXPECT_LE(player->position, 1.0f);
    EXPECT_EQ(sets.count(), 0u);  // the parameter itself is never set
}

TEST(PanelMedia, PauseResumeTogglesThePlayer) {
    // Runs once starting paused and once running; each time one click must flip the state with
    // exactly one call.
    for (bool paused : {true, false}) {
        SCOPED_TRACE(paused);
        ImGuiHarness ui;
        auto player = std::make_shared<TestVideoPlayer>();
        player->paused = paused;
        ofParameter<std::shared_ptr<ofBaseVideoPlayer>> p("video", player);
        ui.scene = [&] { drawVideoPlayer(p); };
        ui.frame();
        ui.clickItem(control(ui, "video", "pause/resume"));
        EXPECT_EQ(player->paused, !paused);
        EXPECT_EQ(player->pauseSets, 1);
    }
}

TEST(PanelMedia, VideoPlayerBoxesShowStateAndChangeNothing) {
    ImGuiHarness ui;
    auto player = std::make_shared<TestVideoPlayer>();
    ofParameter<std::shared_ptr<ofBaseVideoPlayer>> p("video", player);
    ui.scene = [&] { drawVideoPlayer(p); };
    ui.frame();
    // Each box is clicked once; the sum at the end shows that none of them called into the player.
    for (const char* box : {"is loop", "is playing", "is paused"}) ui.clickItem(control(ui, "video", box));
    ui.frames(2);
    EXPECT_EQ(player->loop, OF_LOOP_NORMAL);
    EXPECT_TRUE(player->playing);
    EXPECT_FALSE(player->paused);
    EXPECT_EQ(player->plays + player->stops + player->pauseSets + player->positionSets, 0);
    // Play and stop, unlike the boxes, each call the player once.
    ui.clickItem(control(ui, "video", "play"));
    ui.clickItem(control(ui, "video", "stop"));
    EXPECT_EQ(player->plays, 1);
    EXPECT_EQ(player->stops, 1);
}

TEST(PanelMedia, PlayerNamedLikeOneOfItsControlsStillDrivesIt) {
    // The user clicks the control as drawn under the header (a slider on its value); the click
    // reaches the control, and the header stays open.
    struct Case {
        bool video;
        const char* name;     // the player's name, also the control's label
        const char* clicked;  // the drawn text clicked, blanks left out
        int occurrence;       // which run of that text: the header's own is run 0
        // A check over both players for the clicked control. It is true for the boxes, which act
        // on nothing, so only the header check matters for them.
        std::function<bool(const TestSoundPlayer&, const TestVideoPlayer&)> acted;
    } cases[] = {
        {false, "play", "play", 1, [](const TestSoundPlayer& s, const TestVideoPlayer&) { return s.plays == 1; }},
        {false, "stop", "stop", 1, [](const TestSoundPlayer& s, const TestVideoPlayer&) { return s.stops == 1; }},
        {false, "position", "0.250", 0,
         [](const TestSoundPlayer& s, const TestVideoPlayer&) { return s.positionSets >= 1; }},
        {false, "is playing", "isplaying", 1, [](const TestSoundPlayer&, const TestVideoPlayer&) { return true; }},
        {true, "play", "play", 1, [](const TestSoundPlayer&, const TestVideoPlayer& v) { return v.plays == 1; }},
        {true, "stop", "stop", 1, [](const TestSoundPlayer&, const TestVideoPlayer& v) { return v.stops == 1; }},
        {true, "pause/resume", "pause/resume", 1,
         [](const TestSoundPlayer&, const TestVideoPlayer& v) { return v.pauseSets == 1; }},
        {true, "time", "5.000", 0, [](const TestSoundPlayer&, const TestVideoPlayer& v) { return v.positionSets >= 1; }},
        {true, "is loop", "isloop", 1, [](const TestSoundPlayer&, const TestVideoPlayer&) { return true; }},
        {true, "is playing", "isplaying", 1, [](const TestSoundPlayer&, const TestVideoPlayer&) { return true; }},
        {true, "is paused", "ispaused", 1, [](const TestSoundPlayer&, const TestVideoPlayer&) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.video ? "video " : "sound ") << c.name);
        ImGuiHarness ui;
        auto sound = std::make_shared<TestSoundPlayer>();
        auto video = std::make_shared<TestVideoPlayer>();
        ofParameter<std::shared_ptr<ofBaseSoundPlayer>> s(c.name, sound);
        ofParameter<std::shared_ptr<ofBaseVideoPlayer>> v(c.name, video);
        // Draws only the kind of player under test, though both share the name.
        ui.scene = [&] { c.video ? drawVideoPlayer(v) : drawSoundPlayer(s); };
        ui.frames(2);
        // The name as the glyph helpers match it, used to check that the header's text run and the
        // control's are both drawn.
        const std::string name = glyphs(c.name);
        ASSERT_TRUE(hasDrawn(ImGuiHarness::kWindow, name, 1));  // the header's and the control's
        const std::vector<DrawnGlyph> drawn = drawnGlyphs(ImGuiHarness::kWindow);
        const DrawnGlyph* target = findDrawn(drawn, c.clicked, c.occurrence);
        ASSERT_NE(target, nullptr);
        // Clicks just inside the start of the chosen text run: 2 px right and 4 px down from its
        // glyph position.
        ui.click(ImVec2(target->pos.x + 2.0f, target->pos.y + 4.0f));
        ui.frame();
        EXPECT_TRUE(c.acted(*sound, *video));
        // Checked after the click, so a click meant for the control that toggled the header would
        // fail here.
        EXPECT_TRUE(hasDrawn(ImGuiHarness::kWindow, name, 1)) << "the header closed";
    }
}

TEST(PanelMedia, VideoDetailLineComesFromThePlayersTexture) {
    ImGuiHarness ui;
    ofTexture texture = fakeTexture(640, 480, 0x8058);
    auto withTexture = std::make_shared<TestVideoPlayer>();
    // Only this player gives a texture, so only it should get a detail line.
    withTexture->texture = &texture;
    auto without = std::make_shared<TestVideoPlayer>();
    auto kitPlayer = std::make_shared<ofVideoPlayer>();  // gives none, but has its own
    kitPlayer->setPlayer(std::make_shared<TestVideoPlayer>());
    ofParameter<std::shared_ptr<ofBaseVideoPlayer>> p("video", withTexture);
    ui.scene = [&] { drawVideoPlayer(p); };

    ui.frame();
    EXPECT_TRUE(shows(ui, "w: 640.00, h: 480.00, fmt: GL_RGBA8")) << ui.renderedText();
    // The widget reads the player from the parameter each frame; swapping the value changes the
    // next frame.
    p.set(without);
    ui.frame();
    EXPECT_FALSE(shows(ui, "w: "));
    EXPECT_TRUE(shows(ui, "pause/resume"));  // the rest is drawn
    p.set(kitPlayer);
    // The log capture starts just before the kit player's frame, so only that frame's errors are
    // counted.
    LogCapture log;
    ui.frame();
    // Its own texture is not allocated: the line shows the record as it stands, the kit complains.
    EXPECT_TRUE(shows(ui, "w: 0.00, h: 0.00, fmt: GL_RGBA")) << ui.renderedText();
    EXPECT_GE(log.count(OF_LOG_ERROR), 1u);
}

TEST(PanelMedia, TypedTimeSetsThePositionOnlyWithADuration) {
    struct Case {
        float duration;
        int positionSets;
        float position;
    } cases[] = {{10.0f, 1, 0.8f}, {0.0f, 0, 0.5f}};  // position 0.5 before
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        ImGuiHarness ui;
        auto player = std::make_shared<TestVideoPlayer>();
        player->duration = c.duration;
        ofParameter<std::shared_ptr<ofBaseVideoPlayer>> p("video", player);
        ui.scene = [&] { drawVideoPlayer(p); };
        ui.frame();
        ImVec2 at = ui.find(control(ui, "video", "time"));
        ui.setCtrl(true);  // Ctrl+click opens the slider's text entry
        ui.click(at);
        ui.setCtrl(false);
        // The typed text is entered one frame per character while the slider's text entry is open.
        ui.typeText("8");
        EXPECT_EQ(player->positionSets, c.positionSets);
        EXPECT_FLOAT_EQ(player->position, c.position);
    }
}

TEST(PanelMedia, DurationsASliderCannotTakeStillDraw) {
    // Infinite, NaN and very large durations; the time control must still be drawn with no
    // position set.
    for (float duration : {INFINITY, NAN, 1e38f}) {
        SCOPED_TRACE(duration);
        ImGuiHarness ui;
        auto player = std::make_shared<TestVideoPlayer>();
        player->duration = duration;
        ofParameter<std::shared_ptr<ofBaseVideoPlayer>> p("video", player);
        ui.scene = [&] { drawVideoPlayer(p); };
        ui.frame();
        EXPECT_TRUE(shows(ui, "time"));
        EXPECT_EQ(player->positionSets, 0);
    }
}

namespace {

// A texture parameter as the dispatch previews it, drawn directly in the test window.
struct Preview {
    ofxImGuiParameter panel;
    ofParameter<ofTexture> texture;
    ofParameter<MyTex>* preview = nullptr;
    explicit Preview(ofTexture t) : texture("Camera", t) {
        // The panel is new, so the preview built by add is root 0.
        panel.add(texture, 0);
        // The cast relies on add storing an ofParameter<MyTex> for a texture.
        preview = static_cast<ofParameter<MyTex>*>(panel.roots.at(0)->parameter.get());
    }
    // Frees the preview node built by add.
    ~Preview() { ofxImGuiParameter::clearTree(panel.roots); }
};

ImGuiID previewControl(ImGuiHarness& ui, const ofParameter<MyTex>& p, const char* label) {
    // The preview's controls are scoped under its numeric id, pushed as an int in the window
    // scope, not under the header label as the player controls are.
    return ImGuiHarness::id(ImGuiHarness::id(ui.windowId(ImGuiHarness::kWindow), p->id), label);
}

}  // namespace

TEST(PanelMedia, PreviewIsStoredOnlyWhenTheHeaderOpensOrClosesOrABoxIsClicked) {
    ImGuiHarness ui;
    Preview t(fakeTexture(640, 480));
    SetRecorder<MyTex> stores(*t.preview);
    ui.scene = [&] { drawTexture(*t.preview); };
    // Three frames with the header closed produce no store.
    ui.frames(3);
    EXPECT_EQ(stores.count(), 0u);  // starts closed: nothing to store
    EXPECT_TRUE(shows(ui, "[ofTexture]: Camera"));

    ImGuiID header = ui.id("[ofTexture]: Camera");
    ui.clickItem(header);
    ASSERT_EQ(stores.count(), 1u);
    EXPECT_TRUE(stores.values.back().isOpen);
    ui.frames(5);
    // find hovers over many frames; none of them stores the preview.
    ui.find(previewControl(ui, *t.preview, "show detail"));  // hovering stores nothing
    EXPECT_EQ(stores.count(), 1u);

    // Each open or close of the header stores once: the second click brings the count to 2, the
    // third to 3.
    ui.clickItem(header);
    ASSERT_EQ(stores.count(), 2u);
    EXPECT_FALSE((*t.preview)->isOpen);
    ui.frames(3);
    ui.clickItem(header);
    EXPECT_EQ(stores.count(), 3u);
    EXPECT_TRUE((*t.preview)->isOpen);
}

TEST(PanelMedia, UnallocatedTextureShowsItsHeaderOnlyAndStoresNothing) {
    ImGuiHarness ui;
    Preview t{ofTexture()};
    SetRecorder<MyTex> stores(*t.preview);
    ui.scene = [&] { drawTexture(*t.preview); };
    ui.frame();
    // An unallocated texture shows its header only; clicking it leaves the preview closed with
    // nothing stored.
    ui.clickItem(ui.id("[ofTexture]: Camera"));
    ui.frames(2);
    EXPECT_EQ(stores.count(), 0u);
    EXPECT_FALSE((*t.preview)->isOpen);
    EXPECT_FALSE(shows(ui, "origin size"));
}

TEST(PanelMedia, PreviewSizeFollowsOriginSizeAndTheSharedTexture) {
    ImGuiHarness ui;
    Preview t(fakeTexture(640, 480));
    ImVec2 image;
    ui.scene = [&] {
        drawTexture(*t.preview);
        image = ImGui::GetItemRectSize();
    };
    ui.frame();
    ui.clickItem(ui.id("[ofTexture]: Camera"));
    ui.frame();
    // Fitted to the region, the preview keeps the ratio 640 / 480 ≈ 1.333 but is not drawn at 640
    // px.
    EXPECT_NEAR(image.x / image.y, 640.0f / 480.0f, 1e-3);  // scaled, ratio kept
    EXPECT_NE(image.x, 640.0f);

    ui.clickItem(previewControl(ui, *t.preview, "origin size"));
    EXPECT_FALSE((*t.preview)->fitToRegion);
    ui.frame();
    // With fitToRegion off, the image takes the texture's own pixel size.
    EXPECT_EQ(image.x, 640.0f);
    EXPECT_EQ(image.y, 480.0f);

    // The caller's new texture reaches the preview through the shared value, with no new add.
    t.texture.set(fakeTexture(1000, 100));  // the preview reads the shared value
    ui.frame();
    EXPECT_EQ(image.x, 1000.0f);
    EXPECT_EQ(image.y, 100.0f);

    ui.clickItem(previewControl(ui, *t.preview, "origin size"));
    EXPECT_TRUE((*t.preview)->fitToRegion);
    ui.frame();
    // Fitted again, the ratio is 1000 / 100 = 10.
    EXPECT_NEAR(image.x / image.y, 10.0f, 1e-3);
    EXPECT_NE(image.x, 1000.0f);
}

TEST(PanelMedia, ShowDetailShowsTheLineInTheFrameOfTheClick) {
    ImGuiHarness ui;
    Preview t(fakeTexture(640, 480, 0x8058));
    ui.scene = [&] { drawTexture(*t.preview); };
    ui.frame();
    ui.clickItem(ui.id("[ofTexture]: Camera"));
    // Checked right after the header opens: no detail line yet.
    EXPECT_FALSE(shows(ui, "fmt:"));
    ui.clickItem(previewControl(ui, *t.preview, "show detail"));
    EXPECT_TRUE(shows(ui, "w: 640.00, h: 480.00, fmt: GL_RGBA8")) << ui.renderedText();  // the release frame
    EXPECT_TRUE((*t.preview)->showDetail);
}

TEST(PanelMedia, PreviewsWithOneIdInDifferentPlacesKeepTheirControlsApart) {
    ImGuiHarness ui;
    ofxImGuiParameter panel;
    // Both previews are made within the same 3 ms reading, so they get the same id.
    ofSetElapsedTimeSource([] { return uint64_t{3000000}; });
    ofParameter<ofTexture> a("A", fakeTexture(64, 64));
    ofParameter<ofTexture> b("B", fakeTexture(64, 64));
    ofParameterGroup both("both", a, b);
    ofxImGuiParameter::ParameterNode* node = panel.add(both, 0);
    ofSetElapsedTimeSource(nullptr);
    // Set before the first draw, so the header opens at once and its children are drawn in the
    // first frame.
    node->isOpen = true;
    auto& first = static_cast<ofParameter<MyTex>&>(*node->children[0]->parameter);
    auto& second = static_cast<ofParameter<MyTex>&>(*node->children[1]->parameter);
    ASSERT_EQ(first->id, second->id);
    ui.scene = [&] {
        // Scope 0, as drawRoots gives the first root.
        ImGui::PushID(0);
        drawNode(*node);
        ImGui::PopID();
    };
    ui.frame();
    ImGuiID groupScope = ImGuiHarness::id(ui.windowId(ImGuiHarness::kWindow), 0);
    // The second member is scoped by index 1 inside the group, so its controls differ from the
    // first's despite the equal id.
    ImGuiID secondScope = ImGuiHarness::id(groupScope, 1);
    ui.clickItem(ImGuiHarness::id(secondScope, "[ofTexture]: B"));
    ASSERT_TRUE(second->isOpen);
    ui.clickItem(ImGuiHarness::id(ImGuiHarness::id(secondScope, second->id), "show detail"));
    EXPECT_TRUE(second->showDetail);
    EXPECT_FALSE(first->showDetail);
    // Frees the nodes here because this panel is local, not a fixture member.
    ofxImGuiParameter::clearTree(panel.roots);
}
