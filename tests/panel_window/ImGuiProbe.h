// Looks into an ImGui context after a frame: a window's placement, whether it was drawn, and the
// characters it drew, read back from its draw list.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "ofRectangle.h"

inline ImGuiWindow* findWindow(const std::string& name) { return ImGui::FindWindowByName(name.c_str()); }

// The window's position and size after the last frame; a zero rectangle when it never was.
inline ofRectangle placement(const std::string& name) {
    ImGuiWindow* w = findWindow(name);
    if (w == nullptr) return ofRectangle();
    return ofRectangle(w->Pos.x, w->Pos.y, w->Size.x, w->Size.y);
}

// True when the window was drawn in the last frame.
inline bool shown(const std::string& name) {
    ImGuiWindow* w = findWindow(name);
    return w != nullptr && w->Active;
}

// One character a window drew: the top-left corner of its glyph quad (screen pixels) and the
// quad's colour.
struct DrawnGlyph {
    char c;
    ImVec2 pos;
    ImU32 col;
};

// The characters a window drew in the last frame, read back from the glyph quads of its draw
// list in drawing order; blanks draw nothing and so are missing. Empty for a window not drawn.
inline std::vector<DrawnGlyph> drawnGlyphs(const std::string& name) {
    std::vector<DrawnGlyph> out;
    ImGuiWindow* w = findWindow(name);
    if (w == nullptr || !w->Active) return out;
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
    auto at = [&v](int i, float u, float vv) { return v[i].uv.x == u && v[i].uv.y == vv; };
    for (int i = 0; i + 3 < v.Size;) {
        const ImFontGlyph* found = nullptr;
        for (const ImFontGlyph& g : font->Glyphs) {
            if (g.Visible && g.Codepoint < 128 && at(i, g.U0, g.V0) && at(i + 1, g.U1, g.V0) && at(i + 2, g.U1, g.V1) &&
                at(i + 3, g.U0, g.V1)) {
                found = &g;
                break;
            }
        }
        if (found == nullptr) {
            ++i;
            continue;
        }
        out.push_back({static_cast<char>(found->Codepoint), v[i].pos, v[i].col});
        i += 4;
    }
    return out;
}

inline std::string drawnText(const std::string& name) {
    std::string text;
    for (const DrawnGlyph& g : drawnGlyphs(name)) text += g.c;
    return text;
}

// The first glyph of the n-th run (counted from 0) of the characters of word that the window
// drew, blanks left out; null when there is none.
inline const DrawnGlyph* findDrawn(const std::vector<DrawnGlyph>& glyphs, const std::string& word, int n = 0) {
    for (std::size_t i = 0; i + word.size() <= glyphs.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < word.size() && match; ++k) match = glyphs[i + k].c == word[k];
        if (match && n-- == 0) return &glyphs[i];
    }
    return nullptr;
}

// Whether the window drew the n-th run of the characters of word in the last frame.
inline bool hasDrawn(const std::string& name, const std::string& word, int n = 0) {
    return findDrawn(drawnGlyphs(name), word, n) != nullptr;
}

// The text without blanks, as drawnText gives it back.
inline std::string glyphs(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\n') out += c;
    }
    return out;
}
