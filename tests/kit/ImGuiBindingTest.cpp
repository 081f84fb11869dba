// ofxImGui::Gui: rendering into the kit's window (a texture id is a GL texture name), input
// handed on from the kit's window, the window closing under a living binding, and the
// binding without a window.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProbeApp.h"
#include "ofAppRunner.h"
#include "ofEvents.h"
#include "ofTexture.h"
#include "ofWindowState.h"
#include "ofxImGui.h"

TEST(ImGuiBinding, DrawsAGlTextureByItsNameAndGetsKeysWhateverContextIsCurrent) {
    ofSetupOpenGL(640, 480, OF_WINDOW);
    ASSERT_NE(ofGetCurrentWindow(), nullptr);

    ofxImGui::Gui gui;
    ofTexture red;
    ImGuiContext* other = nullptr;
    bool contextCurrentAfterSetup = false;
    std::vector<unsigned char> imagePixel, besidePixel;
    bool imguiSawKeyDown = false;
    std::vector<int> kitKeycodes;
    struct KeyRecorder {
        std::vector<int>* keycodes;
        void onKey(ofKeyEventArgs& args) { keycodes->push_back(args.keycode); }
    } recorder{&kitKeycodes};
    ofAddListener(ofEvents().keyPressed, &recorder, &KeyRecorder::onKey);

    ProbeRecord record;
    std::unique_ptr<ChildProcess> xdotool;
    auto* app = new ProbeApp(record);
    app->onSetup = [&](ProbeApp&) {
        gui.setup();
        contextCurrentAfterSetup = ImGui::GetCurrentContext() == gui.getContext();
        ImGui::GetIO().IniFilename = nullptr;  // the test leaves no layout file behind
        other = ImGui::CreateContext();
        ImGui::SetCurrentContext(gui.getContext());
        red.allocate(4, 4, GL_RGBA8);
        std::vector<uint32_t> texels(16, 0xff0000ffu);  // RGBA bytes ff 00 00 ff
        glBindTexture(GL_TEXTURE_2D, red.getTextureData().textureID);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    };
    app->onUpdate = [&](ProbeApp& a) {
        // Input arrives between frames, while some other context is current.
        ImGui::SetCurrentContext(other);
        if (a.frame() == 3) {
            auto window = static_cast<unsigned long>(glfwGetX11Window(ofGetCurrentWindow()->getGLFWWindow()));
            xdotool = std::make_unique<ChildProcess>(std::vector<std::string>{
                "xdotool", "windowfocus", "--sync", std::to_string(window), "keydown", "b", "sleep", "0.3", "keyup", "b"});
        }
        if (imguiSawKeyDown && a.frame() > 10 && !xdotool->isRunning()) a.closeWindow();
    };
    app->onExit = [&](ProbeApp&) { red.clear(); };
    app->onDraw = [&](ProbeApp& a) {
        gui.begin();
        imguiSawKeyDown = imguiSawKeyDown || ImGui::GetIO().KeysDown[GLFW_KEY_B];
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(red.getTextureData().textureID)), ImVec2(64, 64));
        ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImGui::End();
        gui.end();
        if (a.frame() == 5) {
            int fbHeight = 0, fbWidth = 0;
            glfwGetFramebufferSize(ofGetCurrentWindow()->getGLFWWindow(), &fbWidth, &fbHeight);
            auto readPixel = [&](float x, float y) {
                std::vector<unsigned char> rgba(4);
                glReadPixels(static_cast<int>(x), fbHeight - 1 - static_cast<int>(y), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
                return rgba;
            };
            imagePixel = readPixel((min.x + max.x) / 2, (min.y + max.y) / 2);
            besidePixel = readPixel(max.x + 20, (min.y + max.y) / 2);
        }
    };
    EXPECT_EQ(ofRunApp(app), 0);
    ofRemoveListener(ofEvents().keyPressed, &recorder, &KeyRecorder::onKey);

    EXPECT_TRUE(contextCurrentAfterSetup);
    EXPECT_EQ(imagePixel, (std::vector<unsigned char>{255, 0, 0, 255}));
    ASSERT_EQ(besidePixel.size(), 4u);
    EXPECT_NE(besidePixel[0], 255);  // the window's background, not the image
    EXPECT_FALSE(record.timedOut) << "ImGui never saw the key";
    EXPECT_TRUE(imguiSawKeyDown);
    EXPECT_EQ(kitKeycodes, std::vector<int>{GLFW_KEY_B});
    // The window has gone; the binding let go of it in time and can still be destroyed.
    EXPECT_FALSE(gui.isBoundToWindow());
    ImGui::DestroyContext(other);
}

TEST(ImGuiBinding, WithoutAWindowFramesRunOnTheKitWindowSize) {
    ofGetWindowState().width = 640;
    ofGetWindowState().height = 480;
    ofxImGui::Gui gui;
    gui.setup();
    ASSERT_NE(gui.getContext(), nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), gui.getContext());
    EXPECT_FALSE(gui.isBoundToWindow());

    for (int frame = 0; frame < 2; ++frame) {
        gui.begin();
        EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 640.f);
        EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 480.f);
        ImGui::Begin("headless");
        ImGui::Button("press");
        ImGui::End();
        gui.end();
        ASSERT_NE(ImGui::GetDrawData(), nullptr);
        EXPECT_TRUE(ImGui::GetDrawData()->Valid);
    }
    // A new window sizes itself unseen in its first frame; the second one draws it.
    EXPECT_GT(ImGui::GetDrawData()->CmdListsCount, 0);

    // A second set-up keeps the context and makes it current again.
    ImGuiContext* first = gui.getContext();
    ImGui::SetCurrentContext(nullptr);
    gui.setup();
    EXPECT_EQ(gui.getContext(), first);
    EXPECT_EQ(ImGui::GetCurrentContext(), first);
}
