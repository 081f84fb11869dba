// ofxImGuiParameter: one parameter panel, a Dear ImGui window showing a tree of widgets for
// the parameters and groups added to it, with a menu bar, shortcuts, a popup and a settings file.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "ofAbstractParameter.h"
#include "ofEvent.h"
#include "ofEvents.h"
#include "ofRectangle.h"

namespace ofxImGui {
class Gui;
}
class XmlTagStack;

class ofxImGuiParameter {
public:
    // [SECTION] Draw tree

    // A widget function: draws the parameter's widgets into the current ImGui window and writes
    // edits back. It is also the node's kind; null stands for a group.
    using DrawFunc = void (*)(ofAbstractParameter&);

    // One node of the draw tree. Destroying a node frees neither its children nor their subtrees;
    // clearTree tears whole trees down.
    struct ParameterNode {
        std::shared_ptr<ofAbstractParameter> parameter;  // shares the added parameter's value (a texture: its preview)
        DrawFunc draw = nullptr;                         // widget function; null for a group
        bool isOpen = false;                             // a group's header is open
        std::vector<ParameterNode*> children;            // owned; a group's kept members in order
    };

    // [SECTION] Value types shown by the widgets

    // A choice among named entries, shown as a combo box. Nothing keeps index inside names.
    struct EnumType {
        int32_t index = 0;               // chosen entry, counted from 0
        std::vector<std::string> names;  // entries in the order shown

        // Text form: the chosen entry (the first one when index is outside names, empty without
        // entries). Reading a text chooses the first equal entry of the value's own names; a
        // text that matches none leaves index alone and fails the stream.
        friend std::ostream& operator<<(std::ostream& os, const EnumType& e) {
            if (e.names.empty()) return os;
            bool inside = e.index >= 0 && static_cast<std::size_t>(e.index) < e.names.size();
            return os << e.names[inside ? static_cast<std::size_t>(e.index) : 0];
        }
        friend std::istream& operator>>(std::istream& is, EnumType& e) {
            std::string text;
            std::getline(is, text);
            for (std::size_t i = 0; i < e.names.size(); ++i) {
                if (e.names[i] == text) {
                    e.index = static_cast<int32_t>(i);
                    return is;
                }
            }
            is.setstate(std::ios::failbit);
            return is;
        }
    };

    // A number that carries its own widget: style 1 number input (steps), 2 slider (bounds),
    // 3 drag (speed, lower bound; upper bound 0). Any other style has no widget.
    template <typename T>
    struct ValueType {
        T value = T();          // the number shown and edited
        T minOrStep = T();      // style 1: step; 2: lower bound; 3: drag speed
        T maxOrStepFast = T();  // style 1: fast step; 2: upper bound; 3: lower bound
        int32_t style = 0;      // which widget shows the value

        // Text form "value, minOrStep, maxOrStepFast, style", like the kit's vectors.
        friend std::ostream& operator<<(std::ostream& os, const ValueType& v) {
            return os << v.value << ", " << v.minOrStep << ", " << v.maxOrStepFast << ", " << v.style;
        }
        friend std::istream& operator>>(std::istream& is, ValueType& v) {
            is >> v.value;
            is.ignore(2);
            is >> v.minOrStep;
            is.ignore(2);
            is >> v.maxOrStepFast;
            is.ignore(2);
            is >> v.style;
            return is;
        }
    };

    // A button; setting the parameter only fires its notification. N 1: drawn on the line of
    // the item before it. No text form, so such parameters are never saved.
    template <int N>
    struct EventType {};

    // [SECTION] Construction

    ofxImGuiParameter() = default;
    ~ofxImGuiParameter();  // unregisters the panel (both class locks held) and frees its tree, set up or not
    ofxImGuiParameter(const ofxImGuiParameter&) = delete;  // instances refers to panels by address
    ofxImGuiParameter& operator=(const ofxImGuiParameter&) = delete;

    // [SECTION] Shared GUI and panel window

