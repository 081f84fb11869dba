// A headless Dear ImGui context for the panel tests: display size, built font atlas, no
// renderer. Runs a scene in a fixed window per frame and drives mouse and keys through ImGuiIO.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

class ImGuiHarness {
public:
    static constexpr const char* kWindow = "test";

    ImGuiHarness();
    ~ImGuiHarness();
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    // What each frame draws inside the test window.
    std::function<void()> scene = [] {};

    // One frame: NewFrame, the window with the scene, Render. Text that the frame renders is kept.
    void frame();
    void frames(int n);
    // The text rendered by the last frame (ImGui's log of labels, values and buttons).
    const std::string& renderedText() const { return text; }

    // IDs as the scene's widgets compute them, from the window's root scope down.
    ImGuiID id(const char* label) const;
    static ImGuiID id(ImGuiID scope, const char* label) { return ImHashStr(label, 0, scope); }
    static ImGuiID id(ImGuiID scope, int index) { return ImHashData(&index, sizeof(index), scope); }
    ImGuiID windowId(const char* windowName) const;

    // A point over the item of that ID, found by hovering the window (or the named one) frame by
    // frame, at the fraction `along` of the item's width; fails the test when there is none.
    ImVec2 find(ImGuiID item, const char* windowName = kWindow, float along = 0.5f);
    // Moves the mouse over the whole test window, row by row, one frame per point.
    void sweep(float dx = 8.0f, float dy = 5.0f);

    // Mouse and keys; each runs frames.
    void click(ImVec2 at);                       // move, press, release: three frames
    void clickItem(ImGuiID item, const char* windowName = kWindow) { click(find(item, windowName)); }
    void press(ImVec2 at);                       // move there and press: two frames
    void moveTo(ImVec2 at);                      // one frame
    void release();                              // one frame
    void drag(ImVec2 from, float dx);            // press, move by dx, release
    void typeText(const char* text);             // one frame per character
    void tapKey(ImGuiKey key);                   // down one frame, up one frame
    void setCtrl(bool held) { ImGui::GetIO().KeyCtrl = held; }

private:
    ImGuiContext* context = nullptr;
    std::string text;
};
