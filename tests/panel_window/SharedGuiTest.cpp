// The panels' shared GUI binding without a window: its set-up, and drawAll's one frame for the
// GUI event and every registered panel, as the application's draw hook runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImGuiProbe.h"
#include "TempDataFolder.h"
#include "ofParameter.h"
#include "ofWindowState.h"
#include "ofxImGui.h"
#include "ofxImGuiParameter.h"

namespace {

struct FrameRecorder {
    std::vector<std::string> calls;
    void onGuiDraw(const void* sender) {
        calls.push_back(sender == ofxImGuiParameter::sharedGui ? "gui" : "gui from another sender");
        ImGui::Begin("added by a listener");  // listeners may add windows of their own
        ImGui::End();
    }
    void onPanelDraw(const void* sender) { calls.push_back(static_cast<const ofxImGuiParameter*>(sender)->name); }
};

}  // namespace

TEST(SharedGui, SetupGuiMakesOneBindingAndLeavesItsContextCurrent) {
    ofxImGuiParameter::setupGui();
    ofxImGui::Gui* gui = ofxImGuiParameter::sharedGui;
    ASSERT_NE(gui, nullptr);
    ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), gui->getContext());

    // A second call keeps the binding and its context, and makes that context current again.
    ImGui::SetCurrentContext(nullptr);
    ofxImGuiParameter::setupGui();
    EXPECT_EQ(ofxImGuiParameter::sharedGui, gui);
    EXPECT_EQ(ImGui::GetCurrentContext(), gui->getContext());
}

TEST(SharedGui, DrawAllFramesTheGuiEventThenEveryPanelInOrder) {
    ofGetWindowState() = ofWindowState{640, 480, 60.0f};
    ofxImGuiParameter::setupGui();
    FrameRecorder recorder;
    ofAddListener(ofxImGuiParameter::guiDrawE, &recorder, &FrameRecorder::onGuiDraw);

    // No panel: the frame still runs and the event is still notified.
    const int framesBefore = ImGui::GetFrameCount();
    ofxImGuiParameter::drawAll();
    EXPECT_EQ(ImGui::GetFrameCount(), framesBefore + 1);
    EXPECT_TRUE(ImGui::GetDrawData()->Valid);  // the frame was ended and rendered
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"gui"});
    {
        ofxImGuiParameter a, b;
        a.setup("A", ofRectangle(0, 0, 100, 100), 2);
        b.setup("B", ofRectangle(100, 0, 100, 100), 2);
        ofAddListener(a.drawBeginE, &recorder, &FrameRecorder::onPanelDraw);
        ofAddListener(b.drawBeginE, &recorder, &FrameRecorder::onPanelDraw);
        recorder.calls.clear();
        ofxImGuiParameter::drawAll();
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"gui", "A", "B"}));
        EXPECT_TRUE(shown("A"));
        EXPECT_TRUE(shown("B"));
        EXPECT_TRUE(shown("added by a listener"));
    }
    ofRemoveListener(ofxImGuiParameter::guiDrawE, &recorder, &FrameRecorder::onGuiDraw);
    EXPECT_TRUE(ofxImGuiParameter::instances.empty());
}

TEST(SharedGui, ApplicationsPanelFillsTheWindowFromItsSecondFrame) {
    TempDataFolder data;
    ofGetWindowState() = ofWindowState{640, 480, 60.0f};
    ofxImGuiParameter::setupGui();
    ImGuiContext* saved = ImGui::GetCurrentContext();
    ofParameter<float> duration;
    {
        ofxImGuiParameter gui;
        gui.setup("Test", ofxImGuiParameter::defaultRect, 2);
        gui.isFittingWindow = true;
        duration.set("Trigger Duration", 0.2f, 0.0f, 2.0f);
        gui.add(duration, 0);

        ImGui::SetCurrentContext(saved);
        ofxImGuiParameter::drawAll();
        EXPECT_EQ(placement("Test"), ofRectangle(10, 10, 320, 640));
        ofxImGuiParameter::drawAll();
        EXPECT_EQ(placement("Test"), ofRectangle(0, 0, 640, 480));
        EXPECT_EQ(drawnText("Test"), "FileOptionHelp0.200TriggerDuration");
    }
}