    static void setupGui();                                                  // creates and sets up the shared GUI binding
    static void drawAll();                                                   // draws every registered panel in one GUI frame
    bool setup(const std::string& name, const ofRectangle& rect, int style); // names, places and (first time) registers the panel
    void unregister();                                                       // out of instances, key listener off, tree cleared
    void drawWindow();                                                       // draws this panel for one frame
    void onKeyPressed(ofKeyEventArgs& args);                                 // the panel's shortcuts

    // [SECTION] Parameters

    // Appends a node for the parameter (a group with all its members; a group met again inside
    // itself is left out) to roots; null when its type has no widget. The node belongs to the panel.
    ParameterNode* add(ofAbstractParameter& parameter, int style);
    // Destroys every node of the list with its subtree, last first, and leaves the list empty.
    static void clearTree(std::vector<ParameterNode*>& nodes);

    // [SECTION] Settings file and message popup

    bool load(const std::string& path);                             // empty path: settingsFile
    bool save(const std::string& path);                             // empty path: settingsFile
    void postMessage(const std::string& title, const std::string& text);
    void drawMessage();                                             // the popup for one frame
    void loadWithMessage();                                         // load, result posted to the popup
    void saveWithMessage();                                         // save, result posted to the popup

    // [SECTION] Panel data, in this order

    ofEvent<void> drawBeginE;               // inside the window, after the menu bar, before the tree
    ofEvent<void> drawEndE;                 // inside the window, after the tree
    ofEvent<const std::string> savedE;      // after a successful save, with the resolved path
    ofEvent<const std::string> loadedE;     // after a successful load, with the resolved path
    std::mutex panelMutex;                  // taken by setup and the destructor, after instanceMutex
    DrawFunc defaultIntWidget = nullptr;    // plain int of a style other than 1, 2, 3; chosen by the first setup
    DrawFunc defaultFloatWidget = nullptr;  // plain float of a style other than 1, 2, 3; chosen by the first setup
    std::string name;                       // window title and identity, popup title prefix
    std::string settingsFile;               // default settings file; name + ".xml" at the first setup
    std::string messageText;                // popup body
    std::string messageTitle;               // popup window title: name + "::" + title
    std::string helpText = "Vesperkin";     // the disabled entry of the "Help" menu
    ofRectangle windowRect{0, 0, 0, 0};     // window position and size in screen pixels
    std::vector<ParameterNode*> roots;      // owned top-level nodes in the order of adding
    uint64_t messageFrames = 0;             // popup countdown; drawn while not 0
    bool isVisible = true;                  // the window is shown
    bool isRegistered = false;              // in instances and listening to keys
    bool isLockedShortcut = false;          // option "Lock Shortcut"
    bool isFocused = false;                 // the window had the focus in its last drawn frame (none before the first)
    bool isEnableMessage = true;            // option "Enable Message"
    bool isMessageAutoGone = true;          // option "Message Auto Gone"
    bool isFittingWindow = false;           // option "Fit Window"

    // [SECTION] Class-wide state

    inline static const ofRectangle defaultRect{10, 10, 320, 640};  // a ready rectangle for setup
    inline static std::vector<ofxImGuiParameter*> instances;         // registered panels, not owned, in drawing order
    inline static ofEvent<void> guiDrawE;                            // once per drawAll, before any panel
    inline static std::mutex instanceMutex;                          // guards instances and sharedGui
    inline static ofxImGui::Gui* sharedGui = nullptr;                // the one GUI binding; never destroyed

private:
    // save's merge of the placement, the flags and the parameter values into a document.
    void mergeSettings(XmlTagStack& tags) const;
    // add's recursive form: appends the new node to target (roots, or a group node's children).
    // path holds the groups being added on the way down to this parameter.
    ParameterNode* add(ofAbstractParameter& parameter, int style, std::vector<ParameterNode*>& target,
                       std::vector<const ofParameterGroup*>& path);
};

// Draws one node and its subtree, 8 pixels further in than its parent, each child inside the
// ID scope of its index. Runs between the window's Begin and End.
void drawNode(ofxImGuiParameter::ParameterNode& node);
