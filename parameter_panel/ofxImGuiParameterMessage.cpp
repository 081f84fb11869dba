// The panel's message popup: posting a result, drawing the popup, and the load and save
// actions of the "File" menu and the shortcuts that report through it.
#include "ofxImGuiParameter.h"

#include <imgui.h>

#include "MessagePopupLayout.h"
#include "ofWindowState.h"

void ofxImGuiParameter::postMessage(const std::string& title, const std::string& text) {
    if (!isEnableMessage) return;
    messageTitle = name + "::" + title;
    messageText = text;
    messageFrames = MessagePopupLayout::frameCount(ofGetFrameRate());
}

void ofxImGuiParameter::drawMessage() {
    const ImVec2 titleSize = ImGui::CalcTextSize(messageTitle.c_str(), nullptr, false, -1.0f);
    const ImVec2 textSize = ImGui::CalcTextSize(messageText.c_str(), nullptr, false, -1.0f);
    // The mode is read every frame: switching auto-gone off freezes the count and shows "Confirm".
    const bool withButton = !isMessageAutoGone;
    ImVec2 buttonSize(0.0f, 0.0f);
    if (withButton) {
        buttonSize = ImGui::CalcTextSize("Confirm", nullptr, false, -1.0f);
    } else if (messageFrames > 0) {
        --messageFrames;  // counted before drawing: a count of N is drawn in exactly N frames
    }
    const MessagePopupLayout l =
        MessagePopupLayout::compute(titleSize, textSize, buttonSize, withButton, ofGetWidth(), ofGetHeight());

    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(l.x), static_cast<float>(l.y)), ImGuiCond_Always,
                            ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(l.width), static_cast<float>(l.height)), ImGuiCond_Always);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse;
    static_assert(flags == 62, "popup window flags");
    if (ImGui::Begin(messageTitle.c_str(), nullptr, flags)) {
        ImGui::Dummy(ImVec2(3.0f, 3.0f));
        ImGui::NewLine();
        ImGui::SameLine(static_cast<float>(l.textX), -1.0f);
        ImGui::TextUnformatted(messageText.c_str());  // shown as is: "%" in a message is no format
        if (withButton) {
            ImGui::Dummy(ImVec2(5.0f, 5.0f));
            ImGui::NewLine();
            ImGui::SameLine(static_cast<float>(l.buttonX), -1.0f);
            if (ImGui::Button("Confirm", ImVec2(0.0f, 0.0f))) messageFrames = 0;
        }
    }
    ImGui::End();
}

void ofxImGuiParameter::loadWithMessage() {
    if (load("")) {
        postMessage("Info", "Load Success");
    } else {
        postMessage("Error", "Load Failed");
    }
}

void ofxImGuiParameter::saveWithMessage() {
    if (save("")) {
        postMessage("Info", "Save Success");
    } else {
        postMessage("Error", "Save Failed");
    }
}
