// ofxImGui::Gui on the GLFW and OpenGL2 backends of Dear ImGui. The backends get no callbacks
// of their own: the kit's window hands its input on, and the binding switches to its own
// context for it, so input never lands in whichever context happens to be current.
#include "ofxImGui.h"

#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl2.h>

#include <GLFW/glfw3.h>

#include "ofAppRunner.h"
#include "ofLog.h"
#include "ofWindowState.h"

namespace ofxImGui {

struct Gui::State {
    ImGuiContext* context = nullptr;     // owned; created by the first setup
    ofAppGLFWWindow* window = nullptr;   // the window the backends are bound to, or null
    bool inFrame = false;                // between begin() and end()
};

namespace {

// Makes a context current for one piece of work and restores the previous one.
class ContextScope {
public:
    explicit ContextScope(ImGuiContext* context) : previous(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~ContextScope() { ImGui::SetCurrentContext(previous); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ImGuiContext* previous;
};

// The binding's default theme, used when setup is given none.
void applyDefaultTheme() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.f;  // a panel that fills the application window has square corners
    style.FrameRounding = 2.f;
    style.GrabRounding = 2.f;
}

}  // namespace

Gui::Gui() : state(std::make_unique<State>()) {}

Gui::~Gui() {
    if (!state->context) return;
    unbindWindow();
    ImGui::DestroyContext(state->context);  // also clears it when it is the current one
}

void Gui::setup() {
    State& s = *state;
    if (!s.context) {
        s.context = ImGui::CreateContext();
        ImGui::SetCurrentContext(s.context);
        applyDefaultTheme();
        if (!ofGetCurrentWindow()) {
            ImGuiIO& io = ImGui::GetIO();
            io.IniFilename = nullptr;  // no window, no layout worth keeping
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            ofLogVerbose("ofxImGui::Gui") << "setup(): no window; ImGui runs without its GLFW and OpenGL2 backends";
        }
    }
    ImGui::SetCurrentContext(s.context);
    if (!s.window && ofGetCurrentWindow()) bindWindow(*ofGetCurrentWindow());
}

void Gui::bindWindow(ofAppGLFWWindow& window) {
    State& s = *state;
    ContextScope scope(s.context);
    if (!ImGui_ImplGlfw_InitForOpenGL(window.getGLFWWindow(), false) || !ImGui_ImplOpenGL2_Init()) {
        ofLogError("ofxImGui::Gui") << "setup(): couldn't start the GLFW and OpenGL2 backends";
        return;
    }
    s.window = &window;
    window.addListener(this);
}

void Gui::unbindWindow() {
    State& s = *state;
    if (!s.window) return;
    ContextScope scope(s.context);
    // The window and its GL context still exist: the font texture and cursors go with them.
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    s.window->removeListener(this);
    s.window = nullptr;
}

void Gui::begin() {
    State& s = *state;
    if (!s.context) {
        ofLogError("ofxImGui::Gui") << "begin(): setup() has not run";
        return;
    }
    ImGui::SetCurrentContext(s.context);
    if (s.inFrame) return;
    if (s.window) {
        ImGui_ImplOpenGL2_NewFrame();
        ImGui_ImplGlfw_NewFrame();
    } else {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(static_cast<float>(ofGetWidth()), static_cast<float>(ofGetHeight()));
        io.DeltaTime = 1.f / ofAppGLFWWindow::targetFrameRate;
    }
    ImGui::NewFrame();
    s.inFrame = true;
}

void Gui::end() {
    State& s = *state;
    if (!s.context || !s.inFrame) return;
    ImGui::SetCurrentContext(s.context);
    ImGui::Render();
    if (s.window) ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    s.inFrame = false;
}

ImGuiContext* Gui::getContext() const { return state->context; }

bool Gui::isBoundToWindow() const { return state->window != nullptr; }

void Gui::onKey(int key, int scancode, int action, int mods) {
    ContextScope scope(state->context);
    ImGui_ImplGlfw_KeyCallback(state->window->getGLFWWindow(), key, scancode, action, mods);
}

void Gui::onChar(unsigned int codepoint) {
    ContextScope scope(state->context);
    ImGui_ImplGlfw_CharCallback(state->window->getGLFWWindow(), codepoint);
}

void Gui::onMouseButton(int button, int action, int mods) {
    ContextScope scope(state->context);
    ImGui_ImplGlfw_MouseButtonCallback(state->window->getGLFWWindow(), button, action, mods);
}

void Gui::onScroll(double x, double y) {
    ContextScope scope(state->context);
    ImGui_ImplGlfw_ScrollCallback(state->window->getGLFWWindow(), x, y);
}

void Gui::onWindowFocus(int focused) {
    ContextScope scope(state->context);
    ImGui_ImplGlfw_WindowFocusCallback(state->window->getGLFWWindow(), focused);
}

void Gui::onCursorEnter(int entered) {
    ContextScope scope(state->context);
    ImGui_ImplGlfw_CursorEnterCallback(state->window->getGLFWWindow(), entered);
}

void Gui::onWindowClosing() {
    state->inFrame = false;
    unbindWindow();
}

}  // namespace ofxImGui
