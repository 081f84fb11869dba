// An OpenGL texture. Copies share the texture; the GL name is deleted with the last copy.
#pragma once

#include <memory>

// The texture's data record: what the panel reads to name and preview a texture.
class ofTextureData {
public:
    unsigned int textureID = 0;       // GL texture name
    int textureTarget = 0x0DE1;       // GL_TEXTURE_2D
    int glInternalFormat = 0x1908;    // GL_RGBA
    float width = 0;
    float height = 0;
    float tex_w = 0;
    float tex_h = 0;
    bool bAllocated = false;
};

class ofTexture {
public:
    ofTexture() = default;

    // Creates a GL texture of that size and internal format; needs a current GL context.
    void allocate(int width, int height, int glInternalFormat);
    void clear();

    bool isAllocated() const { return texData.bAllocated; }
    float getWidth() const { return texData.width; }
    float getHeight() const { return texData.height; }
    // Logs an error when the texture has not been allocated, and returns the record anyway.
    ofTextureData& getTextureData();
    const ofTextureData& getTextureData() const;

private:
    ofTextureData texData;
    std::shared_ptr<unsigned int> glName;  // owns the GL texture name
};
