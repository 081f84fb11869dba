// The kit's GLFW window: OpenGL 2.1 context, 60 frames per second, key and mouse input
// turned into the kit's events and the application's hooks.
#pragma once

#include <memory>

#include "ofAppRunner.h"

struct GLFWwindow;
class ofBaseApp;
struct ofAppGLFWWindowState;  // all of the window's state, in its source file

class ofAppGLFWWindow {
public:
    // Raw GLFW input handed on to a binding (the ImGui binding) after the kit has handled it,
    // and the notice that the window and its GL context are about to go.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onKey(int /*key*/, int /*scancode*/, int /*action*/, int /*mods*/) {}
        virtual void onChar(unsigned int /*codepoint*/) {}
        virtual void onMouseButton(int /*button*/, int /*action*/, int /*mods*/) {}
        virtual void onScroll(double /*x*/, double /*y*/) {}
        virtual void onWindowFocus(int /*focused*/) {}
        virtual void onCursorEnter(int /*entered*/) {}
        virtual void onWindowClosing() {}
    };

    static constexpr int targetFrameRate = 60;

    ofAppGLFWWindow();
    ~ofAppGLFWWindow();
    ofAppGLFWWindow(const ofAppGLFWWindow&) = delete;
    ofAppGLFWWindow& operator=(const ofAppGLFWWindow&) = delete;

    // Opens the window and makes its context current; false (logged as fatal) when it can't.
    bool setup(int w, int h, ofWindowMode screenMode);
    // Calls the app's setup, then its update and draw per frame until the window is to close.
    void run(ofBaseApp& app);
    // Tells the listeners, then destroys the window and ends GLFW. Safe to call twice.
    void close();

    void setWindowShouldClose();
    GLFWwindow* getGLFWWindow() const;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // The kit's key for a GLFW key code: a character for printable keys (letters lower case
    // unless Shift is held), an OF_KEY_ code for the named keys, 0 for any other key.
    static int keyFromGLFW(int glfwKey, int mods);

private:
    std::unique_ptr<ofAppGLFWWindowState> state;
};
