// add: which widget function a parameter gets, by its exact class and the style, and what the
// node holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "MyTex.h"
#include "PanelTestSupport.h"
#include "ParameterWidgets.h"
#include "ofBaseSoundPlayer.h"
#include "ofBaseVideoPlayer.h"
#include "ofParameterGroup.h"
#include "ofUtils.h"
#include "ofxImGuiParameter.h"

using DrawFunc = ofxImGuiParameter::DrawFunc;
using Node = ofxImGuiParameter::ParameterNode;

namespace {

// A friend class other than ofxROPSetter. Read-only parameters built with it are expected to get
// the plain read-only widgets, such as drawReadOnlyInt instead of drawReadOnlyIntSetter.
struct OtherFriend {};

// A subclass with nothing overridden. The cases expect add to refuse it: dispatch goes by the
// exact class, not by the value type alone.
class DerivedInt : public ofParameter<int> {};
// A subclass that only reports itself read-only. Unlike DerivedInt, the cases expect add to keep
// it and give it drawReadOnlyInt.
class ReadOnlyDerivedInt : public ofParameter<int> {
public:
    bool isReadOnly() const override { return true; }
};
// Expected to be refused like DerivedInt; a subclass of ofParameterGroup is not treated as a
// group.
class DerivedGroup : public ofParameterGroup {};
struct Glm3 {  // a vector type the panel has no widget for
    float x = 0, y = 0, z = 0;
};

// A panel as its first setup with that style leaves it: 1 inputs, 3 drags, else sliders.
void setUpDefaults(ofxImGuiParameter& panel, int setupStyle) {
    // Style 1 maps to the input widgets, 3 to the drag widgets, and any other value to the
    // sliders. So setup style 5 or 2 gives drawIntSlider and drawFloatSlider.
    panel.defaultIntWidget = setupStyle == 1 ? drawIntInput : setupStyle == 3 ? drawIntDrag : drawIntSlider;
    panel.defaultFloatWidget = setupStyle == 1 ? drawFloatInput : setupStyle == 3 ? drawFloatDrag : drawFloatSlider;
}

// TearDown clears the panel's roots, so nodes built by add are freed even when an ASSERT ends a
// test early.
class PanelDispatchTest : public testing::Test {
protected:
    ofxImGuiParameter panel;
    // Only the nodes are freed here; the fixture's panel object lives on until the test object is
    // destroyed.
    void TearDown() override { ofxImGuiParameter::clearTree(panel.roots); }
};

// Returns a factory, not a parameter, so each case builds a fresh parameter inside the loop; the
// lambda holds its own copy of value.
template <typename T>
std::function<std::shared_ptr<ofAbstractParameter>()> make(T value = T()) {
    return [value] { return std::make_shared<ofParameter<T>>("p", value); };
}
// Builds an ofReadOnlyParameter whose friend class is Friend; the friend class alone separates the
// setter and plain read-only cases.
template <typename T, typename Friend>
std::function<std::shared_ptr<ofAbstractParameter>()> makeReadOnly(T value = T()) {
    return [value] { return std::make_shared<ofReadOnlyParameter<T, Friend>>("p", value); };
}
// Default-constructs P and names it "p". This lets the name check in the loop also hold for
// class-built parameters, which have no name argument.
template <typename P>
std::function<std::shared_ptr<ofAbstractParameter>()> makeClass() {
    return [] {
        auto p = std::make_shared<P>();
        p->setName("p");
        return p;
    };
}

}  // namespace

