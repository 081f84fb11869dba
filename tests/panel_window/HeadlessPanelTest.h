// A headless GUI for panel tests: an ImGui context with a display size and a built font atlas,
// frames driven by hand (never rendered), a temporary data folder, and mouse and key helpers.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ofEvents.h"
#include "ofRectangle.h"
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

        std::string pattern = (std::filesystem::temp_directory_path() / "panel_window_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dataDir = pattern;
        ofSetDataPathRoot(dataDir);
    }

    // After the fixture's own panels are gone.
    ~HeadlessPanelTest() override {
        EXPECT_TRUE(ofxImGuiParameter::instances.empty()) << "a test left a panel registered";
        ImGui::DestroyContext(context);
        if (!dataDir.empty()) std::filesystem::remove_all(dataDir);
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

    // The characters a window drew in the last frame, read back from the glyph quads of its draw
    // list in drawing order; blanks draw nothing and so are missing. Empty for a window not drawn.
    static std::string drawnText(const std::string& name) {
        ImGuiWindow* w = window(name);
        if (w == nullptr || !w->Active) return "";
        const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
        auto at = [&v](int i, float u, float vv) { return v[i].uv.x == u && v[i].uv.y == vv; };
        std::string text;
        for (int i = 0; i + 3 < v.Size;) {
            const ImFontGlyph* found = nullptr;
            for (const ImFontGlyph& g : font->Glyphs) {
                if (g.Visible && g.Codepoint < 128 && at(i, g.U0, g.V0) && at(i + 1, g.U1, g.V0) && at(i + 2, g.U1, g.V1) &&
                    at(i + 3, g.U0, g.V1)) {
                    found = &g;
                    break;
                }
            }
            if (found == nullptr) {
                ++i;
                continue;
            }
            text += static_cast<char>(found->Codepoint);
            i += 4;
        }
        return text;
    }

    // The text without blanks, as drawnText gives it back.
    static std::string glyphs(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c != ' ' && c != '\n') out += c;
        }
        return out;
    }

    static ImGuiWindow* window(const std::string& name) { return ImGui::FindWindowByName(name.c_str()); }

    // The window's position and size after the last frame; a zero rectangle when it never was.
    static ofRectangle placement(const std::string& name) {
        ImGuiWindow* w = window(name);
        if (w == nullptr) return ofRectangle();
        return ofRectangle(w->Pos.x, w->Pos.y, w->Size.x, w->Size.y);
    }

    // True when the window was drawn in the last frame.
    static bool shown(const std::string& name) {
        ImGuiWindow* w = window(name);
        return w != nullptr && w->Active;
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

    // Clicks a menu of a panel's menu bar, then one of its entries.
    bool chooseMenuEntry(const std::string& panelName, const char* menu, const char* entry) {
        ImGuiWindow* w = window(panelName);
        if (w == nullptr) return false;
        const ImGuiID menuId = ImHashStr(menu, 0, w->GetIDNoKeepAlive("##menubar"));
        const ImRect bar = w->MenuBarRect();
        if (!hover(w, menuId, true, (bar.Min.y + bar.Max.y) * 0.5f)) return false;
        click();
        if (GImGui->OpenPopupStack.empty()) return false;
        ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
        if (popup == nullptr) return false;
        if (!hover(popup, popup->GetIDNoKeepAlive(entry), false, popup->Pos.x + popup->Size.x * 0.5f)) return false;
        click();
        return true;
    }

    ImGuiContext* context = nullptr;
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
