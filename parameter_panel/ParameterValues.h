// The parameter values of a panel's settings file: one element per draw-tree node, named
// after its parameter and nested like the groups; the node's widget function is its kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "XmlTagStack.h"
#include "ofxImGuiParameter.h"

// Writes the nodes' elements under the current element, recursing into groups.
void saveTree(XmlTagStack& tags, const std::vector<ofxImGuiParameter::ParameterNode*>& nodes);
// Reads the same elements back into the parameters, the groups' isOpen and the value types' draw.
void loadTree(XmlTagStack& tags, const std::vector<ofxImGuiParameter::ParameterNode*>& nodes);

// A node holding an ofxImGuiParameter::ValueType<T>, T int or float: its element with the
// "Style" attribute and the children "Value", "MinOrStep" and "MaxOrStepFast".
template <typename T>
void saveValueType(XmlTagStack& tags, ofxImGuiParameter::ParameterNode& node, const std::string& tag);
template <typename T>
void loadValueType(XmlTagStack& tags, ofxImGuiParameter::ParameterNode& node, const std::string& tag);

// A double read from the file as a float; beyond the float range it stays at +-FLT_MAX.
float settingsFloat(double value);
// A value truncated toward zero; beyond the int range it stays at the range's ends, NaN gives 0.
int32_t settingsTruncate(double value);