TEST_F(PanelDispatchTest, EveryKindGetsItsWidget) {
    // setupStyle goes to setUpDefaults and style goes to add. Styles outside 1 to 3 fall back to
    // the panel's default: "int 4, set up 3" gives drag. For ValueType cases the fourth field
    // picks the widget and the add style plays no part: value 1 with style 3 gives the input
    // widget, while 0 and 4 are refused.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<ofAbstractParameter>()> parameter;
        int setupStyle;
        int style;
        DrawFunc expected;  // null with kept: a group
        // When kept is false, add must return null and leave roots empty; expected is then unused.
        bool kept;
    } cases[] = {
        {"group", makeClass<ofParameterGroup>(), 2, 0, nullptr, true},
        {"bool, style 3", make<bool>(true), 2, 3, drawBoolCheckbox, true},
        {"int 1", make<int>(), 2, 1, drawIntInput, true},
        {"int 2", make<int>(), 1, 2, drawIntSlider, true},
        {"int 3", make<int>(), 2, 3, drawIntDrag, true},
        {"int 0, set up 2", make<int>(), 2, 0, drawIntSlider, true},
        {"int -1, set up 1", make<int>(), 1, -1, drawIntInput, true},
        {"int 4, set up 3", make<int>(), 3, 4, drawIntDrag, true},
        {"float 1", make<float>(), 2, 1, drawFloatInput, true},
        {"float 2", make<float>(), 3, 2, drawFloatSlider, true},
        {"float 3", make<float>(), 2, 3, drawFloatDrag, true},
        {"float 0, set up 2", make<float>(), 2, 0, drawFloatSlider, true},
        {"float 0, set up 5", make<float>(), 5, 0, drawFloatSlider, true},
        {"float 9, set up 1", make<float>(), 1, 9, drawFloatInput, true},
        {"enum", make<EnumType>(), 2, 0, drawEnumCombo, true},
        {"vec2", make<ofVec2f>(), 2, 0, drawVec2, true},
        {"vec3", make<ofVec3f>(), 2, 0, drawVec3, true},
        {"vec4", make<ofVec4f>(), 2, 0, drawVec4, true},
        {"rectangle", make<ofRectangle>(), 2, 0, drawRectangle, true},
        {"float value 1", make(ValueType<float>{0, 0, 0, 1}), 2, 3, drawFloatValueInput, true},
        {"float value 2", make(ValueType<float>{0, 0, 0, 2}), 2, 1, drawFloatValueSlider, true},
        {"float value 3", make(ValueType<float>{0, 0, 0, 3}), 2, 2, drawFloatValueDrag, true},
        {"float value 0", make(ValueType<float>{0, 0, 0, 0}), 2, 1, nullptr, false},
        {"float value 4", make(ValueType<float>{0, 0, 0, 4}), 2, 1, nullptr, false},
        {"byte colour", make<ofColor>(), 2, 0, drawColor, true},
        {"float colour", make<ofFloatColor>(), 2, 0, drawFloatColor, true},
        {"int value 1", make(ValueType<int>{0, 0, 0, 1}), 2, 2, drawIntValueInput, true},
        {"int value 2", make(ValueType<int>{0, 0, 0, 2}), 2, 3, drawIntValueSlider, true},
        {"int value 3, added as 1", make(ValueType<int>{0, 0, 0, 3}), 2, 1, drawIntValueDrag, true},
        {"int value 0", make(ValueType<int>{0, 0, 0, 0}), 2, 3, nullptr, false},
        {"string", make<std::string>("text"), 2, 0, drawString, true},
        {"video player", make<std::shared_ptr<ofBaseVideoPlayer>>(), 2, 0, drawVideoPlayer, true},
        {"sound player", make<std::shared_ptr<ofBaseSoundPlayer>>(), 2, 0, drawSoundPlayer, true},
        {"texture", make<ofTexture>(), 2, 0, drawTexture, true},
        {"event 0", make<EventType<0>>(), 2, 0, drawEventButton, true},
        {"event 1", make<EventType<1>>(), 2, 0, drawEventButtonSameLine, true},
        {"read-only int setter", makeReadOnly<int, ofxROPSetter<int>>(3), 2, 0, drawReadOnlyIntSetter, true},
        {"read-only int", makeReadOnly<int, OtherFriend>(3), 2, 0, drawReadOnlyInt, true},
        {"read-only float setter", makeReadOnly<float, ofxROPSetter<float>>(), 2, 0, drawReadOnlyFloat, true},
        {"read-only float", makeReadOnly<float, OtherFriend>(), 2, 0, drawReadOnlyFloat, true},
        {"read-only string", makeReadOnly<std::string, OtherFriend>("s"), 2, 0, drawReadOnlyString, true},
        {"read-only colour", makeReadOnly<ofColor, OtherFriend>(), 2, 0, drawReadOnlyColor, true},
        {"read-only bool", makeReadOnly<bool, OtherFriend>(), 2, 0, nullptr, false},
        {"read-only float colour", makeReadOnly<ofFloatColor, OtherFriend>(), 2, 0, nullptr, false},
        {"derived int", makeClass<DerivedInt>(), 2, 2, nullptr, false},
        {"derived int, read-only", makeClass<ReadOnlyDerivedInt>(), 2, 2, drawReadOnlyInt, true},
        {"derived group", makeClass<DerivedGroup>(), 2, 0, nullptr, false},
        {"double", make<double>(), 2, 2, nullptr, false},
        {"glm-like vector", make<Glm3>(), 2, 0, nullptr, false},
        {"event 2", make<EventType<2>>(), 2, 0, nullptr, false},
        {"16-bit colour", make<ofColor_<unsigned short>>(), 2, 0, nullptr, false},
    };
    // Every case starts from an empty tree and freshly set defaults, so one case's nodes or
    // defaults cannot leak into the next.
    for (const Case& c : cases) {
        // Labels any failure below with the case's name; an ASSERT still ends the whole test, not
        // just this case.
        SCOPED_TRACE(c.what);
        ofxImGuiParameter::clearTree(panel.roots);
        setUpDefaults(panel, c.setupStyle);
        // The test keeps its own parameter alive so it can be compared against the node's copy
        // below.
        auto parameter = c.parameter();
        Node* node = panel.add(*parameter, c.style);
        if (!c.kept) {
            EXPECT_EQ(node, nullptr);
            EXPECT_TRUE(panel.roots.empty());
            continue;
        }
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(panel.roots.size(), 1u);
        EXPECT_EQ(panel.roots[0], node);
        // Compares function pointers: the widget is fixed at add time and stored on the node.
        EXPECT_EQ(node->draw, c.expected);
        // Nodes start closed. A default-constructed group has no members, so even the group case
        // has no children.
        EXPECT_FALSE(node->isOpen);
        EXPECT_TRUE(node->children.empty());
        ASSERT_NE(node->parameter, nullptr);
        // The node holds a different reference object from the caller's;
        // NodeSharesTheValueAndOutlivesTheCallersParameter shows that it still shares the value.
        EXPECT_NE(node->parameter.get(), parameter.get());  // the node's own reference
        // A texture is replaced by a MyTex preview named "[ofTexture]: p", so its value type and
        // name differ from the caller's and are not compared.
        if (c.expected != drawTexture) {
            EXPECT_EQ(node->parameter->valueType(), parameter->valueType());
            EXPECT_EQ(node->parameter->getName(), "p");
        }
    }
}

