// A tag stack over one XML document: the panel's settings file is read and written through
// it, one named child of the current element at a time, with caller-given defaults on reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ofXml.h"

// True for every byte that is not an ASCII letter or digit, bytes from 128 up included.
bool isNotAlphanumeric(unsigned char byte);

class XmlTagStack {
public:
    XmlTagStack();  // an empty document; the stack holds its document node

    // Loads the file into the document (on failure the document stays as it was);
    // either way the stack is reset to the document node.
    bool loadFile(const std::string& path);
    // The same with the text of a file already read.
    bool loadText(const std::string& content);

    bool enter(const std::string& name);  // pushes the first child of that name; false when none
    void leave();                         // pops the current element
    // Creates the child when missing (never for an empty name), sets the attribute when its name
    // is not empty, enters.
    bool enterOrCreate(const std::string& name, const std::string& attributeName, const std::string& attributeValue);

    // Reads fall back to the default only when the child (or the attribute) is missing.
    std::string readAttribute(const std::string& name, const std::string& attributeName,
                              const std::string& defaultValue) const;
    std::string readAttribute(const std::string& name, const std::string& attributeName,
                              const char* defaultValue) const;
    std::string readText(const std::string& name, const std::string& defaultValue) const;
    std::string readText(const std::string& name, const char* defaultValue) const;
    // Leading number of the child's text: 0 when the text does not begin with one. Ints
    // beyond the 32-bit range saturate at its ends; doubles beyond the double range at +-max.
    int32_t readInt(const std::string& name, const int32_t& defaultValue) const;
    double readDouble(const std::string& name, const double& defaultValue) const;

    // Writes return 0, or -1 when the child cannot be found (writeAttribute) or made (the others;
    // an empty name makes none).
    int32_t writeAttribute(const std::string& name, const std::string& attributeName, const std::string& value);
    int32_t writeInt(const std::string& name, const int32_t& value);
    int32_t writeDouble(const std::string& name, const double& value);
    int32_t writeText(const std::string& name, const std::string& value);
    int32_t writeText(const std::string& name, const char* value);

    const ofXml& getRoot() const { return root; }  // the document node, for saving

    // A parameter's name as an element name: every byte that isNotAlphanumeric becomes '_',
    // and a name that would begin with a digit gets a leading '_'.
    static std::string makeTag(const std::string& parameterName);

    // The number texts of the settings file: the standard stream's default form.
    static std::string intText(int32_t value);
    static std::string doubleText(double value);
    // Leading-number reads of a text, as readInt and readDouble apply them.
    static int32_t textToInt(const std::string& text);
    static double textToDouble(const std::string& text);

private:
    const ofXml& current() const { return stack.back(); }
    ofXml& current() { return stack.back(); }
    ofXml findOrAppend(const std::string& name);

    ofXml root;                // the document node
    std::vector<ofXml> stack;  // entered nodes, the document node first
};
