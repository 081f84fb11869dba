// The GLFW window behind ofSetupOpenGL/ofRunApp.
//
// [SECTION] State and GLFW errors
// [SECTION] Keys
// [SECTION] Callbacks
// [SECTION] Set-up, frame loop and close
#include "ofAppGLFWWindow.h"

#include <GL/glew.h>
// GLEW's header must come first: it replaces the system GL header.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <errno.h>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "ofBaseApp.h"
#include "ofConsole.h"
#include "ofEvents.h"
#include "ofLog.h"
#include "ofWindowState.h"

//-----------------------------------------------------------------------------
// [SECTION] State and GLFW errors
//-----------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct ofAppGLFWWindowState {
    using Listener = ofAppGLFWWindow::Listener;
    GLFWwindow* window = nullptr;        // null until setup succeeded and after close
    bool glfwStarted = false;            // glfwInit succeeded and glfwTerminate is due
    ofBaseApp* app = nullptr;            // the app whose hooks input reaches, while run() runs
    std::vector<Listener*> listeners;    // bindings fed with raw input
    std::map<int, int> heldKeys;         // GLFW key code -> the kit key given at its press
    int buttonsHeld = 0;                 // mouse buttons down, for moved versus dragged
    int lastButton = 0;                  // the button a drag reports
    std::deque<Clock::time_point> frameTimes;  // recent frame ends, for the measured frame rate
};