// Before any setup both default widgets are null. add then falls back to the slider for int and
// float, whatever the style (0 and 7 here).
TEST_F(PanelDispatchTest, PlainNumbersBeforeAnySetupGetTheSlider) {
    ofParameter<int> i("i", 1);
    ofParameter<float> f("f", 1);
    ASSERT_NE(panel.add(i, 0), nullptr);
    ASSERT_NE(panel.add(f, 7), nullptr);
    EXPECT_EQ(panel.roots[0]->draw, drawIntSlider);
    EXPECT_EQ(panel.roots[1]->draw, drawFloatSlider);
    // add only uses the fallback for the node; it does not write it into the panel's default.
    EXPECT_EQ(panel.defaultIntWidget, nullptr);  // add chooses nothing for the panel
    EXPECT_EQ(panel.roots[0]->draw, drawIntSlider);
}

TEST_F(PanelDispatchTest, NodeSharesTheValueAndOutlivesTheCallersParameter) {
    setUpDefaults(panel, 2);
    Node* node = nullptr;
    {
        // The range 0 to 9 is given so the maximum can be checked after the caller's parameter is
        // gone.
        ofParameter<int> level("level", 5, 0, 9);
        node = panel.add(level, 0);
        // The value is set after add, yet the node reads 7: it shares the value rather than a
        // snapshot.
        level.set(7);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->parameter->cast<int>().get(), 7);
    }
    // level has gone out of scope here. The node's reference alone keeps the value 7 and the
    // maximum 9 alive.
    auto& kept = node->parameter->cast<int>();
    EXPECT_EQ(kept.get(), 7);
    EXPECT_EQ(kept.getMax(), 9);
}

