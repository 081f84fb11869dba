// The kit's ImGui binding: one ImGui context on Dear ImGui's GLFW and OpenGL2 backends, framed
// by begin() and end() once per application frame. Texture ids given to ImGui::Image are GL
// texture names (cast to ImTextureID); the OpenGL2 backend binds them as GL_TEXTURE_2D.
#pragma once

#include <imgui.h>

#include <memory>

#include "ofAppGLFWWindow.h"

namespace ofxImGui {

class Gui : private ofAppGLFWWindow::Listener {
public:
    Gui();
    ~Gui() override;
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Creates the ImGui context, binds it to the kit's window and applies the default theme
    // (no theme is given). Without a window the context gets no backends: its display is the
    // kit's window size and its font atlas is built, so panels can be drawn and tested headless.
    // A later call only makes the same context current again (binding a window opened since).
    void setup();
    // Starts a frame on the binding's context, which stays current for the frame's ImGui calls.
    void begin();
    // Ends the frame and renders it into the window.
    void end();

    ImGuiContext* getContext() const;
    bool isBoundToWindow() const;  // true while the GLFW and OpenGL2 backends are live

private:
    void onKey(int key, int scancode, int action, int mods) override;
    void onChar(unsigned int codepoint) override;
    void onMouseButton(int button, int action, int mods) override;
    void onScroll(double x, double y) override;
    void onWindowFocus(int focused) override;
    void onCursorEnter(int entered) override;
    void onWindowClosing() override;

    void bindWindow(ofAppGLFWWindow& window);
    void unbindWindow();

    struct State;
    std::unique_ptr<State> state;
};

}  // namespace ofxImGui