namespace {

// GLFW reports errors through a callback; during set-up they become part of the fatal message.
std::string& setupErrors() {
    static std::string text;
    return text;
}
bool& collectingErrors() {
    static bool collecting = false;
    return collecting;
}

void onGlfwError(int code, const char* description) {
    if (collectingErrors()) {
        if (!setupErrors().empty()) setupErrors() += "; ";
        setupErrors() += description ? description : "unknown error";
        return;
    }
    ofLogError("ofAppGLFWWindow") << "GLFW error " << code << ": " << (description ? description : "");
}

// The loop ends when the window is to close or a stop signal came (ofSetupOpenGL catches INT,
// TERM and HUP; the wait between frames lasts a frame at most, so the loop sees it within one).
bool shouldEnd(GLFWwindow* window) { return glfwWindowShouldClose(window) || ofGetStopSignal() != 0; }

const float backgroundGrey = 60.f / 255.f;  // the kit's clear colour behind everything drawn

// The kit writes the console through ofConsole. Text that other code prints with stdio is flushed
// once per frame as well; until then it collects in a buffer this large, so a terminal, which
// stdio would otherwise be given one line at a time, costs a write per frame.
constexpr std::size_t consoleBufferSize = 1 << 16;

void bufferConsoleByFrame() {
    static bool done = false;
    if (done) return;
    done = true;
    // Given here, as stdio sizes a buffer it allocates by the device (a terminal's is 1 KiB).
    static char buffer[consoleBufferSize];
    std::fflush(stdout);
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Keys
//-----------------------------------------------------------------------------

int ofAppGLFWWindow::keyFromGLFW(int glfwKey, int mods) {
    if (glfwKey >= GLFW_KEY_A && glfwKey <= GLFW_KEY_Z) {
        return (mods & GLFW_MOD_SHIFT) ? glfwKey : glfwKey - GLFW_KEY_A + 'a';
    }
    // GLFW names the printable keys of the US layout by their ASCII characters.
    switch (glfwKey) {
        case GLFW_KEY_SPACE:
        case GLFW_KEY_APOSTROPHE:
        case GLFW_KEY_COMMA:
        case GLFW_KEY_MINUS:
        case GLFW_KEY_PERIOD:
        case GLFW_KEY_SLASH:
        case GLFW_KEY_SEMICOLON:
        case GLFW_KEY_EQUAL:
        case GLFW_KEY_LEFT_BRACKET:
        case GLFW_KEY_BACKSLASH:
        case GLFW_KEY_RIGHT_BRACKET:
        case GLFW_KEY_GRAVE_ACCENT:
            return glfwKey;
        default:
            break;
    }
    if (glfwKey >= GLFW_KEY_0 && glfwKey <= GLFW_KEY_9) return glfwKey;
    if (glfwKey >= GLFW_KEY_KP_0 && glfwKey <= GLFW_KEY_KP_9) return glfwKey - GLFW_KEY_KP_0 + '0';
    switch (glfwKey) {
        case GLFW_KEY_KP_DECIMAL: return '.';
        case GLFW_KEY_KP_DIVIDE: return '/';
        case GLFW_KEY_KP_MULTIPLY: return '*';
        case GLFW_KEY_KP_SUBTRACT: return '-';
        case GLFW_KEY_KP_ADD: return '+';
        case GLFW_KEY_KP_EQUAL: return '=';
        case GLFW_KEY_ESCAPE: return OF_KEY_ESC;
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER: return OF_KEY_RETURN;
        case GLFW_KEY_TAB: return '\t';
        case GLFW_KEY_BACKSPACE: return OF_KEY_BACKSPACE;
        case GLFW_KEY_DELETE: return OF_KEY_DEL;
        case GLFW_KEY_LEFT_SHIFT: return OF_KEY_LEFT_SHIFT;
        case GLFW_KEY_RIGHT_SHIFT: return OF_KEY_RIGHT_SHIFT;
        case GLFW_KEY_LEFT_CONTROL: return OF_KEY_LEFT_CONTROL;
        case GLFW_KEY_RIGHT_CONTROL: return OF_KEY_RIGHT_CONTROL;
        case GLFW_KEY_LEFT_ALT: return OF_KEY_LEFT_ALT;
        case GLFW_KEY_RIGHT_ALT: return OF_KEY_RIGHT_ALT;
        case GLFW_KEY_LEFT_SUPER: return OF_KEY_LEFT_SUPER;
        case GLFW_KEY_RIGHT_SUPER: return OF_KEY_RIGHT_SUPER;
        default: return 0;
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Callbacks
//-----------------------------------------------------------------------------

namespace {

ofAppGLFWWindowState* stateOf(GLFWwindow* window);

template <class Call>
void forEachListener(ofAppGLFWWindowState& s, Call call) {
    // A copy, so a listener may remove itself while being told.
    std::vector<ofAppGLFWWindow::Listener*> listeners = s.listeners;
    for (auto* l : listeners) call(*l);
}

void onKey(GLFWwindow* window, int glfwKey, int scancode, int action, int mods) {
    ofAppGLFWWindowState* s = stateOf(window);
    if (!s) return;
    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
        // A release reports the key its press reported, even if Shift changed in between.
        auto held = s->heldKeys.find(glfwKey);
        int key = held != s->heldKeys.end() ? held->second : ofAppGLFWWindow::keyFromGLFW(glfwKey, mods);
        s->heldKeys[glfwKey] = key;
        ofNotifyKeyPressed(key, glfwKey, scancode);
        if (s->app) s->app->keyPressed(key);
    } else if (action == GLFW_RELEASE) {
        auto held = s->heldKeys.find(glfwKey);
        int key = ofAppGLFWWindow::keyFromGLFW(glfwKey, mods);
        if (held != s->heldKeys.end()) {
            key = held->second;
            s->heldKeys.erase(held);
        }
        ofNotifyKeyReleased(key, glfwKey, scancode);
        if (s->app) s->app->keyReleased(key);
    }
    forEachListener(*s, [&](ofAppGLFWWindow::Listener& l) { l.onKey(glfwKey, scancode, action, mods); });
    // The kit's own Escape handling: it ends the loop.
    if (glfwKey == GLFW_KEY_ESCAPE && action == GLFW_PRESS) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void onChar(GLFWwindow* window, unsigned int codepoint) {
    if (auto* s = stateOf(window)) forEachListener(*s, [&](ofAppGLFWWindow::Listener& l) { l.onChar(codepoint); });
}

void cursorPosition(GLFWwindow* window, int& x, int& y) {
    double cx = 0, cy = 0;
    glfwGetCursorPos(window, &cx, &cy);
    x = static_cast<int>(cx);
    y = static_cast<int>(cy);
}

void onMouseButton(GLFWwindow* window, int button, int action, int mods) {
    ofAppGLFWWindowState* s = stateOf(window);
    if (!s) return;
    int x = 0, y = 0;
    cursorPosition(window, x, y);
    if (action == GLFW_PRESS) {
        s->buttonsHeld |= 1 << button;
        s->lastButton = button;
        if (s->app) s->app->mousePressed(x, y, button);
    } else {
        s->buttonsHeld &= ~(1 << button);
        if (s->app) s->app->mouseReleased(x, y, button);
    }
    forEachListener(*s, [&](ofAppGLFWWindow::Listener& l) { l.onMouseButton(button, action, mods); });
}

void onCursorPos(GLFWwindow* window, double cx, double cy) {
    ofAppGLFWWindowState* s = stateOf(window);
    if (!s || !s->app) return;
    int x = static_cast<int>(cx), y = static_cast<int>(cy);
    if (s->buttonsHeld) {
        s->app->mouseDragged(x, y, s->lastButton);
    } else {
        s->app->mouseMoved(x, y);
    }
}

void onScroll(GLFWwindow* window, double dx, double dy) {
    ofAppGLFWWindowState* s = stateOf(window);
    if (!s) return;
    int x = 0, y = 0;
    cursorPosition(window, x, y);
    if (s->app) s->app->mouseScrolled(x, y, static_cast<float>(dx), static_cast<float>(dy));
    forEachListener(*s, [&](ofAppGLFWWindow::Listener& l) { l.onScroll(dx, dy); });
}

void onCursorEnter(GLFWwindow* window, int entered) {
    ofAppGLFWWindowState* s = stateOf(window);
    if (!s) return;
    int x = 0, y = 0;
    cursorPosition(window, x, y);
    if (s->app) {
        if (entered) {
            s->app->mouseEntered(x, y);
        } else {
            s->app->mouseExited(x, y);
        }
    }
    forEachListener(*s, [&](ofAppGLFWWindow::Listener& l) { l.onCursorEnter(entered); });
}

void onWindowFocus(GLFWwindow* window, int focused) {
    if (auto* s = stateOf(window)) forEachListener(*s, [&](ofAppGLFWWindow::Listener& l) { l.onWindowFocus(focused); });
}

void onWindowSize(GLFWwindow* window, int w, int h) {
    ofAppGLFWWindowState* s = stateOf(window);
    if (!s) return;
    ofGetWindowState().width = w;
    ofGetWindowState().height = h;
    if (s->app) s->app->windowResized(w, h);
}

ofAppGLFWWindowState* stateOf(GLFWwindow* window) {
    return static_cast<ofAppGLFWWindowState*>(glfwGetWindowUserPointer(window));
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Set-up, frame loop and close
//-----------------------------------------------------------------------------

ofAppGLFWWindow::ofAppGLFWWindow() : state(std::make_unique<ofAppGLFWWindowState>()) {}

ofAppGLFWWindow::~ofAppGLFWWindow() { close(); }

bool ofAppGLFWWindow::setup(int w, int h, ofWindowMode screenMode) {
    ofAppGLFWWindowState& s = *state;
    if (s.window) return true;
    setupErrors().clear();
    collectingErrors() = true;
    glfwSetErrorCallback(onGlfwError);
    std::string failure;
    if (!glfwInit()) {
        failure = "no display to open it on: GLFW couldn't start";
    } else {
        s.glfwStarted = true;
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
        GLFWmonitor* monitor = screenMode == OF_WINDOW ? nullptr : glfwGetPrimaryMonitor();
        s.window = glfwCreateWindow(w, h, program_invocation_short_name, monitor, nullptr);
        if (!s.window) {
            failure = "GLFW couldn't create a window with an OpenGL 2.1 context";
        } else {
            glfwMakeContextCurrent(s.window);
            glewExperimental = GL_TRUE;
            GLenum glew = glewInit();
            if (glew != GLEW_OK) {
                failure = std::string("GLEW couldn't start: ") + reinterpret_cast<const char*>(glewGetErrorString(glew));
            }
        }
    }
    collectingErrors() = false;
    if (!failure.empty()) {
        if (!setupErrors().empty()) failure += " (" + setupErrors() + ")";
        ofLogFatalError("ofAppGLFWWindow") << "couldn't open the " << w << "x" << h << " window: " << failure;
        close();
        return false;
    }
    // The loop paces itself at the kit's frame rate; waiting for the display's refresh on top
    // would halve the rate whenever a frame misses it.
    glfwSwapInterval(0);
    glfwSetWindowUserPointer(s.window, &s);
    glfwSetKeyCallback(s.window, onKey);
    glfwSetCharCallback(s.window, onChar);
    glfwSetMouseButtonCallback(s.window, onMouseButton);
    glfwSetCursorPosCallback(s.window, onCursorPos);
    glfwSetScrollCallback(s.window, onScroll);
    glfwSetCursorEnterCallback(s.window, onCursorEnter);
    glfwSetWindowFocusCallback(s.window, onWindowFocus);
    glfwSetWindowSizeCallback(s.window, onWindowSize);
    int width = 0, height = 0;
    glfwGetWindowSize(s.window, &width, &height);
    ofGetWindowState().width = width;
    ofGetWindowState().height = height;
    ofGetWindowState().frameRate = 0.f;
    return true;
}

void ofAppGLFWWindow::run(ofBaseApp& app) {
    ofAppGLFWWindowState& s = *state;
    if (!s.window) return;
    s.app = &app;
    s.frameTimes.clear();
    bufferConsoleByFrame();
    // Told to stop while the window was made: the app is not set up only to be ended.
    if (ofGetStopSignal() == 0) app.setup();
    const auto period = std::chrono::nanoseconds(1000000000 / targetFrameRate);
    auto next = Clock::now() + period;
    while (!shouldEnd(s.window)) {
        app.update();
        // What the update printed leaves within the frame, all at once; the console's writer
        // writes it, so a console that does not read never holds up the frame.
        ofGetConsole().flush();
        std::cout.flush();
        std::fflush(stdout);

        int fbWidth = 0, fbHeight = 0;
        glfwGetFramebufferSize(s.window, &fbWidth, &fbHeight);
        glViewport(0, 0, fbWidth, fbHeight);
        glClearColor(backgroundGrey, backgroundGrey, backgroundGrey, 1.f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Pixel coordinates with the origin at the top left, as the kit's drawing expects.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, fbWidth, fbHeight, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        app.draw();
        glfwSwapBuffers(s.window);

        auto now = Clock::now();
        s.frameTimes.push_back(now);
        while (s.frameTimes.size() > static_cast<std::size_t>(targetFrameRate) + 1) s.frameTimes.pop_front();
        if (s.frameTimes.size() >= 2) {
            double span = std::chrono::duration<double>(s.frameTimes.back() - s.frameTimes.front()).count();
            if (span > 0) ofGetWindowState().frameRate = static_cast<float>((s.frameTimes.size() - 1) / span);
        }
        int width = 0, height = 0;
        glfwGetWindowSize(s.window, &width, &height);
        ofGetWindowState().width = width;
        ofGetWindowState().height = height;

        // Input is handled between frames, while waiting for the next one; a late frame
        // starts the next one at once instead of racing to catch up.
        glfwPollEvents();
        if (now > next) next = now;
        while (!shouldEnd(s.window)) {
            auto left = next - Clock::now();
            if (left <= Clock::duration::zero()) break;
            glfwWaitEventsTimeout(std::chrono::duration<double>(left).count());
        }
        next += period;
    }
    // A stop signal ends the loop as the close button does: the same road from here on.
    if (ofGetStopSignal() != 0) glfwSetWindowShouldClose(s.window, GLFW_TRUE);
    s.app = nullptr;
}

void ofAppGLFWWindow::close() {
    ofAppGLFWWindowState& s = *state;
    if (s.window) {
        // No key stays held in a window that is gone.
        auto held = s.heldKeys;
        s.heldKeys.clear();
        for (auto& [keycode, key] : held) ofNotifyKeyReleased(key, keycode);
        forEachListener(s, [](Listener& l) { l.onWindowClosing(); });
        glfwDestroyWindow(s.window);
        s.window = nullptr;
    }
    s.listeners.clear();
    s.app = nullptr;
    if (s.glfwStarted) {
        glfwTerminate();
        s.glfwStarted = false;
    }
}

void ofAppGLFWWindow::setWindowShouldClose() {
    if (state->window) glfwSetWindowShouldClose(state->window, GLFW_TRUE);
}

GLFWwindow* ofAppGLFWWindow::getGLFWWindow() const { return state->window; }

void ofAppGLFWWindow::addListener(Listener* listener) {
    auto& ls = state->listeners;
    if (listener && std::find(ls.begin(), ls.end(), listener) == ls.end()) ls.push_back(listener);
}

void ofAppGLFWWindow::removeListener(Listener* listener) {
    auto& ls = state->listeners;
    ls.erase(std::remove(ls.begin(), ls.end(), listener), ls.end());
}