TEST_F(PanelDispatchTest, GroupsNestWithTheStyleAtEveryDepthAndGapsForUnkeptMembers) {
    // The panel defaults are sliders, so any drag widget seen below must come from style 3 given
    // to add.
    setUpDefaults(panel, 2);
    ofParameter<int> a("a", 0);
    ofParameter<Glm3> unknown("unknown", Glm3());
    ofParameter<bool> b("b", false);
    ofParameter<float> c("c", 0);
    ofParameter<int> d("d", 0);
    ofParameterGroup innermost("innermost", d);
    ofParameterGroup inner("inner", c, innermost);
    ofParameterGroup empty;
    empty.setName("empty");
    // There are five members: a, unknown, b, inner and empty. Only unknown has no widget.
    ofParameterGroup outer("outer", a, unknown, b, inner, empty);

    Node* node = panel.add(outer, 3);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->draw, nullptr);
    EXPECT_EQ(node->parameter->getName(), "outer");
    // Five members minus the refused Glm3 leaves four children. The indices close up, so
    // children[2] is inner, not b.
    ASSERT_EQ(node->children.size(), 4u);  // the unknown member leaves a gap
    EXPECT_EQ(node->children[0]->draw, drawIntDrag);
    // bool gets the checkbox whatever the style.
    EXPECT_EQ(node->children[1]->draw, drawBoolCheckbox);
    Node* innerNode = node->children[2];
    EXPECT_EQ(innerNode->draw, nullptr);
    ASSERT_EQ(innerNode->children.size(), 2u);
    EXPECT_EQ(innerNode->children[0]->draw, drawFloatDrag);
    // Inner's second child is the group innermost, which holds only d.
    ASSERT_EQ(innerNode->children[1]->children.size(), 1u);
    EXPECT_EQ(innerNode->children[1]->children[0]->draw, drawIntDrag);  // style 3 reached the innermost
    EXPECT_EQ(innerNode->children[1]->children[0]->parameter->getName(), "d");
    EXPECT_TRUE(node->children[3]->children.empty());  // an empty group still has its node
    EXPECT_EQ(node->children[3]->parameter->getName(), "empty");

    // A group whose only member is refused still gets a node, with no children. This differs from
    // DerivedGroup, which gets no node at all.
    ofParameterGroup onlyUnknown("onlyUnknown", unknown);
    Node* bare = panel.add(onlyUnknown, 0);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->children.empty());
    EXPECT_EQ(panel.roots.size(), 2u);
}

TEST_F(PanelDispatchTest, GroupThatContainsItselfStopsAtItself) {
    // The kit lets a group hold itself, directly or through another group; add leaves out a
    // member group that is already on the way down instead of descending without end. The same
    // group twice side by side is no cycle and is shown twice.
    setUpDefaults(panel, 2);
    ofParameter<int> a("a", 0);
    ofParameter<bool> b("b", false);
    ofParameterGroup self("self", a);
    // A direct cycle: self now lists itself as a member.
    self.add(self);
    ofParameterGroup outer("outer", b);
    ofParameterGroup inner("inner", a, outer);
    // An indirect cycle: outer holds inner, and inner holds outer.
    outer.add(inner);
    ofParameterGroup twice("twice", b);
    // The same group twice side by side; it is not on its own path, so both copies are expanded.
    ofParameterGroup holder("holder", twice, twice);

    Node* selfNode = panel.add(self, 0);
    ASSERT_NE(selfNode, nullptr);
    // Only a remains; the self member is left out because self is already on the path.
    ASSERT_EQ(selfNode->children.size(), 1u);
    EXPECT_EQ(selfNode->children[0]->draw, drawIntSlider);

    Node* outerNode = panel.add(outer, 0);
    ASSERT_NE(outerNode, nullptr);
    ASSERT_EQ(outerNode->children.size(), 2u);  // b, and inner without outer again
    Node* innerNode = outerNode->children[1];
    EXPECT_EQ(innerNode->parameter->getName(), "inner");
    // Only a is listed. The member outer is left out because the descent started at outer.
    ASSERT_EQ(innerNode->children.size(), 1u);
    EXPECT_EQ(innerNode->children[0]->draw, drawIntSlider);

    Node* holderNode = panel.add(holder, 0);
    ASSERT_NE(holderNode, nullptr);
    ASSERT_EQ(holderNode->children.size(), 2u);
    // Each copy of twice is expanded with its own child b.
    EXPECT_EQ(holderNode->children[0]->children.size(), 1u);
    EXPECT_EQ(holderNode->children[1]->children.size(), 1u);
    self.clear();  // the kit's groups would keep each other alive
    outer.clear();
}

