// Saving and loading the values of a panel's draw tree through the settings tag stack.
#include "ParameterValues.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

#include "ParameterWidgets.h"
#include "ofColor.h"
#include "ofParameter.h"
#include "ofRectangle.h"
#include "ofVec2f.h"
#include "ofVec3f.h"
#include "ofVec4f.h"

using Node = ofxImGuiParameter::ParameterNode;
using EnumType = ofxImGuiParameter::EnumType;
template <typename T>
using ValueType = ofxImGuiParameter::ValueType<T>;
using ReadOnlyIntSetter = ofReadOnlyParameter<int, ofxROPSetter<int>>;

// Doubles beyond the float range clamp to plus or minus FLT_MAX, infinities included, instead of
// overflowing the conversion. NaN fails both tests and is converted as NaN.
float settingsFloat(double value) {
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

// Values in range are truncated toward zero, so 3.9 gives 3 and -3.9 gives -3; NaN gives 0.
int32_t settingsTruncate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

namespace {

// [SECTION] Node kinds

enum class Kind {
    // The kind of a node is chosen only from its draw function, not from the parameter's own type,
    // and that kind decides which value type the node is cast to.
    Group,
    Bool,
    Int,
    ReadOnlyIntSetter,
    Float,
    IntValue,
    FloatValue,
    ByteColor,
    FloatColor,
    Enum,
    Vec2,
    Vec3,
    Vec4,
    Rectangle,
    String,
    Unsaved  // events, players, read-only fallbacks, value drags, texture previews
};

// A widget function that is not listed here maps to Unsaved, so the value of a parameter drawn by
// it is neither written nor read.
Kind kindOf(ofxImGuiParameter::DrawFunc draw) {
    if (draw == nullptr) return Kind::Group;
    if (draw == drawBoolCheckbox) return Kind::Bool;
    if (draw == drawIntSlider || draw == drawIntDrag || draw == drawIntInput) return Kind::Int;
    if (draw == drawReadOnlyIntSetter) return Kind::ReadOnlyIntSetter;
    if (draw == drawFloatSlider || draw == drawFloatDrag || draw == drawFloatInput) return Kind::Float;
    if (draw == drawIntValueInput || draw == drawIntValueSlider) return Kind::IntValue;
    if (draw == drawFloatValueInput || draw == drawFloatValueSlider) return Kind::FloatValue;
    if (draw == drawColor) return Kind::ByteColor;
    if (draw == drawFloatColor) return Kind::FloatColor;
    if (draw == drawEnumCombo) return Kind::Enum;
    if (draw == drawVec2) return Kind::Vec2;
    if (draw == drawVec3) return Kind::Vec3;
    if (draw == drawVec4) return Kind::Vec4;
    if (draw == drawRectangle) return Kind::Rectangle;
    if (draw == drawString) return Kind::String;
    return Kind::Unsaved;
}

// The loaders treat only the exact text "true" as true; any other stored text reads as false.
const char* flagText(bool flag) { return flag ? "true" : "false"; }

// The cast target comes from the kind, so the draw function and the parameter's value type must
// agree.
template <typename T>
ofParameter<T>& parameterOf(Node& node) {
    return node.parameter->cast<T>();
}

// Child tag names for vector components, taken by index: component 0 is "X", and so on up to "W".
const char* const componentNames[] = {"X", "Y", "Z", "W"};

// [SECTION] Number reads of one child, per number type

int readNumber(const XmlTagStack& tags, const std::string& name, int current) { return tags.readInt(name, current); }
// The number is read as a double and clamped into float range, so a stored 1e300 loads as FLT_MAX.
// The overload is picked by the type of current, so vector and rectangle loads read their
// components through this one.
float readNumber(const XmlTagStack& tags, const std::string& name, float current) {
    return settingsFloat(tags.readDouble(name, current));
}
void writeNumber(XmlTagStack& tags, const std::string& name, int value) { tags.writeInt(name, value); }
// Floats are stored through the double writer; the float overload of readNumber clamps them on the
// way back.
void writeNumber(XmlTagStack& tags, const std::string& name, float value) { tags.writeDouble(name, value); }

// [SECTION] Compound kinds

template <typename Vec, int N>
void saveVector(XmlTagStack& tags, Node& node, const std::string& tag) {
    // The value is copied before the tag is entered. When entering or creating fails, nothing is
    // written and leave is not called, which keeps the stack balanced.
    const Vec v = parameterOf<Vec>(node).get();
    if (!tags.enterOrCreate(tag, "", "")) return;
    for (int i = 0; i < N; ++i) tags.writeDouble(componentNames[i], v[i]);
    tags.leave();
}

template <typename Vec, int N>
void loadVector(XmlTagStack& tags, Node& node, const std::string& tag) {
    ofParameter<Vec>& parameter = parameterOf<Vec>(node);
    Vec v = parameter.get();
    // A missing tag leaves the parameter untouched, with no set call. A missing component keeps
    // its current value, because that value is the read's default.
    if (!tags.enter(tag)) return;
    for (int i = 0; i < N; ++i) v[i] = readNumber(tags, componentNames[i], v[i]);
    tags.leave();
    // set runs only after leave, with all components read at once, so the parameter takes a single
    // new value.
    parameter.set(v);
}

void saveRectangle(XmlTagStack& tags, Node& node, const std::string& tag) {
    const ofRectangle r = parameterOf<ofRectangle>(node).get();
    if (!tags.enterOrCreate(tag, "", "")) return;
    tags.writeDouble("X", r.x);
    tags.writeDouble("Y", r.y);
    tags.writeDouble("Width", r.width);
    tags.writeDouble("Height", r.height);
    tags.leave();
}

void loadRectangle(XmlTagStack& tags, Node& node, const std::string& tag) {
    ofParameter<ofRectangle>& parameter = parameterOf<ofRectangle>(node);
    ofRectangle r = parameter.get();
    if (!tags.enter(tag)) return;
    // Each field falls back to its current value when its child is absent.
    r.x = readNumber(tags, "X", r.x);
    r.y = readNumber(tags, "Y", r.y);
    r.width = readNumber(tags, "Width", r.width);
    r.height = readNumber(tags, "Height", r.height);
    tags.leave();
    parameter.set(r);
}

// Byte colours are written as "U8", float colours as "F32"; either loads from both.
template <typename Pixel>
void saveColor(XmlTagStack& tags, Node& node, const std::string& tag) {
    constexpr bool isByte = std::is_same<Pixel, unsigned char>::value;
    const ofColor_<Pixel> c = parameterOf<ofColor_<Pixel>>(node).get();
    // The PixelType attribute records how the channels are stored: byte channels as integers 0 to
    // 255, float channels as doubles.
    if (!tags.enterOrCreate(tag, "PixelType", isByte ? "U8" : "F32")) return;
    const Pixel* channels = c.getPtr();
    const char* const names[] = {"R", "G", "B", "A"};
    for (int i = 0; i < 4; ++i) {
        if constexpr (isByte) {
            tags.writeInt(names[i], static_cast<int32_t>(channels[i]));
        } else {
            tags.writeDouble(names[i], static_cast<double>(channels[i]));
        }
    }
    tags.leave();
}

// Example: clampTo(300, 0, 255) gives 255 and clampTo(-5, 0, 255) gives 0.
float clampTo(float v, float low, float high) { return v < low ? low : std::min(v, high); }

// A U8 read is clamped to 0..255. An F32 read is clamped to 0..1 and scaled by 255 with
// truncation, so a stored 0.5 loads as 127.
unsigned char loadByteChannel(const XmlTagStack& tags, const char* name, bool isU8, unsigned char current) {
    if (isU8) return static_cast<unsigned char>(clampTo(static_cast<float>(tags.readInt(name, current)), 0.f, 255.f));
    const float unit = clampTo(settingsFloat(tags.readDouble(name, current / 255.0)), 0.f, 1.f);
    return static_cast<unsigned char>(unit * 255);
}

float loadFloatChannel(const XmlTagStack& tags, const char* name, bool isU8, float current) {
    // A U8 channel is divided by 255, so a stored 51 loads as 0.2. The default passed to the read
    // is the current value scaled to 0..255 and truncated.
    if (isU8) return static_cast<float>(tags.readInt(name, settingsTruncate(current * 255))) / 255;
    return settingsFloat(tags.readDouble(name, current));
}

template <typename Pixel>
void loadColor(XmlTagStack& tags, Node& node, const std::string& tag) {
    constexpr bool isByte = std::is_same<Pixel, unsigned char>::value;
    ofParameter<ofColor_<Pixel>>& parameter = parameterOf<ofColor_<Pixel>>(node);
    ofColor_<Pixel> c = parameter.get();
    // The attribute is read from the tag before it is entered. Its default is this colour's own
    // storage type, so a tag without PixelType is read in that type.
    const std::string pixelType = tags.readAttribute(tag, "PixelType", isByte ? "U8" : "F32");
    if (!tags.enter(tag)) return;
    // An unknown PixelType still needs the leave that pairs with the enter above; the colour is
    // then left unchanged.
    if (pixelType != "U8" && pixelType != "F32") {
        tags.leave();
        return;
    }
    const bool isU8 = pixelType == "U8";
    Pixel* channels = c.getPtr();
    const char* const names[] = {"R", "G", "B", "A"};
    for (int i = 0; i < 4; ++i) {
        if constexpr (isByte) {
            channels[i] = loadByteChannel(tags, names[i], isU8, channels[i]);
        } else {
            channels[i] = loadFloatChannel(tags, names[i], isU8, channels[i]);
        }
    }
    tags.leave();
    parameter.set(c);
}

// [SECTION] Enum

void saveEnum(XmlTagStack& tags, Node& node, const std::string& tag) {
    // Enums are stored by name, not by index. An index out of range stores the first name, and an
    // enum without names stores empty text.
    const EnumType& e = parameterOf<EnumType>(node).get();
    std::string text;
    if (!e.names.empty()) {
        const bool inside = e.index >= 0 && static_cast<std::size_t>(e.index) < e.names.size();
        text = e.names[inside ? static_cast<std::size_t>(e.index) : 0];
    }
    tags.writeText(tag, text);
}

// The first name equal to the stored text wins. A missing tag reads as "", and any text that
// matches no name leaves the enum unchanged.
void loadEnum(XmlTagStack& tags, Node& node, const std::string& tag) {
    ofParameter<EnumType>& parameter = parameterOf<EnumType>(node);
    const std::string text = tags.readText(tag, "");
    EnumType e = parameter.get();
    for (std::size_t i = 0; i < e.names.size(); ++i) {
        if (e.names[i] == text) {
            e.index = static_cast<int32_t>(i);
            parameter.set(e);
            return;
        }
    }
}

// [SECTION] Value types

template <typename T>
struct ValueWidgets;
// These map a value type to its input and slider widgets, so that loading a style can also switch
// how the node is drawn.
template <>
struct ValueWidgets<int> {
    static constexpr ofxImGuiParameter::DrawFunc input = drawIntValueInput;
    static constexpr ofxImGuiParameter::DrawFunc slider = drawIntValueSlider;
};
template <>
struct ValueWidgets<float> {
    static constexpr ofxImGuiParameter::DrawFunc input = drawFloatValueInput;
    static constexpr ofxImGuiParameter::DrawFunc slider = drawFloatValueSlider;
};

// Style 1 is the input field and style 2 the slider; any other style has no text and is skipped by
// both save and load.
const char* styleText(int32_t style) {
    if (style == 1) return "InputField";
    if (style == 2) return "Slider";
    return nullptr;
}

// [SECTION] The walk

void saveNode(XmlTagStack& tags, Node& node) {
    ofAbstractParameter& parameter = *node.parameter;
    // The tag name is derived from the parameter's name, so two siblings whose names give the same
    // tag would share one element.
    const std::string tag = XmlTagStack::makeTag(parameter.getName());
    switch (kindOf(node.draw)) {
        case Kind::Group:
            // A group stores its header's open state as an attribute, and its children are saved
            // inside its own tag.
            if (tags.enterOrCreate(tag, "IsOpen", flagText(node.isOpen))) {
                saveTree(tags, node.children);
                tags.leave();
            }
            break;
        case Kind::Bool: tags.writeText(tag, flagText(parameterOf<bool>(node).get())); break;
        case Kind::Int: tags.writeInt(tag, parameterOf<int>(node).get()); break;
        case Kind::ReadOnlyIntSetter:
            // The reference dynamic_cast throws std::bad_cast if the parameter is not this
            // read-only type.
            tags.writeInt(tag, dynamic_cast<ReadOnlyIntSetter&>(parameter).get());
            break;
        case Kind::Float: tags.writeDouble(tag, parameterOf<float>(node).get()); break;
        case Kind::IntValue: saveValueType<int>(tags, node, tag); break;
        case Kind::FloatValue: saveValueType<float>(tags, node, tag); break;
        case Kind::ByteColor: saveColor<unsigned char>(tags, node, tag); break;
        case Kind::FloatColor: saveColor<float>(tags, node, tag); break;
        case Kind::Enum: saveEnum(tags, node, tag); break;
        case Kind::Vec2: saveVector<ofVec2f, 2>(tags, node, tag); break;
        case Kind::Vec3: saveVector<ofVec3f, 3>(tags, node, tag); break;
        case Kind::Vec4: saveVector<ofVec4f, 4>(tags, node, tag); break;
        case Kind::Rectangle: saveRectangle(tags, node, tag); break;
        case Kind::String: tags.writeText(tag, parameterOf<std::string>(node).get()); break;
        case Kind::Unsaved: break;
    }
}

void loadNode(XmlTagStack& tags, Node& node) {
    ofAbstractParameter& parameter = *node.parameter;
    const std::string tag = XmlTagStack::makeTag(parameter.getName());
    switch (kindOf(node.draw)) {
        case Kind::Group:
            // When the tag or attribute is missing, the current open state is passed back as the
            // default and kept.
            node.isOpen = tags.readAttribute(tag, "IsOpen", flagText(node.isOpen)) == "true";
            if (tags.enter(tag)) {
                loadTree(tags, node.children);
                tags.leave();
            }
            break;
        case Kind::Bool: {
            ofParameter<bool>& p = parameterOf<bool>(node);
            // A missing tag keeps the current value; any text other than "true" sets false.
            p.set(tags.readText(tag, flagText(p.get())) == "true");
            break;
        }
        case Kind::Int: {
            ofParameter<int>& p = parameterOf<int>(node);
            p.set(tags.readInt(tag, p.get()));
            break;
        }
        case Kind::ReadOnlyIntSetter: {
            auto& readOnly = dynamic_cast<ReadOnlyIntSetter&>(parameter);
            // The value is written through ofxROPSetter<int>::set, the setter named in the
            // parameter's type.
            ofxROPSetter<int>::set(readOnly, tags.readInt(tag, readOnly.get()));
            break;
        }
        case Kind::Float: {
            ofParameter<float>& p = parameterOf<float>(node);
            p.set(readNumber(tags, tag, p.get()));
            break;
        }
        case Kind::IntValue: loadValueType<int>(tags, node, tag); break;
        case Kind::FloatValue: loadValueType<float>(tags, node, tag); break;
        case Kind::ByteColor: loadColor<unsigned char>(tags, node, tag); break;
        case Kind::FloatColor: loadColor<float>(tags, node, tag); break;
        case Kind::Enum: loadEnum(tags, node, tag); break;
        case Kind::Vec2: loadVector<ofVec2f, 2>(tags, node, tag); break;
        case Kind::Vec3: loadVector<ofVec3f, 3>(tags, node, tag); break;
        case Kind::Vec4: loadVector<ofVec4f, 4>(tags, node, tag); break;
        case Kind::Rectangle: loadRectangle(tags, node, tag); break;
        case Kind::String: {
            ofParameter<std::string>& p = parameterOf<std::string>(node);
            p.set(tags.readText(tag, p.get()));
            break;
        }
        case Kind::Unsaved: break;
    }
}

}  // namespace

void saveTree(XmlTagStack& tags, const std::vector<Node*>& nodes) {
    for (Node* node : nodes) {
        // A parameter that is not serializable is skipped together with any children it has. Nodes
        // are written in the order of the vector.
        if (node->parameter->isSerializable()) saveNode(tags, *node);
    }
}

void loadTree(XmlTagStack& tags, const std::vector<Node*>& nodes) {
    for (Node* node : nodes) {
        if (node->parameter->isSerializable()) loadNode(tags, *node);
    }
}

template <typename T>
void saveValueType(XmlTagStack& tags, Node& node, const std::string& tag) {
    const ValueType<T> v = parameterOf<ValueType<T>>(node).get();
    const char* style = styleText(v.style);
    if (style == nullptr) return;  // a drag stores nothing
    if (!tags.enterOrCreate(tag, "Style", style)) return;
    writeNumber(tags, "Value", v.value);
    writeNumber(tags, "MinOrStep", v.minOrStep);
    writeNumber(tags, "MaxOrStepFast", v.maxOrStepFast);
    tags.leave();
}

template <typename T>
void loadValueType(XmlTagStack& tags, Node& node, const std::string& tag) {
    ofParameter<ValueType<T>>& parameter = parameterOf<ValueType<T>>(node);
    ValueType<T> v = parameter.get();
    const char* currentStyle = styleText(v.style);
    // A node whose current style has no text (a drag) is never loaded, whatever the file holds.
    if (currentStyle == nullptr) return;
    const std::string style = tags.readAttribute(tag, "Style", currentStyle);
    if (!tags.enter(tag)) return;
    v.value = readNumber(tags, "Value", v.value);
    v.minOrStep = readNumber(tags, "MinOrStep", v.minOrStep);
    v.maxOrStepFast = readNumber(tags, "MaxOrStepFast", v.maxOrStepFast);
    tags.leave();
    if (style == "InputField") {
        v.style = 1;
        // Switching the draw function changes the widget from the next frame on. Both choices map
        // to the same Kind, so later saves and loads still treat the node as this value type.
        node.draw = ValueWidgets<T>::input;
    } else if (style == "Slider") {
        v.style = 2;
        node.draw = ValueWidgets<T>::slider;
    } else {
        // The numbers already read into v are dropped along with the unknown style, because set is
        // not reached.
        return;  // an unknown style changes nothing
    }
    parameter.set(v);
}

// The int and float versions are instantiated explicitly here so that code in other files can link
// against these templates.
template void saveValueType<int>(XmlTagStack&, Node&, const std::string&);
template void saveValueType<float>(XmlTagStack&, Node&, const std::string&);
template void loadValueType<int>(XmlTagStack&, Node&, const std::string&);
template void loadValueType<float>(XmlTagStack&, Node&, const std::string&);
