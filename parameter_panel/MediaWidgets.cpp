// Widgets that drive a sound or video player or preview a texture, and the names of GL
// internal texture formats for their detail lines.
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>

#include "MyTex.h"
#include "ParameterWidgets.h"
#include "WidgetArguments.h"
#include "ofBaseSoundPlayer.h"
#include "ofBaseVideoPlayer.h"
#include "ofParameter.h"
#include "ofTexture.h"
#include "ofVideoPlayer.h"

namespace {

// "w: .., h: .., fmt: ..". The record is read even for an unallocated texture (the kit logs that).
void drawDetailLine(const ofTexture& texture) {
    ImGui::TextDisabled("w: %.2f, h: %.2f, fmt: %s", static_cast<double>(texture.getWidth()),
                        static_cast<double>(texture.getHeight()),
                        glFormatName(texture.getTextureData().glInternalFormat));
}

// The player's header, open when first shown; true when its controls are to be drawn.
bool playerHeader(const std::string& name, bool loaded) {
    ImGui::SetNextItemOpen(true, ImGuiCond_Appearing);
    if (!ImGui::CollapsingHeader(name.c_str(), 0)) return false;
    return loaded;
}

void soundControls(ofBaseSoundPlayer& player) {
    float position = player.getPosition();
    if (ImGui::SliderFloat("position", &position, 0.0f, 1.0f, "%.3f", 1.0f)) player.setPosition(position);
    if (ImGui::Button("play", ImVec2(0, 0))) player.play();
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("stop", ImVec2(0, 0))) player.stop();
    // The box only shows the player's state; a click is forgotten by the next frame.
    bool playing = player.isPlaying();
    ImGui::Checkbox("is playing", &playing);
}

void videoControls(ofBaseVideoPlayer& player) {
    ofTexture* texture = player.getTexturePtr();
    if (!texture) {
        if (auto* video = dynamic_cast<ofVideoPlayer*>(&player)) texture = &video->getTexture();
    }
    if (texture) drawDetailLine(*texture);

    float duration = player.getDuration();
    float time = player.getPosition() * duration;
    // A player may report an endless or unknown duration, which the slider cannot take.
    widget_args::FloatBounds range = widget_args::sliderBounds(0.0f, duration);
    if (ImGui::SliderFloat("time", &time, range.min, range.max, "%.3f", 1.0f)) {
        // Without a duration no position follows from a time: a typed time changes nothing.
        if (duration != 0.0f) player.setPosition(time / duration);
    }

    if (ImGui::Button("play", ImVec2(0, 0))) player.play();
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("stop", ImVec2(0, 0))) player.stop();
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("pause/resume", ImVec2(0, 0))) player.setPaused(!player.isPaused());

    // The boxes only show the player's state; clicks are forgotten by the next frame.
    bool looping = player.getLoopState() == OF_LOOP_NORMAL;
    bool playing = player.isPlaying();
    bool paused = player.isPaused();
    ImGui::Checkbox("is loop", &looping);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Checkbox("is playing", &playing);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Checkbox("is paused", &paused);
}

// A player's header and, when open over a loaded player, its controls. The controls get an ID
// scope of their own under the header: a player named like one of them ("play", "position", ...)
// would otherwise share that control's ID with its header.
template <typename Player>
void drawPlayer(ofAbstractParameter& parameter, void (*controls)(Player&)) {
    auto& p = static_cast<ofParameter<std::shared_ptr<Player>>&>(parameter);
    std::shared_ptr<Player> player = p.get();  // keeps the player alive for this call
    if (!player) return;
    const std::string name = p.getName();
    if (!playerHeader(name, player->isLoaded())) return;
    ImGui::PushID(name.c_str());
    controls(*player);
    ImGui::PopID();
}

}  // namespace

void drawSoundPlayer(ofAbstractParameter& parameter) { drawPlayer<ofBaseSoundPlayer>(parameter, soundControls); }

void drawVideoPlayer(ofAbstractParameter& parameter) { drawPlayer<ofBaseVideoPlayer>(parameter, videoControls); }

void drawTexture(ofAbstractParameter& parameter) {
    auto& p = static_cast<ofParameter<MyTex>&>(parameter);
    MyTex m = p.get();
    bool changed = false;

    ImGui::SetNextItemOpen(m.isOpen, ImGuiCond_Appearing);
    if (!ImGui::CollapsingHeader(p.getName().c_str(), 0)) {
        if (m.isOpen) {
            m.isOpen = false;
            p.set(m);
        }
        return;
    }
    const ofTexture& texture = m.texture->get();  // the shared value, used in place
    if (!texture.isAllocated()) return;

    ImGui::PushID(m.id);
    bool originSize = !m.fitToRegion;
    if (ImGui::Checkbox("origin size", &originSize)) {
        m.fitToRegion = !originSize;
        changed = true;
    }
    ImGui::SameLine(0.0f, -1.0f);
    bool showDetail = m.showDetail;
    if (ImGui::Checkbox("show detail", &showDetail)) {
        m.showDetail = showDetail;
        changed = true;
    }
    if (m.showDetail) drawDetailLine(texture);
    ImGui::PopID();

    ImVec2 avail = ImGui::GetContentRegionAvail();
    widget_args::Size size =
        widget_args::previewSize(texture.getWidth(), texture.getHeight(), m.fitToRegion, {avail.x, avail.y});
    const ofTextureData& data = texture.getTextureData();
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(data.textureID)), ImVec2(size.x, size.y));

    if (!m.isOpen) {
        m.isOpen = true;
        p.set(m);
    } else if (changed) {
        p.set(m);
    }
}

const char* glFormatName(int glInternalFormat) {
    switch (glInternalFormat) {
        case 0x1907: return "GL_RGB";
        case 0x1908: return "GL_RGBA";
        case 0x1909: return "GL_LUMINANCE";
        case 0x190A: return "GL_LUMINANCE_ALPHA";
        case 0x8040: return "GL_LUMINANCE8";
        case 0x8042: return "GL_LUMINANCE16";
        case 0x8045: return "GL_LUMINANCE8_ALPHA8";
        case 0x8051: return "GL_RGB8";
        case 0x8054: return "GL_RGB16";
        case 0x8058: return "GL_RGBA8";
        case 0x805B: return "GL_RGBA16";
        case 0x8229: return "GL_R8";
        case 0x822A: return "GL_R16";
        case 0x822E: return "GL_R32F";
        case 0x83F0: return "GL_COMPRESSED_RGB_S3TC_DXT1";
        case 0x83F1: return "GL_COMPRESSED_RGBA_S3TC_DXT1";
        case 0x83F2: return "GL_COMPRESSED_RGBA_S3TC_DXT3";
        case 0x83F3: return "GL_COMPRESSED_RGBA_S3TC_DXT5";
        case 0x8814: return "GL_RGBA32F_ARB";
        case 0x8815: return "GL_RGB32F_ARB";
        case 0x8818: return "GL_LUMINANCE32F_ARB";
        default: return "unknown glInternalFormat";
    }
}
