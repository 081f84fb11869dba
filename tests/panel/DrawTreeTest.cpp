// The draw tree: a fresh panel's data, indentation per level, group headers and their open
// flags, ID scopes, and tearing trees down.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ImGuiHarness.h"
#include "PanelTestSupport.h"
#include "ParameterWidgets.h"
#include "ofParameterGroup.h"
#include "ofxImGuiParameter.h"

using Node = ofxImGuiParameter::ParameterNode;

namespace {

// A widget function that notes where the cursor stood when it was called.
std::map<std::string, float> cursorX;
// Stores the cursor X under the parameter's name each time it draws. A name missing from the map
// means that leaf was not drawn since SetUp cleared the map.
void recordCursor(ofAbstractParameter& parameter) { cursorX[parameter.getName()] = ImGui::GetCursorPosX(); }

// Allocated with new and owned by the roots vector; TearDown's clearTree frees it.
Node* leaf(const std::string& name) {
    auto* node = new Node();
    node->parameter = std::make_shared<ofParameter<int>>(name, 0);
    node->draw = recordCursor;
    return node;
}

// Builds a group node the way add leaves one: no draw function, a group parameter, and the open
// flag preset.
Node* group(const std::string& name, std::vector<Node*> children, bool isOpen) {
    auto* node = new Node();
    auto parameter = std::make_shared<ofParameterGroup>();
    parameter->setName(name);
    node->parameter = parameter;
    node->isOpen = isOpen;
    node->children = std::move(children);
    return node;
}

// Draws roots as the panel's window does: each inside the ID scope of its index.
void drawRoots(std::vector<Node*>& roots) {
    // Each root is drawn inside an ID scope of its index; headerId rebuilds IDs from this same
    // path.
    for (std::size_t i = 0; i < roots.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        drawNode(*roots[i]);
        ImGui::PopID();
    }
}

class PanelTree : public testing::Test {
protected:
    ImGuiHarness ui;
    std::vector<Node*> roots;
    float baseX = 0;
    void SetUp() override {
        cursorX.clear();
        // baseX is read at the start of every frame, so the indent checks measure from the content
        // start of the window.
        ui.scene = [this] {
            baseX = ImGui::GetCursorPosX();
            drawRoots(roots);
        };
    }
    void TearDown() override { ofxImGuiParameter::clearTree(roots); }
    // Rebuilds a header's ID: the window scope, then one int scope per index on the path, then the
    // label. {1, 0} with "same" hashes window, then 1, then 0, then "same", so child nodes are
    // also scoped by their index.
    ImGuiID headerId(std::initializer_list<int> path, const char* label) {
        ImGuiID scope = ui.windowId(ImGuiHarness::kWindow);
        for (int i : path) scope = ImGuiHarness::id(scope, i);
        return ImGuiHarness::id(scope, label);
    }
};

}  // namespace

// Also checks the class-wide defaultRect and sharedGui, which are static members, not per panel.
TEST(PanelData, FreshPanelHasItsStartingValues) {
    ofxImGuiParameter panel;
    EXPECT_TRUE(panel.isVisible);
    EXPECT_TRUE(panel.isEnableMessage);
    EXPECT_TRUE(panel.isMessageAutoGone);
    EXPECT_FALSE(panel.isRegistered);
    EXPECT_FALSE(panel.isLockedShortcut);
    EXPECT_FALSE(panel.isFocused);
    EXPECT_FALSE(panel.isFittingWindow);
    EXPECT_EQ(panel.helpText, "Vesperkin");
    EXPECT_TRUE(panel.name.empty());
    EXPECT_TRUE(panel.settingsFile.empty());
    EXPECT_TRUE(panel.messageText.empty());
    EXPECT_TRUE(panel.messageTitle.empty());
    EXPECT_EQ(panel.windowRect, ofRectangle(0, 0, 0, 0));
    EXPECT_TRUE(panel.roots.empty());
    EXPECT_EQ(panel.messageFrames, 0u);
    EXPECT_EQ(panel.defaultIntWidget, nullptr);
    EXPECT_EQ(panel.defaultFloatWidget, nullptr);
    EXPECT_EQ(ofxImGuiParameter::defaultRect, ofRectangle(10, 10, 320, 640));
    EXPECT_EQ(ofxImGuiParameter::sharedGui, nullptr);
}

// Even a top-level leaf is indented once, so the offsets are 8, 16 and 24 for depths 0, 1 and 2.
TEST_F(PanelTree, EveryLevelIsIndentedEightPixelsFurther) {
    roots.push_back(leaf("top"));
    roots.push_back(group("g", {leaf("inGroup"), group("gg", {leaf("inInner")}, true)}, true));
    // cursorX is overwritten each frame, so the checked values are those of the second frame.
    ui.frames(2);
    EXPECT_FLOAT_EQ(cursorX.at("top") - baseX, 8.0f);
    EXPECT_FLOAT_EQ(cursorX.at("inGroup") - baseX, 16.0f);
    EXPECT_FLOAT_EQ(cursorX.at("inInner") - baseX, 24.0f);
}

