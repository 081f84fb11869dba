// MyTex: the texture-preview value that the panel wraps around an added texture parameter.
// It has no text form, so a preview parameter is never saved or loaded.
#pragma once

#include <cstdint>
#include <memory>

#include "ofParameter.h"
#include "ofTexture.h"

struct MyTex {
    std::shared_ptr<ofParameter<ofTexture>> texture;  // shares the added parameter's texture value
    bool fitToRegion = true;                          // scale into the space left, keeping the aspect ratio
    bool isOpen = false;                              // the header's open state as last stored; a new preview starts closed
    bool showDetail = false;                          // show the size and format line
    int32_t id = 0;                                   // ImGui ID around the check boxes and the detail line
};
