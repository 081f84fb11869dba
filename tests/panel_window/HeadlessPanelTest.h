// A headless GUI for panel tests: an ImGui context with a display size and a built font atlas,
// frames driven by hand (never rendered), a data folder of the test's own, mouse and key helpers.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ImGuiProbe.h"
#include "TempDataFolder.h"
#include "ofEvents.h"
#include "ofUtils.h"
#include "ofWindowState.h"
#include "ofxImGuiParameter.h"

class HeadlessPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);  // CreateContext keeps an older current context current
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // no imgui.ini in the working directory
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(640.0f, 480.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ofGetWindowState() = ofWindowState{640, 480, 60.0f};

        data = std::make_unique<TempDataFolder>();
        dataDir = data->folder.string();
    }

    // After the fixture's own panels are gone.
    ~HeadlessPanelTest() override {
        EXPECT_TRUE(ofxImGuiParameter::instances.empty()) << "a test left a panel registered";
        ImGui::DestroyContext(context);
    }

    // One GUI frame around body.
    void frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        body();
        ImGui::EndFrame();
    }

    // A frame that draws every registered panel in drawing order, as the shared frame does.
    void drawPanels() {
        frame([] {
            for (std::size_t i = 0; i < ofxImGuiParameter::instances.size(); ++i) {
                ofxImGuiParameter::instances[i]->drawWindow();
            }
        });
    }

    // Moves the mouse along a line of the window until the item is hovered; false when never.
    bool hover(ImGuiWindow* w, ImGuiID id, bool alongX, float across) {
        if (w == nullptr) return false;
        const float from = alongX ? w->Pos.x : w->Pos.y;
        const float to = from + (alongX ? w->Size.x : w->Size.y);
        for (float at = from + 1.0f; at < to; at += 2.0f) {
            ImGui::GetIO().MousePos = alongX ? ImVec2(at, across) : ImVec2(across, at);
            drawPanels();
            if (GImGui->HoveredId == id) return true;
        }
        return false;
    }

    // Press and release of the left button where the mouse is, one frame each.
    void click() {
        ImGui::GetIO().MouseDown[0] = true;
        drawPanels();
        ImGui::GetIO().MouseDown[0] = false;
        drawPanels();
    }

    // Clicks a menu of a panel's menu bar; the menu's window, or null when it did not open.
    ImGuiWindow* openMenu(const std::string& panelName, const char* menu) {
        ImGuiWindow* w = findWindow(panelName);
        if (w == nullptr) return nullptr;
        const ImGuiID menuId = ImHashStr(menu, 0, w->GetIDNoKeepAlive("##menubar"));
        const ImRect bar = w->MenuBarRect();
        if (!hover(w, menuId, true, (bar.Min.y + bar.Max.y) * 0.5f)) return nullptr;
        click();
        return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    }

    // Clicks a menu of a panel's menu bar, then one of its entries.
    bool chooseMenuEntry(const std::string& panelName, const char* menu, const char* entry) {
        ImGuiWindow* popup = openMenu(panelName, menu);
        if (popup == nullptr) return false;
        if (!hover(popup, popup->GetIDNoKeepAlive(entry), false, popup->Pos.x + popup->Size.x * 0.5f)) return false;
        click();
        return true;
    }

    ImGuiContext* context = nullptr;
    std::unique_ptr<TempDataFolder> data;  // the kit's data folder for the test
    std::string dataDir;
};

// Holds modifier keys down through the kit's key events while it lives.
class HeldKeys {
public:
    HeldKeys(std::initializer_list<int> keys) : held(keys) {
        for (int k : held) ofNotifyKeyPressed(k);
    }
    ~HeldKeys() {
        for (int k : held) ofNotifyKeyReleased(k);
    }

private:
    std::vector<int> held;
};

// Records the panels whose draw events fire, in order, and counts the shared frame's event.
struct DrawRecorder {
    std::vector<std::string> panels;
    int guiFrames = 0;
    void onDraw(const void* sender) { panels.push_back(static_cast<const ofxImGuiParameter*>(sender)->name); }
    void onGuiDraw() { ++guiFrames; }
};

// A letter key as the window delivers it: the GLFW key code of the physical key.
inline void pressKey(int glfwKeyCode) {
    ofNotifyKeyPressed(glfwKeyCode, glfwKeyCode);
    ofNotifyKeyReleased(glfwKeyCode, glfwKeyCode);
}
