// The panel's draw tree (drawing one node with its subtree, tearing node lists down) and the
// dispatch that turns added parameters into nodes.
#include "ofxImGuiParameter.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "MyTex.h"
#include "ParameterWidgets.h"
#include "ofBaseSoundPlayer.h"
#include "ofBaseVideoPlayer.h"
#include "ofColor.h"
#include "ofParameter.h"
#include "ofParameterGroup.h"
#include "ofRectangle.h"
#include "ofTexture.h"
#include "ofUtils.h"
#include "ofVec2f.h"
#include "ofVec3f.h"
#include "ofVec4f.h"

// [SECTION] Draw tree

void drawNode(ofxImGuiParameter::ParameterNode& node) {
    ImGui::Indent(8.0f);
    if (node.draw) {
        node.draw(*node.parameter);
    } else {
        ImGui::SetNextItemOpen(node.isOpen, ImGuiCond_Appearing);
        if (ImGui::CollapsingHeader(node.parameter->getName().c_str(), 0)) {
            // A child's widget may add nodes; the count is read again before each step.
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                ImGui::PushID(static_cast<int>(i));
                drawNode(*node.children[i]);
                ImGui::PopID();
            }
            node.isOpen = true;
        } else {
            node.isOpen = false;
        }
    }
    ImGui::Unindent(8.0f);
}

void ofxImGuiParameter::clearTree(std::vector<ParameterNode*>& nodes) {
    while (!nodes.empty()) {
        ParameterNode* node = nodes.back();
        clearTree(node->children);
        delete node;  // releases the parameter and the now empty child list
        nodes.pop_back();
    }
}

// [SECTION] Dispatch

namespace {

using DrawFunc = ofxImGuiParameter::DrawFunc;

// Style 1 input field, 2 slider, 3 drag, anything else the fallback.
DrawFunc byStyle(int style, DrawFunc input, DrawFunc slider, DrawFunc drag, DrawFunc other) {
    switch (style) {
        case 1: return input;
        case 2: return slider;
        case 3: return drag;
        default: return other;
    }
}

template <typename T>
bool isType(const std::string& typeName) {
    return typeName == typeid(T).name();
}

// The widget of a parameter whose read-only query says yes, by its value type; null for none.
DrawFunc readOnlyWidget(const ofAbstractParameter& parameter) {
    const std::string valueType = parameter.valueType();
    if (isType<int>(valueType)) return drawReadOnlyInt;
    if (isType<float>(valueType)) return drawReadOnlyFloat;
    if (isType<std::string>(valueType)) return drawReadOnlyString;
    if (isType<ofColor_<unsigned char>>(valueType)) return drawReadOnlyColor;
    return nullptr;
}

// The preview parameter shown in place of an added texture parameter.
std::shared_ptr<ofAbstractParameter> makePreview(ofParameter<ofTexture>& texture) {
    auto preview = std::make_shared<ofParameter<MyTex>>();
    MyTex m;
    m.texture = std::make_shared<ofParameter<ofTexture>>(texture);  // shares the texture value
    m.fitToRegion = true;
    m.showDetail = false;
    m.id = static_cast<int32_t>(ofGetElapsedTimeMillis());
    preview->setName("[ofTexture]: " + texture.getName());
    preview->set(m);
    return preview;
}

}  // namespace

ofxImGuiParameter::ParameterNode* ofxImGuiParameter::add(ofAbstractParameter& parameter, int style) {
    std::vector<const ofParameterGroup*> path;
    return add(parameter, style, roots, path);
}

