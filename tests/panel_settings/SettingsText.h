// Writing a settings file from a text and reading one back, for tests that state the file.
#pragma once

#include <string>

#include "TempDataFolder.h"
#include "ofxImGuiParameter.h"

// The root element around the given body, as the panel's settings file Test.xml.
inline void writeSettings(const TempDataFolder& data, const std::string& body) {
    data.write("Test.xml", "<?xml version=\"1.0\"?>\n<ofxImGuiParameter>" + body + "</ofxImGuiParameter>\n");
}

// Saves the panel to its default file and gives the file's bytes.
inline std::string savedText(const TempDataFolder& data, ofxImGuiParameter& panel) {
    EXPECT_TRUE(panel.save(""));
    return TempDataFolder::readFile(data.path("Test.xml"));
}

// Counts the notifications of one parameter.
struct SetCounter {
    int count = 0;
    template <class T>
    void onSet(T&) {
        ++count;
    }
    template <class T>
    void watch(ofParameter<T>& parameter) {
        parameter.addListener(this, &SetCounter::onSet<T>);
    }
};