TEST_F(PanelTree, OpenFlagFollowsTheHeader) {
    roots.push_back(group("closed", {leaf("a")}, false));
    roots.push_back(group("open", {leaf("b")}, true));
    // A group with no children still has a header that toggles.
    roots.push_back(group("empty", {}, false));
    ui.frame();
    EXPECT_FALSE(roots[0]->isOpen);
    EXPECT_EQ(cursorX.count("a"), 0u);  // a closed group draws no children
    // isOpen set at creation opens the header on its first draw.
    EXPECT_TRUE(roots[1]->isOpen);      // open at once
    EXPECT_EQ(cursorX.count("b"), 1u);

    // clickItem first hovers frame by frame to find the header, then clicks it, so each call runs
    // many frames.
    ui.clickItem(headerId({1}, "open"));
    EXPECT_FALSE(roots[1]->isOpen);
    ui.clickItem(headerId({0}, "closed"));
    EXPECT_TRUE(roots[0]->isOpen);
    EXPECT_EQ(cursorX.count("a"), 1u);
    ui.clickItem(headerId({2}, "empty"));
    EXPECT_TRUE(roots[2]->isOpen);
    ui.clickItem(headerId({2}, "empty"));
    EXPECT_FALSE(roots[2]->isOpen);
}

TEST_F(PanelTree, OpenFlagWrittenAfterTheFirstDrawIsOverwrittenByTheHeader) {
    roots.push_back(group("g", {}, true));
    ui.frame();
    // Once the header exists it keeps its own open state, and the next draw writes that state back
    // over the node's flag.
    roots[0]->isOpen = false;  // as a load after the header exists would
    ui.frame();
    EXPECT_TRUE(roots[0]->isOpen);
}

TEST_F(PanelTree, EqualNamesInDifferentPlacesAreIndependent) {
    roots.push_back(group("same", {leaf("first")}, false));
    roots.push_back(group("outer", {group("same", {leaf("second")}, false)}, true));
    ui.frame();
    // Only the nested "same" opens; the root "same" has a different ID path and stays closed.
    ui.clickItem(headerId({1, 0}, "same"));
    EXPECT_FALSE(roots[0]->isOpen);
    EXPECT_TRUE(roots[1]->children[0]->isOpen);
    EXPECT_EQ(cursorX.count("first"), 0u);
    EXPECT_EQ(cursorX.count("second"), 1u);
}

TEST_F(PanelTree, ClearTreeFreesEveryNodeOfNestedGroups) {
    // Called on an empty list it does nothing.
    ofxImGuiParameter::clearTree(roots);  // an empty list: nothing happens
    EXPECT_TRUE(roots.empty());

    ofxImGuiParameter panel;
    panel.defaultIntWidget = drawIntSlider;
    ofParameter<int> a("a", 0);
    ofParameter<bool> b("b", false);
    ofParameterGroup inner("inner", a, b);
    // a and b are members of more than one group, and a is also added as a root, so they get
    // several nodes.
    ofParameterGroup middle("middle", inner, a);
    ofParameterGroup outer("outer", middle, b);
    panel.add(outer, 0);
    panel.add(a, 0);
    ASSERT_EQ(panel.roots.size(), 2u);

    std::vector<std::weak_ptr<ofAbstractParameter>> held;
    std::function<void(const std::vector<Node*>&)> collect = [&](const std::vector<Node*>& nodes) {
        for (Node* n : nodes) {
            held.push_back(n->parameter);
            collect(n->children);
        }
    };
    collect(panel.roots);
    // Eight nodes: outer, middle, inner, a and b in inner, a in middle, b in outer, and the root
    // a.
    ASSERT_EQ(held.size(), 8u);
    ofxImGuiParameter::clearTree(panel.roots);
    EXPECT_TRUE(panel.roots.empty());
    // Each weak pointer expiring shows that the node's reference was the last owner, so every node
    // held its own reference object.
    for (auto& w : held) EXPECT_TRUE(w.expired());  // every node let go of its reference
}

TEST(PanelData, APanelNeverSetUpFreesItsTreeWhenDestroyed) {
    ofParameter<int> a("a", 0);
    ofParameterGroup outer("outer", a);
    std::vector<std::weak_ptr<ofAbstractParameter>> held;
    {
        ofxImGuiParameter panel;
        panel.add(outer, 0);
        panel.add(a, 0);
        ASSERT_EQ(panel.roots.size(), 2u);
        // The parameters of the group, of its member and of the lone root, all read through weak
        // pointers.
        held = {panel.roots[0]->parameter, panel.roots[0]->children.at(0)->parameter, panel.roots[1]->parameter};
    }
    for (auto& w : held) EXPECT_TRUE(w.expired());
}