TEST_F(PanelDispatchTest, RepeatedAddsAppendNodesThatShowOneValue) {
    setUpDefaults(panel, 2);
    ofParameter<int> level("level", 1);
    ofParameterGroup group("group", level);
    // Styles 1 and 3 override the setup style 2, giving the input and drag widgets for the same
    // parameter.
    Node* first = panel.add(level, 1);
    Node* second = panel.add(level, 3);
    Node* third = panel.add(group, 2);
    // add does not deduplicate: three calls give three roots, two for level and one for the group.
    ASSERT_EQ(panel.roots.size(), 3u);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->draw, drawIntInput);
    EXPECT_EQ(second->draw, drawIntDrag);
    // One set on the caller's parameter reaches all three nodes, including the one inside the
    // group.
    level.set(42);
    EXPECT_EQ(first->parameter->cast<int>().get(), 42);
    EXPECT_EQ(second->parameter->cast<int>().get(), 42);
    EXPECT_EQ(third->children[0]->parameter->cast<int>().get(), 42);
}

TEST_F(PanelDispatchTest, TexturePreviewIsNamedAndSharesTheTexture) {
    // Fixes the clock for the adds below. Per the existing comment this is 2^32 ms plus 5 ms; the
    // source is cleared again once both adds are done.
    ofSetElapsedTimeSource([] { return (uint64_t{1} << 32) * 1000000u + 5000000u; });  // 2^32 + 5 ms
    ofParameter<ofTexture> camera("Camera", fakeTexture(640, 480));
    ofParameter<ofTexture> other("Other", fakeTexture(1, 1));
    ofParameterGroup both("both", camera, other);
    // Adding a texture builds a MyTex preview and reads the clock for its id, which is why the
    // fixed source spans both adds.
    Node* node = panel.add(camera, 0);
    Node* group = panel.add(both, 0);
    ofSetElapsedTimeSource(nullptr);

    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->draw, drawTexture);
    EXPECT_EQ(node->parameter->getName(), "[ofTexture]: Camera");
    // The preview is marked not serializable.
    EXPECT_FALSE(node->parameter->isSerializable());
    // The cast relies on add having stored an ofParameter<MyTex> in place of the texture
    // parameter.
    auto& preview = static_cast<ofParameter<MyTex>&>(*node->parameter);
    EXPECT_TRUE(preview->fitToRegion);
    EXPECT_FALSE(preview->showDetail);
    EXPECT_FALSE(preview->isOpen);
    // (2^32 + 5) ms reduced modulo 2^32 leaves 5.
    EXPECT_EQ(preview->id, 5);  // the milliseconds cut to 32 bits
    ASSERT_NE(preview->texture, nullptr);
    EXPECT_EQ(preview->texture->get().getWidth(), 640);
    // The caller sets a new texture after add; the preview sees the width 1000 because it refers
    // to the same texture value.
    camera.set(fakeTexture(1000, 100));
    EXPECT_EQ(preview->texture->get().getWidth(), 1000);  // one texture value

    // Two previews made within one millisecond share their ID.
    ASSERT_EQ(group->children.size(), 2u);
    // Both group members were previewed under the same fixed clock, so their ids must match.
    auto& a = static_cast<ofParameter<MyTex>&>(*group->children[0]->parameter);
    auto& b = static_cast<ofParameter<MyTex>&>(*group->children[1]->parameter);
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(b.getName(), "[ofTexture]: Other");
}
