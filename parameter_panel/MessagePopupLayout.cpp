// Message popup arithmetic, in single precision where the sums are floats, in integers after.
#include "MessagePopupLayout.h"

#include <algorithm>

uint64_t MessagePopupLayout::frameCount(float frameRate) {
    const float frames = frameRate * 5.0f / 10.0f;
    // Below one frame (and for a rate that is not a number) nothing is shown; converting a
    // negative float to an unsigned integer would be undefined.
    if (!(frames >= 1.0f)) return 0;
    return static_cast<uint64_t>(frames);
}

MessagePopupLayout MessagePopupLayout::compute(ImVec2 titleSize, ImVec2 textSize, ImVec2 buttonSize, bool withButton,
                                               int appWidth, int appHeight) {
    MessagePopupLayout l;
    // The 3 and the 5 are the heights of the spacers above the text and above the button.
    const int textFit = static_cast<int>(textSize.x + 5.0f + 5.0f);
    const int titleFit = static_cast<int>(titleSize.x + 5.0f + 5.0f);
    l.width = std::max({160, textFit, titleFit});
    l.height = std::max(30, static_cast<int>(textSize.y + 3.0f + 5.0f + 50.0f + buttonSize.y));
    l.textX = (l.width - static_cast<int>(textSize.x)) / 2;
    l.buttonX = withButton ? (l.width - static_cast<int>(buttonSize.x)) / 2 : 0;
    l.x = (appWidth - l.width) / 2;
    l.y = (appHeight - l.height) / 2;
    return l;
}
