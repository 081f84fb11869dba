// The panel on screen: the shared GUI binding, per-frame drawing of every registered panel,
// set-up and removal of a panel, its window with the menu bar, and its keyboard shortcuts.
#include "ofxImGuiParameter.h"

#include <algorithm>
#include <cassert>
#include <mutex>

#include <imgui.h>

#include "ParameterWidgets.h"
#include "ofEvents.h"
#include "ofWindowState.h"
#include "ofxImGui.h"

namespace {

// GLFW key codes of the shortcut letters, and the lower-case codes treated like them.
constexpr int KEY_H = 72, KEY_h = 104;
constexpr int KEY_L = 76, KEY_l = 108;
constexpr int KEY_S = 83, KEY_s = 115;

// The same priority is passed to every add and remove call for this listener, so each call refers
// to the same registration.
constexpr int KEY_LISTENER_PRIORITY = 200;

}  // namespace

// [SECTION] Shared GUI frame

void ofxImGuiParameter::setupGui() {
    // Only the first call creates the shared binding; every later call runs setup() again on that
    // same object.
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (sharedGui == nullptr) sharedGui = new ofxImGui::Gui();
    sharedGui->setup();
}

void ofxImGuiParameter::drawAll() {
    // The instance lock is held for the whole frame, so setup() and the destructor, which take the
    // same lock, cannot change the panel list while it is being drawn.
    std::lock_guard<std::mutex> lock(instanceMutex);
    // Nothing is drawn until setupGui() has run.
    if (sharedGui == nullptr) return;
    sharedGui->begin();
    // Fired between begin() and end() and before any panel, so listeners can add their own ImGui
    // windows to the same frame.
    ofNotifyEvent(guiDrawE, sharedGui);
    // Panels are drawn in list order, and that order changes when unregister() moves the last
    // panel into a freed slot.
    for (std::size_t i = 0; i < instances.size(); ++i) instances[i]->drawWindow();
    sharedGui->end();
}

// [SECTION] Set-up and removal

bool ofxImGuiParameter::setup(const std::string& name_, const ofRectangle& rect, int style) {
    // The instance lock is always taken before the panel lock, in the same order as in the
    // destructor; taking them in the other order anywhere could deadlock.
    std::lock_guard<std::mutex> instanceLock(instanceMutex);
    std::lock_guard<std::mutex> panelLock(panelMutex);
    name = name_;
    // A settings file chosen before setup() is kept; otherwise it follows the name, so a panel
    // named "Light" uses "Light.xml".
    if (settingsFile.empty()) settingsFile = name + ".xml";
    windowRect.set(rect.x, rect.y, rect.width, rect.height);
    assert(ImGui::GetCurrentContext() && "setupGui() must run before setup()");
    // The assert only acts in debug builds, so this check keeps a release build from using ImGui
    // without a context.
    if (ImGui::GetCurrentContext() != nullptr) ImGui::GetIO().MouseDrawCursor = false;
    // A second setup() only renames and moves the panel; the listener and the widget style stay as
    // set the first time.
    if (!isRegistered) {
        instances.push_back(this);
        // Removing the listener before adding it ensures it is never registered twice.
        ofRemoveListener(ofEvents().keyPressed, this, &ofxImGuiParameter::onKeyPressed, KEY_LISTENER_PRIORITY);
        ofAddListener(ofEvents().keyPressed, this, &ofxImGuiParameter::onKeyPressed, KEY_LISTENER_PRIORITY);
        // Style 1 selects input boxes and 3 selects drag fields; any other value, 0 or 2 included,
        // selects sliders.
        switch (style) {
            case 1:
                defaultIntWidget = drawIntInput;
                defaultFloatWidget = drawFloatInput;
                break;
            case 3:
                defaultIntWidget = drawIntDrag;
                defaultFloatWidget = drawFloatDrag;
                break;
            default:
                defaultIntWidget = drawIntSlider;
                defaultFloatWidget = drawFloatSlider;
                break;
        }
        isRegistered = true;
    }
    return true;
}

// This function takes no lock itself: the destructor calls it with both locks held, because the
// instance list is shared with drawAll().
void ofxImGuiParameter::unregister() {
    if (!isRegistered) return;
    ofRemoveListener(ofEvents().keyPressed, this, &ofxImGuiParameter::onKeyPressed, KEY_LISTENER_PRIORITY);
    auto it = std::find(instances.begin(), instances.end(), this);
    if (it != instances.end()) {
        *it = instances.back();  // the last panel takes the removed one's place
        instances.pop_back();
    }
    clearTree(roots);
    isRegistered = false;
}

ofxImGuiParameter::~ofxImGuiParameter() {
    std::lock_guard<std::mutex> instanceLock(instanceMutex);
    std::lock_guard<std::mutex> panelLock(panelMutex);
    unregister();
    // A panel that was never set up (or was unregistered before) may still hold nodes.
    clearTree(roots);
}