ofxImGuiParameter::ParameterNode* ofxImGuiParameter::add(ofAbstractParameter& parameter, int style,
                                                         std::vector<ParameterNode*>& target,
                                                         std::vector<const ofParameterGroup*>& path) {
    auto* node = new ParameterNode();
    node->parameter = parameter.newReference();
    // Before the first setup there are no default widgets; such a parameter gets the slider,
    // which is what setup picks for any style but 1 and 3.
    DrawFunc intOther = defaultIntWidget ? defaultIntWidget : drawIntSlider;
    DrawFunc floatOther = defaultFloatWidget ? defaultFloatWidget : drawFloatSlider;

    // Exact classes only, compared by run-time type name in this order.
    const std::string type = parameter.type();
    bool isGroup = false;
    if (isType<ofParameterGroup>(type)) {
        auto& group = static_cast<ofParameterGroup&>(parameter);
        // The kit lets a group hold itself; a group already on the way down is left out rather
        // than descended into without end.
        isGroup = std::none_of(path.begin(), path.end(),
                               [&group](const ofParameterGroup* outer) { return group.isReferenceTo(*outer); });
        if (isGroup) {
            path.push_back(&group);
            for (std::size_t i = 0; i < group.size(); ++i) add(group.get(i), style, node->children, path);
            path.pop_back();
        }
    } else if (isType<ofParameter<bool>>(type)) {
        node->draw = drawBoolCheckbox;
    } else if (isType<ofParameter<int>>(type)) {
        node->draw = byStyle(style, drawIntInput, drawIntSlider, drawIntDrag, intOther);
    } else if (isType<ofParameter<float>>(type)) {
        node->draw = byStyle(style, drawFloatInput, drawFloatSlider, drawFloatDrag, floatOther);
    } else if (isType<ofParameter<EnumType>>(type)) {
        node->draw = drawEnumCombo;
    } else if (isType<ofParameter<ofVec2f>>(type)) {
        node->draw = drawVec2;
    } else if (isType<ofParameter<ofVec3f>>(type)) {
        node->draw = drawVec3;
    } else if (isType<ofParameter<ofVec4f>>(type)) {
        node->draw = drawVec4;
    } else if (isType<ofParameter<ofRectangle>>(type)) {
        node->draw = drawRectangle;
    } else if (isType<ofParameter<ValueType<float>>>(type)) {
        int own = static_cast<ofParameter<ValueType<float>>&>(parameter)->style;
        node->draw = byStyle(own, drawFloatValueInput, drawFloatValueSlider, drawFloatValueDrag, nullptr);
    } else if (isType<ofParameter<ofColor_<unsigned char>>>(type)) {
        node->draw = drawColor;
    } else if (isType<ofParameter<ofColor_<float>>>(type)) {
        node->draw = drawFloatColor;
    } else if (isType<ofParameter<ValueType<int>>>(type)) {
        int own = static_cast<ofParameter<ValueType<int>>&>(parameter)->style;
        node->draw = byStyle(own, drawIntValueInput, drawIntValueSlider, drawIntValueDrag, nullptr);
    } else if (isType<ofParameter<std::string>>(type)) {
        node->draw = drawString;
    } else if (isType<ofParameter<std::shared_ptr<ofBaseVideoPlayer>>>(type)) {
        node->draw = drawVideoPlayer;
    } else if (isType<ofParameter<std::shared_ptr<ofBaseSoundPlayer>>>(type)) {
        node->draw = drawSoundPlayer;
    } else if (isType<ofParameter<ofTexture>>(type)) {
        node->parameter = makePreview(static_cast<ofParameter<ofTexture>&>(parameter));
        node->draw = drawTexture;
    } else if (isType<ofParameter<EventType<0>>>(type)) {
        node->draw = drawEventButton;
    } else if (isType<ofParameter<EventType<1>>>(type)) {
        node->draw = drawEventButtonSameLine;
    } else if (isType<ofReadOnlyParameter<int, ofxROPSetter<int>>>(type)) {
        node->draw = drawReadOnlyIntSetter;
    } else if (parameter.isReadOnly()) {
        node->draw = readOnlyWidget(parameter);
    }

    if (!isGroup && !node->draw) {  // no widget for it: dropped without a word
        delete node;
        return nullptr;
    }
    target.push_back(node);
    return node;
}
