// GL texture allocation for ofTexture.
#include "ofTexture.h"

#include <GL/gl.h>

#include "ofLog.h"

// Creates a GL_TEXTURE_2D of the given size with linear filtering and records it in texData. The
// name is held by a shared_ptr whose deleter frees it, so copies share one texture and clear drops
// this copy's share. getTextureData hands the record back, logging when nothing is allocated.
void ofTexture::allocate(int width, int height, int glInternalFormat) {
    // Releases any previous texture first; if name creation fails, the object is left cleared.
    clear();
    unsigned int name = 0;
    glGenTextures(1, &name);
    if (name == 0) {
        ofLogError("ofTexture") << "allocate(): couldn't create a GL texture";
        return;
    }
    glBindTexture(GL_TEXTURE_2D, name);
    // No pixel data is given, so the storage is allocated but its content is undefined.
    glTexImage2D(GL_TEXTURE_2D, 0, glInternalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Unbinds so the allocation leaves no texture bound.
    glBindTexture(GL_TEXTURE_2D, 0);
    // Runs glDeleteTextures when the last sharing copy goes, so that copy needs a current GL
    // context.
    glName = std::shared_ptr<unsigned int>(new unsigned int(name), [](unsigned int* n) {
        glDeleteTextures(1, n);
        delete n;
    });
    texData.textureID = name;
    texData.glInternalFormat = glInternalFormat;
    texData.width = static_cast<float>(width);
    texData.height = static_cast<float>(height);
    texData.tex_w = texData.width;
    texData.tex_h = texData.height;
    texData.bAllocated = true;
}

void ofTexture::clear() {
    glName.reset();
    texData = ofTextureData();
}

ofTextureData& ofTexture::getTextureData() {
    if (!texData.bAllocated) ofLogError("ofTexture") << "getTextureData(): texture has not been allocated";
    return texData;
}

const ofTextureData& ofTexture::getTextureData() const {
    if (!texData.bAllocated) ofLogError("ofTexture") << "getTextureData(): texture has not been allocated";
    return texData;
}