// [SECTION] Window

void ofxImGuiParameter::drawWindow() {
    if (messageFrames != 0) drawMessage();  // a hidden panel still shows its popup
    if (!isVisible) return;

    // In fitting mode, position and size are forced every frame; otherwise they apply only when
    // the window appears, and after that the user moves and resizes it freely.
    const ImGuiCond placement = isFittingWindow ? ImGuiCond_Always : ImGuiCond_Appearing;
    ImGui::SetNextWindowPos(ImVec2(windowRect.x, windowRect.y), placement, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(windowRect.width, windowRect.height), placement);
    ImGuiWindowFlags flags = ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_HorizontalScrollbar;
    if (isFittingWindow) flags |= ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize;

    // Begin() returns false when the window is collapsed, but ImGui still requires the End() below
    // in either case.
    if (ImGui::Begin(name.c_str(), nullptr, flags)) {
        if (isFittingWindow) {
            // Takes effect next frame: the panel follows the application window one frame late.
            windowRect.set(0.0f, 0.0f, static_cast<float>(ofGetWidth()), static_cast<float>(ofGetHeight()));
        } else {
            // Reading back the position and size keeps the user's moves, so the Appearing
            // placement reuses them when the window appears again.
            const ImVec2 pos = ImGui::GetWindowPos();
            const ImVec2 size = ImGui::GetWindowSize();
            windowRect.set(pos.x, pos.y, size.x, size.y);
        }
        // onKeyPressed() reads this to decide whether plain Ctrl shortcuts reach this panel.
        isFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_None);
        if (ImGui::BeginMenuBar()) {
            if (ImGui::BeginMenu("File", true)) {
                if (ImGui::MenuItem("Save", "Ctrl+S", false, true)) saveWithMessage();
                if (ImGui::MenuItem("Load", "Ctrl+L", false, true)) loadWithMessage();
                ImGui::EndMenu();
            }
            if (ImGui::BeginMenu("Option", true)) {
                // The menu item shows "Hidden", so its checkbox is the inverse of isVisible; once
                // ticked, drawWindow() returns early from then on, and only Ctrl+Alt+Shift+H can
                // show the panel again.
                bool hidden = !isVisible;
                ImGui::MenuItem("Hidden", "Crtl+H", &hidden, true);
                isVisible = !hidden;
                ImGui::MenuItem("Fit Window", "", &isFittingWindow, true);
                ImGui::MenuItem("Lock Shortcut", "", &isLockedShortcut, true);
                ImGui::MenuItem("Enable Message", "", &isEnableMessage, true);
                // The auto-gone option is offered only while messages are enabled.
                if (isEnableMessage) ImGui::MenuItem("Message Auto Gone", "", &isMessageAutoGone, true);
                ImGui::EndMenu();
            }
            if (ImGui::BeginMenu("Help", true)) {
                // The help text is shown as a disabled item, so clicking it does nothing.
                ImGui::MenuItem(helpText.c_str(), "", false, false);
                ImGui::EndMenu();
            }
            ImGui::EndMenuBar();
        }
        ofNotifyEvent(drawBeginE, this);
        for (std::size_t i = 0; i < roots.size(); ++i) {
            // Each root gets its own ID scope, so widgets with equal labels under different roots
            // do not collide.
            ImGui::PushID(static_cast<int>(i));
            drawNode(*roots[i]);
            ImGui::PopID();
        }
        ofNotifyEvent(drawEndE, this);
    }
    ImGui::End();
}

// [SECTION] Keyboard shortcuts

void ofxImGuiParameter::onKeyPressed(ofKeyEventArgs& args) {
    // Plain Ctrl shortcuts need an unlocked, visible panel that has focus.
    const bool plainShortcutsOn = !isLockedShortcut && isVisible && isFocused;
    // Control+Alt+Shift reaches every panel, locked, hidden or unfocused.
    if (!plainShortcutsOn && !(ofGetKeyPressed(OF_KEY_ALT) && ofGetKeyPressed(OF_KEY_SHIFT))) return;
    // Control is required in every case: Ctrl+S saves a focused, visible panel; a hidden or locked
    // one needs Ctrl+Alt+Shift+S, and that combination acts on every registered panel at once.
    if (!ofGetKeyPressed(OF_KEY_CONTROL)) return;
    // Upper-case and lower-case codes of each letter act the same.
    switch (args.keycode) {
        case KEY_H:
        case KEY_h:
            isVisible = !isVisible;
            break;
        case KEY_L:
        case KEY_l:
            loadWithMessage();
            break;
        case KEY_S:
        case KEY_s:
            saveWithMessage();
            break;
        default:
            break;
    }
}
