// The panel's draw tree: drawing one node with its subtree, and tearing node lists down.
#include "ofxImGuiParameter.h"

#include <imgui.h>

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
