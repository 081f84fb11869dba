// A panel in the kit's real window: drawn by the shared binding on its GLFW and OpenGL2
// backends, filling the window, and saved by Control+S typed on the X server.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDataFolder.h"
#include "ofAppGLFWWindow.h"
#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofParameter.h"
#include "ofxImGui.h"
#include "ofxImGuiParameter.h"

namespace {

// What the run leaves behind for the test to check once ofRunApp returns. The app holds it by
// reference, so it lives in the test's frame and outlives the app.
struct PanelRunRecord {
    bool boundToWindow = false;
    ofRectangle rectAfterSecondFrame;
    std::string messageTitle;
    std::string messageText;
    int frames = 0;
    bool timedOut = false;
    bool panelGone = false;
};

// The application's panel steps: shared GUI, the panel "Test" filling the window, one slider.
class PanelApp : public ofBaseApp {
public:
    explicit PanelApp(PanelRunRecord& record) : record(record) {}
    // Set in the destructor so the test can check that ofRunApp deleted the app, and with it the
    // member panel, before it returned.
    ~PanelApp() override { record.panelGone = true; }

    void setup() override {
        ofxImGuiParameter::setupGui();
        // Kept so that draw can make this context current again before drawing the panels.
        imguiContext = ImGui::GetCurrentContext();
        ImGui::GetIO().IniFilename = nullptr;
        gui.setup("Test", ofxImGuiParameter::defaultRect, 2);
        gui.isFittingWindow = true;
        duration.set("Trigger Duration", 0.2f, 0.0f, 2.0f);
        gui.add(duration, 0);
    }
    void update() override {
        ++record.frames;
        // On the third frame xdotool is started as a child process. It focuses this window by its
        // X11 id, waiting with --sync, and types Control+S.
        if (record.frames == 3) {
            auto window = static_cast<unsigned long>(glfwGetX11Window(ofGetCurrentWindow()->getGLFWWindow()));
            xdotool = std::make_unique<ChildProcess>(
                std::vector<std::string>{"xdotool", "windowfocus", "--sync", std::to_string(window), "key", "ctrl+s"});
        }
        // Ends the run once the panel has posted a message and the xdotool process has finished.
        if (!gui.messageText.empty() && !xdotool->isRunning()) close();
        // After 600 frames without an end the run is marked as timed out and closed, so a lost key
        // press fails the test instead of hanging it.
        if (record.frames >= 600) {
            record.timedOut = true;
            close();
        }
    }
    void draw() override {
        if (imguiContext != nullptr) ImGui::SetCurrentContext(imguiContext);
        ofxImGuiParameter::drawAll();
        record.boundToWindow = ofxImGuiParameter::sharedGui->isBoundToWindow();
        // The test expects this rectangle to be the whole 640 by 480 window, because the panel
        // fits the window.
        if (record.frames == 2) record.rectAfterSecondFrame = gui.windowRect;
    }

private:
    // The message is copied out before the window is asked to close, because the test reads it
    // after the app and its panel are gone.
    void close() {
        record.messageTitle = gui.messageTitle;
        record.messageText = gui.messageText;
        ofGetCurrentWindow()->setWindowShouldClose();
    }

    PanelRunRecord& record;
    ofxImGuiParameter gui;
    ofParameter<float> duration;
    ImGuiContext* imguiContext = nullptr;
    std::unique_ptr<ChildProcess> xdotool;
};

}  // namespace

TEST(PanelInWindow, FillsTheWindowAndSavesOnControlS) {
    TempDataFolder data;
    ofSetupOpenGL(640, 480, OF_WINDOW);
    ASSERT_NE(ofGetCurrentWindow(), nullptr);
    PanelRunRecord record;
    // ofRunApp takes the app, runs frames until close() asks the window to close, and is expected
    // to return 0.
    EXPECT_EQ(ofRunApp(new PanelApp(record)), 0);

    EXPECT_FALSE(record.timedOut) << "Control+S never reached the panel";
    EXPECT_TRUE(record.panelGone);
    // The registry is empty because the panel was destroyed with the app.
    EXPECT_TRUE(ofxImGuiParameter::instances.empty());
    EXPECT_TRUE(record.boundToWindow);
    EXPECT_EQ(record.rectAfterSecondFrame, ofRectangle(0, 0, 640, 480));
    EXPECT_EQ(record.messageTitle, "Test::Info");
    EXPECT_EQ(record.messageText, "Save Success");
    EXPECT_TRUE(std::filesystem::exists(data.path("Test.xml")));
}
