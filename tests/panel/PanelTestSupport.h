// Small helpers of the panel tests: short names for the panel's value types, counting a
// parameter's notifications, textures that look allocated without a GL context.
#pragma once

#include <string>
#include <vector>

#include "LogCapture.h"
#include "ofParameter.h"
#include "ofTexture.h"
#include "ofxImGuiParameter.h"

using EnumType = ofxImGuiParameter::EnumType;
template <typename T>
using ValueType = ofxImGuiParameter::ValueType<T>;
template <int N>
using EventType = ofxImGuiParameter::EventType<N>;

// Counts the notifications of one parameter and keeps the values they carried.
template <typename T>
struct SetRecorder {
    std::vector<T> values;
    explicit SetRecorder(ofParameter<T>& p) : parameter(p) { parameter.addListener(this, &SetRecorder::onSet); }
    ~SetRecorder() { parameter.removeListener(this, &SetRecorder::onSet); }
    SetRecorder(const SetRecorder&) = delete;
    SetRecorder& operator=(const SetRecorder&) = delete;
    std::size_t count() const { return values.size(); }
    void onSet(T& v) { values.push_back(v); }

private:
    ofParameter<T> parameter;  // a reference sharing the value and its listeners
};

// A texture whose data record says allocated, as a GL upload would leave it.
inline ofTexture fakeTexture(float width, float height, int glInternalFormat = 0x8058, unsigned textureID = 7) {
    ofTexture texture;
    LogCapture quiet;  // the record's accessor complains while the texture is not allocated yet
    ofTextureData& data = texture.getTextureData();
    data.bAllocated = true;
    data.width = width;
    data.height = height;
    data.tex_w = width;
    data.tex_h = height;
    data.glInternalFormat = glInternalFormat;
    data.textureID = textureID;
    return texture;
}
