// Widget functions for the plain parameter kinds: each hands its ImGui widget a copy of the
// value and sets the parameter only in a frame in which the widget reports a change.
#include "ParameterWidgets.h"

#include <imgui.h>

#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "WidgetArguments.h"
#include "ofColor.h"
#include "ofParameter.h"
#include "ofRectangle.h"
#include "ofVec2f.h"
#include "ofVec3f.h"
#include "ofVec4f.h"

using EnumType = ofxImGuiParameter::EnumType;
template <typename T>
using ValueType = ofxImGuiParameter::ValueType<T>;
template <int N>
using EventType = ofxImGuiParameter::EventType<N>;

namespace {

// The dispatch hands every function only the type it was chosen for.
template <typename T>
ofParameter<T>& as(ofAbstractParameter& parameter) {
    return static_cast<ofParameter<T>&>(parameter);
}

// The value of a read-only parameter of value type T, whatever class it is.
template <typename T>
T readOnlyValue(const ofAbstractParameter& parameter) {
    if (auto* readOnly = dynamic_cast<const ofReadOnlyParameterBase<T>*>(&parameter)) return readOnly->getValue();
    if (auto* plain = dynamic_cast<const ofParameter<T>*>(&parameter)) return plain->get();
    // A read-only class of its own: its text form is all it offers.
    if constexpr (std::is_same_v<T, std::string>) {
        return parameter.toString();
    } else {
        T v{};
        std::istringstream in(parameter.toString());
        in >> v;
        return v;
    }
}

// Equal, or both not a number: a set would announce no change.
bool sameNumber(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

template <int N>
void drawButton(ofAbstractParameter& parameter) {
    if (ImGui::Button(parameter.getName().c_str(), ImVec2(0, 0))) as<EventType<N>>(parameter).set(EventType<N>());
}

// Vectors drag without bounds at one unit per pixel.
template <typename Vec, bool (*Drag)(const char*, float*, float, float, float, const char*, float)>
void drawVector(ofAbstractParameter& parameter) {
    auto& p = as<Vec>(parameter);
    Vec v = p.get();
    if (Drag(p.getName().c_str(), v.getPtr(), 1.0f, 0.0f, 0.0f, "%.3f", 1.0f)) p.set(v);
}

}  // namespace

// [SECTION] Check box and buttons

void drawBoolCheckbox(ofAbstractParameter& parameter) {
    auto& p = as<bool>(parameter);
    bool v = p.get();
    if (ImGui::Checkbox(p.getName().c_str(), &v)) p.set(v);
}

void drawEventButton(ofAbstractParameter& parameter) { drawButton<0>(parameter); }

void drawEventButtonSameLine(ofAbstractParameter& parameter) {
    ImGui::SameLine(0.0f, -1.0f);
    drawButton<1>(parameter);
}

// [SECTION] Colours and combo box

void drawFloatColor(ofAbstractParameter& parameter) {
    auto& p = as<ofFloatColor>(parameter);
    ofFloatColor c = p.get();
    float col[4] = {c.r, c.g, c.b, c.a};
    if (ImGui::ColorEdit4(p.getName().c_str(), col, 0)) p.set(ofFloatColor(col[0], col[1], col[2], col[3]));
}

void drawColor(ofAbstractParameter& parameter) {
    auto& p = as<ofColor>(parameter);
    const ofColor& c = p.get();
    float col[4] = {widget_args::byteToUnit(c.r), widget_args::byteToUnit(c.g), widget_args::byteToUnit(c.b),
                    widget_args::byteToUnit(c.a)};
    if (ImGui::ColorEdit4(p.getName().c_str(), col, 0)) {
        ofColor edited;
        edited.r = widget_args::unitToByte(col[0]);
        edited.g = widget_args::unitToByte(col[1]);
        edited.b = widget_args::unitToByte(col[2]);
        edited.a = widget_args::unitToByte(col[3]);
        p.set(edited);
    }
}

void drawEnumCombo(ofAbstractParameter& parameter) {
    auto& p = as<EnumType>(parameter);
    EnumType v = p.get();
    std::vector<const char*> items;
    items.reserve(v.names.size());
    for (const std::string& entry : v.names) items.push_back(entry.c_str());
    int count = static_cast<int>(items.size());
    int index = v.index;
    // Combo reports every pick, also of the entry already chosen.
    if (ImGui::Combo(p.getName().c_str(), &index, items.data(), count, count < 5 ? count : 5)) {
        v.index = index;
        p.set(v);
    }
}

// [SECTION] Floats

void drawFloatDrag(ofAbstractParameter& parameter) {
    auto& p = as<float>(parameter);
    float v = p.get();
    float min = p.getMin();
    float max = p.getMax();
    float speed = widget_args::dragSpeed(widget_args::floatDragSpeed(min, max), min, max);
    if (ImGui::DragFloat(p.getName().c_str(), &v, speed, min, max, "%.3f", 1.0f)) p.set(v);
}

void drawFloatValueDrag(ofAbstractParameter& parameter) {
    auto& p = as<ValueType<float>>(parameter);
    ValueType<float> v = p.get();
    float speed = widget_args::dragSpeed(v.minOrStep, v.maxOrStepFast, 0.0f);
    if (ImGui::DragFloat(p.getName().c_str(), &v.value, speed, v.maxOrStepFast, 0.0f, "%.3f", 1.0f)) p.set(v);
}

void drawFloatInput(ofAbstractParameter& parameter) {
    auto& p = as<float>(parameter);
    float v = p.get();
    float min = p.getMin();
    float max = p.getMax();
    widget_args::FloatSteps steps = widget_args::floatInputSteps(min, max);
    // A typed value outside the range stays in the field, which then reports it in every frame.
    if (ImGui::InputFloat(p.getName().c_str(), &v, steps.step, steps.stepFast, "%.3f", 0)) {
        float clamped = widget_args::clampFloat(v, min, max);
        if (!sameNumber(clamped, p.get())) p.set(clamped);
    }
}

void drawFloatValueInput(ofAbstractParameter& parameter) {
    auto& p = as<ValueType<float>>(parameter);
    ValueType<float> v = p.get();
    if (ImGui::InputFloat(p.getName().c_str(), &v.value, v.minOrStep, v.maxOrStepFast, "%.3f", 0)) p.set(v);
}

void drawFloatSlider(ofAbstractParameter& parameter) {
    auto& p = as<float>(parameter);
    float v = p.get();
    widget_args::FloatBounds b = widget_args::sliderBounds(p.getMin(), p.getMax());
    if (ImGui::SliderFloat(p.getName().c_str(), &v, b.min, b.max, "%.3f", 1.0f)) p.set(v);
}

void drawFloatValueSlider(ofAbstractParameter& parameter) {
    auto& p = as<ValueType<float>>(parameter);
    ValueType<float> v = p.get();
    widget_args::FloatBounds b = widget_args::sliderBounds(v.minOrStep, v.maxOrStepFast);
    if (ImGui::SliderFloat(p.getName().c_str(), &v.value, b.min, b.max, "%.3f", 1.0f)) p.set(v);
}

// [SECTION] Ints

void drawIntDrag(ofAbstractParameter& parameter) {
    auto& p = as<int>(parameter);
    int v = p.get();
    int min = p.getMin();
    int max = p.getMax();
    float speed = widget_args::dragSpeed(widget_args::intDragSpeed(min, max), min, max);
    if (ImGui::DragInt(p.getName().c_str(), &v, speed, min, max, "%d")) p.set(v);
}

void drawIntValueDrag(ofAbstractParameter& parameter) {
    auto& p = as<ValueType<int>>(parameter);
    ValueType<int> v = p.get();
    float speed = widget_args::dragSpeed(static_cast<float>(v.minOrStep), v.maxOrStepFast, 0);
    if (ImGui::DragInt(p.getName().c_str(), &v.value, speed, v.maxOrStepFast, 0, "%d")) p.set(v);
}

void drawIntInput(ofAbstractParameter& parameter) {
    auto& p = as<int>(parameter);
    int v = p.get();
    int min = p.getMin();
    int max = p.getMax();
    widget_args::IntSteps steps = widget_args::intInputSteps(min, max);
    // As for floats; above 2^24 the clamp also rounds what stays in the field.
    if (ImGui::InputInt(p.getName().c_str(), &v, steps.step, steps.stepFast, 0)) {
        int clamped = widget_args::clampInt(v, min, max);
        if (clamped != p.get()) p.set(clamped);
    }
}

void drawIntValueInput(ofAbstractParameter& parameter) {
    auto& p = as<ValueType<int>>(parameter);
    ValueType<int> v = p.get();
    if (ImGui::InputInt(p.getName().c_str(), &v.value, v.minOrStep, v.maxOrStepFast, 0)) p.set(v);
}

void drawIntSlider(ofAbstractParameter& parameter) {
    auto& p = as<int>(parameter);
    int v = p.get();
    widget_args::IntBounds b = widget_args::sliderBounds(p.getMin(), p.getMax());
    if (ImGui::SliderInt(p.getName().c_str(), &v, b.min, b.max, "%d")) p.set(v);
}

void drawIntValueSlider(ofAbstractParameter& parameter) {
    auto& p = as<ValueType<int>>(parameter);
    ValueType<int> v = p.get();
    widget_args::IntBounds b = widget_args::sliderBounds(v.minOrStep, v.maxOrStepFast);
    if (ImGui::SliderInt(p.getName().c_str(), &v.value, b.min, b.max, "%d")) p.set(v);
}

// [SECTION] Read-only values

void drawReadOnlyColor(ofAbstractParameter& parameter) {
    std::string name = parameter.getName();
    ofColor c = readOnlyValue<ofColor>(parameter);
    ImVec4 col(widget_args::byteToUnit(c.r), widget_args::byteToUnit(c.g), widget_args::byteToUnit(c.b),
               widget_args::byteToUnit(c.a));
    ImGui::ColorButton(name.c_str(), col, ImGuiColorEditFlags_NoTooltip, ImVec2(0, 0));
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::SetNextItemWidth(0.0f);
    ImGui::LabelText(name.c_str(), "%s", "");
}

void drawReadOnlyFloat(ofAbstractParameter& parameter) {
    ImGui::LabelText(parameter.getName().c_str(), "%.2f", static_cast<double>(readOnlyValue<float>(parameter)));
}

void drawReadOnlyIntSetter(ofAbstractParameter& parameter) {
    auto& p = static_cast<ofReadOnlyParameter<int, ofxROPSetter<int>>&>(parameter);
    ImGui::LabelText(p.getName().c_str(), "%d", p.get());
}

void drawReadOnlyInt(ofAbstractParameter& parameter) {
    ImGui::LabelText(parameter.getName().c_str(), "%d", readOnlyValue<int>(parameter));
}

void drawReadOnlyString(ofAbstractParameter& parameter) {
    ImGui::LabelText(parameter.getName().c_str(), "%s", readOnlyValue<std::string>(parameter).c_str());
}

// [SECTION] Rectangle, text and vectors

void drawRectangle(ofAbstractParameter& parameter) {
    auto& p = as<ofRectangle>(parameter);
    const ofRectangle& r = p.get();
    float v[4] = {r.x, r.y, r.width, r.height};
    // Unbounded (0 and 0); a range wider than the float range would give no finite speed.
    float speed = widget_args::dragSpeed(widget_args::rectangleDragSpeed(p.getMin(), p.getMax()), 0.0f, 0.0f);
    if (ImGui::DragFloat4(p.getName().c_str(), v, speed, 0.0f, 0.0f, "%.3f", 1.0f))
        p.set(ofRectangle(v[0], v[1], v[2], v[3]));
}

void drawString(ofAbstractParameter& parameter) {
    auto& p = as<std::string>(parameter);
    // The field gets only text it keeps as given: the library rewrites what it cannot hold while
    // the field is active and would report that as an edit in every frame.
    char buffer[widget_args::kStringBufferSize];
    widget_args::fillStringBuffer(p.get(), buffer, IM_UNICODE_CODEPOINT_MAX);
    if (ImGui::InputText(p.getName().c_str(), buffer, sizeof(buffer), 0, nullptr)) p.set(std::string(buffer));
}

void drawVec2(ofAbstractParameter& parameter) { drawVector<ofVec2f, ImGui::DragFloat2>(parameter); }

void drawVec3(ofAbstractParameter& parameter) { drawVector<ofVec3f, ImGui::DragFloat3>(parameter); }

void drawVec4(ofAbstractParameter& parameter) { drawVector<ofVec4f, ImGui::DragFloat4>(parameter); }
