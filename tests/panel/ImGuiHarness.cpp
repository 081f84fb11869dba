// The headless ImGui context of the panel tests.
#include "ImGuiHarness.h"

#include <gtest/gtest.h>

// Creates the context and makes it current; NewFrame needs the display size and time step set
// below.
ImGuiHarness::ImGuiHarness() {
    IMGUI_CHECKVERSION();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;  // no imgui.ini from tests
    io.LogFilename = nullptr;
    // An identity key map, so tapKey can index KeysDown with the ImGuiKey value itself.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Builds the font atlas, which NewFrame requires. The texture ID only has to be non-null
    // because nothing is rendered.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    // Starts the mouse off-screen, so nothing is hovered until a test moves it.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

ImGuiHarness::~ImGuiHarness() { ImGui::DestroyContext(context); }

void ImGuiHarness::frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(500, 560), ImGuiCond_Always);
    // The window's position and size are fixed every frame, so points returned by find stay valid
    // for later clicks.
    ImGui::Begin(kWindow, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    ImGui::LogToBuffer(0);  // depth 0: logging must not open collapsed headers
    scene();
    // The log text is copied out before LogFinish ends the capture; renderedText returns this
    // copy.
    text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
}

void ImGuiHarness::frames(int n) {
    for (int i = 0; i < n; ++i) frame();
}

// Returns 0 when no window of that name exists yet, for example before the first frame.
ImGuiID ImGuiHarness::windowId(const char* windowName) const {
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    return window ? window->ID : 0;
}

ImGuiID ImGuiHarness::id(const char* label) const { return id(windowId(kWindow), label); }

// Scans the window with the mouse, 6 px across and 4 px down, running one frame per point. A
// search can therefore cost many frames, each of which draws the scene.
ImVec2 ImGuiHarness::find(ImGuiID item, const char* windowName, float along) {
    ImGuiIO& io = ImGui::GetIO();
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (!window) {
        ADD_FAILURE() << "no window " << windowName;
        return ImVec2(-1, -1);
    }
    ImVec2 min = window->Pos;
    ImVec2 max = ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
    // Rows first, a few pixels apart: widgets are at least a text line high.
    for (float y = min.y + 2; y < max.y; y += 4) {
        for (float x = min.x + 2; x < max.x; x += 6) {
            io.MousePos = ImVec2(x, y);
            frame();
            // GImGui->HoveredId is the item under the mouse after this frame; it is compared with
            // the wanted ID.
            if (GImGui->HoveredId != item) continue;
            // Follow the row to the item's right edge and take the point at that fraction.
            float last = x;
            // Steps right until the hovered item changes, giving the last point still over the
            // item on this row.
            for (float right = x + 6; right < max.x; right += 6) {
                io.MousePos = ImVec2(right, y);
                frame();
                if (GImGui->HoveredId != item) break;
                last = right;
            }
            // Example: item first hit at x 100 and last at 400, with along 0.9, gives x 370.
            return ImVec2(x + (last - x) * along, y);
        }
    }
    ADD_FAILURE() << "no item with id " << item << " in " << windowName;
    return ImVec2(-1, -1);
}

// Visits every point of the test window, dx apart across and dy apart down, with one frame each.
void ImGuiHarness::sweep(float dx, float dy) {
    ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
    if (!window) {
        ADD_FAILURE() << "no window " << kWindow;
        return;
    }
    for (float y = window->Pos.y + 1; y < window->Pos.y + window->Size.y; y += dy) {
        for (float x = window->Pos.x + 1; x < window->Pos.x + window->Size.x; x += dx) moveTo(ImVec2(x, y));
    }
}

void ImGuiHarness::moveTo(ImVec2 at) {
    ImGui::GetIO().MousePos = at;
    frame();
}

// The move frame comes first, so ImGui knows what is hovered before the button goes down.
void ImGuiHarness::press(ImVec2 at) {
    moveTo(at);
    ImGui::GetIO().MouseDown[0] = true;
    frame();
}

void ImGuiHarness::release() {
    ImGui::GetIO().MouseDown[0] = false;
    frame();
}

void ImGuiHarness::click(ImVec2 at) {
    press(at);
    release();
}

// Three steps: press (two frames), one frame at the moved position, then release.
void ImGuiHarness::drag(ImVec2 from, float dx) {
    press(from);
    moveTo(ImVec2(from.x + dx, from.y));
    release();
}

// Queues one character per frame, so each is handled as a separate keystroke.
void ImGuiHarness::typeText(const char* chars) {
    for (const char* c = chars; *c; ++c) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(*c));
        frame();
    }
}

void ImGuiHarness::tapKey(ImGuiKey key) {
    ImGuiIO& io = ImGui::GetIO();
    // Works because the constructor mapped each key to its own index.
    io.KeysDown[io.KeyMap[key]] = true;
    frame();
    io.KeysDown[io.KeyMap[key]] = false;
    frame();
}
