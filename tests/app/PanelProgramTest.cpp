// trigger_bridge's panel on this test's X server, checked on screenshots by colour and place:
// the panel filling the window with its one slider, the hub's group below it with a triggered
// channel at 255, a stored settings file taking effect when the group arrives, and Control+S
// writing the settings file with its popup.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BridgeProgram.h"
#include "PrivateNetwork.h"
#include "ChildProcess.h"
#include "HubStubProcess.h"
#include "PrivateFolders.h"
#include "X11Capture.h"

namespace {

using namespace std::chrono_literals;
using Colour = std::vector<int>;

// Colours of the kit's clear and of ImGui's dark style as drawn over it (nothing hovered).
const Colour kClear = {60, 60, 60};         // the application window where no panel covers it
const Colour kGrab = {61, 133, 224};        // a slider's grab
const Colour kPanel = {18, 18, 18};         // a panel window's background
const Colour kHeader = {32, 58, 89};        // a group's header
const Colour kHeaderHovered = {57, 124, 204};
const Colour kHeaderActive = {66, 150, 250};  // pressed
const Colour kMenuBar = {36, 36, 36};       // a window's menu bar
const Colour kTitleFocused = {41, 74, 122}; // the title bar of the focused window
const Colour kTitle = {10, 10, 10};         // the title bar of another window

struct Area {
    int left = 0, top = 0, width = 0, height = 0;
};

// A slider row: its y and the value its grab stands for, 0 at the left end to 1 at the right.
// ImGui puts the grab's centre 2 + 5 pixels in from either end of the frame (padding and half
// the 10-pixel grab) and moves it linearly in between.
struct SliderRow {
    int y;
    double position;
};

std::vector<SliderRow> sliderRows(const Image& image, const Area& area) {
    std::vector<SliderRow> rows;
    int runStart = -1;
    for (int y = area.top; y <= area.top + area.height; ++y) {
        bool grabHere = false;
        for (int x = area.left; x < area.left + area.width && y < area.top + area.height && !grabHere; ++x)
            grabHere = image.at(x, y) == kGrab;
        if (grabHere && runStart < 0) runStart = y;
        if (grabHere || runStart < 0) continue;
        int top = runStart;
        int mid = (runStart + y - 1) / 2;
        runStart = -1;
        int grabLeft = area.left;
        while (image.at(grabLeft, mid) != kGrab) ++grabLeft;
        int grabRight = grabLeft;
        while (grabRight + 1 < area.left + area.width && image.at(grabRight + 1, mid) == kGrab) ++grabRight;
        // The frame's ends, on the grab's top row: below the frame's rounded corners, above the
        // value's text, where the frame runs unbroken to the panel's background.
        int frameLeft = grabLeft;
        while (frameLeft - 1 >= area.left && image.at(frameLeft - 1, top) != kPanel) --frameLeft;
        int frameRight = grabRight;
        while (frameRight + 1 < area.left + area.width && image.at(frameRight + 1, top) != kPanel) ++frameRight;
        double centre = (grabLeft + grabRight + 1) / 2.0 - frameLeft;
        double width = frameRight + 1 - frameLeft;
        rows.push_back({mid, (centre - 7.0) / (width - 14.0)});
    }
    return rows;
}

// Middle rows of the bands where a group header spans the middle of the area.
std::vector<int> headerRows(const Image& image, const Area& area) {
    std::vector<int> rows;
    int runStart = -1;
    for (int y = area.top; y <= area.top + area.height; ++y) {
        bool header = y < area.top + area.height && image.at(area.left + area.width / 2, y) == kHeader &&
                      image.at(area.left + area.width / 4, y) == kHeader;
        if (header && runStart < 0) runStart = y;
        if (!header && runStart >= 0) {
            rows.push_back((runStart + y - 1) / 2);
            runStart = -1;
        }
    }
    return rows;
}

// No pixel of the area shows the application window's clear colour.
bool coveredByPanel(const Image& image, const Area& area) {
    for (int y = area.top; y < area.top + area.height; y += 3) {
        for (int x = area.left; x < area.left + area.width; x += 3) {
            if (image.at(x, y) == kClear) return false;
        }
    }
    return true;
}

// The first and last pixels of the area that do not show the clear colour, along the row y
// (across) or along the column x (down).
std::pair<int, int> coveredSpan(const Image& image, const Area& area, bool across, int at) {
    int first = -1, last = -1;
    int end = across ? area.left + area.width : area.top + area.height;
    for (int p = across ? area.left : area.top; p < end; ++p) {
        if ((across ? image.at(p, at) : image.at(at, p)) != kClear) {
            if (first < 0) first = p;
            last = p;
        }
    }
    return {first, last};
}
std::pair<int, int> spanAcross(const Image& image, const Area& area, int y) { return coveredSpan(image, area, true, y); }
std::pair<int, int> spanDown(const Image& image, const Area& area, int x) { return coveredSpan(image, area, false, x); }

// Enters a channel over and over, so it stays at 255 however long a screenshot takes.
class EnterRepeater {
public:
    explicit EnterRepeater(int channel) : thread([this, channel] { run(channel); }) {}
    ~EnterRepeater() {
        stop = true;
        thread.join();
    }
    EnterRepeater(const EnterRepeater&) = delete;
    EnterRepeater& operator=(const EnterRepeater&) = delete;

private:
    void run(int channel) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(7001);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // "/x/N" and its padding, the type tags ",i", and the int32 3.
        std::string address = "/x/" + std::to_string(channel);
        std::string datagram = address + std::string(4 - address.size() % 4, '\0') + std::string(",i\0\0", 4) +
                               std::string("\0\0\0\3", 4);
        while (!stop) {
            sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(40ms);
        }
        close(fd);
    }

    std::atomic<bool> stop{false};
    std::thread thread;
};

class BridgePanel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port7001IsFreeForTheBridge());
        ASSERT_TRUE(outputBlocksAreFreeForTheBridge());
    }

    // Waits for the bridge's window; its id, and its place on the screen in `area`.
    std::string windowOf(Bridge& bridge) {
        std::string window = bridge.waitForWindow();
        if (window.empty()) return window;
        CommandResult info = runCommand({"xwininfo", "-id", window});
        EXPECT_NE(info.out.find("Map State: IsViewable"), std::string::npos) << info.out;
        area = {xwininfoValue(info.out, "Absolute upper-left X"), xwininfoValue(info.out, "Absolute upper-left Y"),
                xwininfoValue(info.out, "Width"), xwininfoValue(info.out, "Height")};
        // Off every widget, so nothing is drawn hovered.
        runCommand({"xdotool", "mousemove", "1010", "760"});
        return window;
    }

    // Screenshots until one satisfies the check (frames are on their way); that one, or the last.
    Image screenWhere(const std::function<bool(const Image&)>& check, std::chrono::milliseconds timeout = 10s) {
        Image image;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (captureScreen(image) && check(image)) return image;
            std::this_thread::sleep_for(20ms);
        }
        return image;
    }

    // Kept in the build tree for a look by eye.
    static void keep(const Image& image, const std::string& name) {
        std::filesystem::create_directories(TB_BINARY_DIR "/screenshots");
        const std::string ppm = TB_BINARY_DIR "/screenshots/" + name + ".ppm";
        if (writePpm(image, ppm)) runCommand({"convert", ppm, TB_BINARY_DIR "/screenshots/" + name + ".png"});
        std::filesystem::remove(ppm);
    }

    static void sendEnter(int channel) {
        CommandResult sent = runCommand({"oscsend", "localhost", "7001", "/x/" + std::to_string(channel), "i", "3"});
        ASSERT_EQ(sent.exitCode, 0) << "oscsend failed: " << sent.err;
    }

    PrivateFolders folders;  // the hub objects of this test's bridge and hub
    Area area;               // the bridge's window on the screen
};

// Values of sliders read from their grabs are good to about a pixel of the frame.
constexpr double kPositionTolerance = 0.01;

}  // namespace

TEST_F(BridgePanel, WithoutSettingsOrHubThePanelFillsTheWindowWithTheDurationSliderAt0_2) {
    Bridge bridge;
    std::string window = windowOf(bridge);
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    EXPECT_EQ(area.width, 640);
    EXPECT_EQ(area.height, 480);

    // From the second frame on the panel covers the window, without a title bar.
    Image image = screenWhere([&](const Image& i) { return coveredByPanel(i, area) && sliderRows(i, area).size() == 1; });
    keep(image, "trigger_bridge");
    ASSERT_TRUE(coveredByPanel(image, area));
    EXPECT_EQ(image.at(area.left + area.width / 2, area.top + 8), kMenuBar);
    EXPECT_EQ(spanAcross(image, area, area.top + area.height / 2), std::make_pair(area.left, area.left + area.width - 1));
    EXPECT_EQ(spanDown(image, area, area.left + area.width / 2), std::make_pair(area.top, area.top + area.height - 1));
    // Just outside the window the screen is the server's, not the panel's.
    const Colour root = image.at(image.width - 1, image.height - 1);
    EXPECT_EQ(image.at(area.left + area.width, area.top + area.height / 2), root);
    EXPECT_EQ(image.at(area.left + area.width / 2, area.top + area.height), root);

    // One slider, "Trigger Duration" at 0.2 of 0 to 2, and no group.
    std::vector<SliderRow> rows = sliderRows(image, area);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0].position, 0.1, kPositionTolerance);
    EXPECT_TRUE(headerRows(image, area).empty());

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_FALSE(std::filesystem::exists(bridge.folder.path + "/data/Test.xml"));  // nothing saved at the end
}

TEST_F(BridgePanel, WithTheHubItsGroupShowsBelowTheDurationAndATriggeredChannelsSliderIs255) {
    HubStubProcess hub({"--channels", "16"});
    ASSERT_TRUE(hub.waitFor("ready"));
    Bridge bridge;
    std::string window = windowOf(bridge);
    ASSERT_FALSE(window.empty()) << bridge.process->err();

    // The first frames draw the panel at its default place before it fits the window; the
    // header is looked for once it does.
    Image image = screenWhere([&](const Image& i) { return coveredByPanel(i, area) && headerRows(i, area).size() == 1; });
    ASSERT_TRUE(coveredByPanel(image, area));
    std::vector<SliderRow> rows = sliderRows(image, area);
    std::vector<int> headers = headerRows(image, area);
    ASSERT_EQ(headers.size(), 1u) << "no OUTPUT header";
    ASSERT_EQ(rows.size(), 1u);  // the group starts closed
    EXPECT_GT(headers[0], rows[0].y);

    // Open the group as a user does: point at its header, press, release. Each step waits until
    // a frame shows it, so a slow frame can neither merge two steps nor miss one.
    const int headerY = headers[0];
    auto headerIs = [&](const Colour& colour) {
        return [&, colour](const Image& i) { return i.at(area.left + area.width / 2, headerY) == colour; };
    };
    CommandResult point = runCommand({"xdotool", "windowfocus", "--sync", window, "mousemove", "--sync",
                                      std::to_string(area.left + 60), std::to_string(headerY)});
    ASSERT_EQ(point.exitCode, 0) << point.err;
    ASSERT_TRUE(headerIs(kHeaderHovered)(screenWhere(headerIs(kHeaderHovered)))) << "the header never showed the pointer";
    ASSERT_EQ(runCommand({"xdotool", "mousedown", "1"}).exitCode, 0);
    ASSERT_TRUE(headerIs(kHeaderActive)(screenWhere(headerIs(kHeaderActive)))) << "the header never showed the press";
    ASSERT_EQ(runCommand({"xdotool", "mouseup", "1"}).exitCode, 0);
    screenWhere([&](const Image& i) { return sliderRows(i, area).size() == 17; });
    runCommand({"xdotool", "mousemove", "1010", "760"});
    {
        EnterRepeater enters(5);
        image = screenWhere([&](const Image& i) {
            std::vector<SliderRow> r = sliderRows(i, area);
            return r.size() == 17 && r[5].position > 0.5;
        });
    }
    keep(image, "trigger_bridge_hub");
    rows = sliderRows(image, area);
    ASSERT_EQ(rows.size(), 17u) << "the group's 16 channels did not show";
    EXPECT_NEAR(rows[0].position, 0.1, kPositionTolerance);
    for (std::size_t channel = 1; channel <= 16; ++channel) {
        EXPECT_NEAR(rows[channel].position, channel == 5 ? 1.0 : 0.0, kPositionTolerance) << "CHANNEL_" << channel;
    }
    EXPECT_TRUE(hub.waitFor("CHANNEL_5 = 255"));

    // The enters stopped: back to 0 on screen and at the hub.
    image = screenWhere([&](const Image& i) {
        std::vector<SliderRow> r = sliderRows(i, area);
        return r.size() == 17 && r[5].position < 0.5;
    });
    rows = sliderRows(image, area);
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_NEAR(rows[5].position, 0.0, kPositionTolerance);
    EXPECT_TRUE(hub.waitFor("CHANNEL_5 = 0"));

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
}

TEST_F(BridgePanel, StoredSettingsTakeEffectWhenTheGroupArrives) {
    const std::string settings = R"(<?xml version="1.0"?>
<ofxImGuiParameter>
	<Settings4ofxImGuiParameter>
		<PosAndSize>
			<X>60</X>
			<Y>40</Y>
			<Width>300</Width>
			<Height>260</Height>
		</PosAndSize>
		<IsFittingWindow>false</IsFittingWindow>
	</Settings4ofxImGuiParameter>
	<Trigger_Duration>0.5</Trigger_Duration>
	<OUTPUT IsOpen="true">
		<CHANNEL_3>77</CHANNEL_3>
	</OUTPUT>
</ofxImGuiParameter>
)";
    Bridge bridge({}, {{"data/Test.xml", settings}});
    std::string window = windowOf(bridge);
    ASSERT_FALSE(window.empty()) << bridge.process->err();

    // Before the group: the file is not read; the panel fills the window, the duration is 0.2.
    Image image = screenWhere([&](const Image& i) { return coveredByPanel(i, area) && sliderRows(i, area).size() == 1; });
    ASSERT_TRUE(coveredByPanel(image, area));
    std::vector<SliderRow> rows = sliderRows(image, area);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0].position, 0.1, kPositionTolerance);

    // The group arrives and the file is loaded; the rule replaces the stored 77 before the
    // first publish, so the hub never sees it.
    HubStubProcess hub({"--channels", "16", "--print-knocks"});
    ASSERT_TRUE(hub.waitFor("ready"));
    ASSERT_TRUE(hub.waitFor("knock ", 10000, true)) << "the bridge did not take the hub up";
    EXPECT_TRUE(bridge.process->waitForOutput("[notice] ofxImGuiParameter: Load Test from", 5s)) << bridge.process->out();

    // The window takes its stored place and size, with a title bar.
    const Area stored{area.left + 60, area.top + 40, 300, 260};
    image = screenWhere([&](const Image& i) { return i.at(stored.left + 150, stored.top + 100) != kClear && !coveredByPanel(i, area); });
    keep(image, "trigger_bridge_settings");
    EXPECT_EQ(spanAcross(image, area, stored.top + 150), std::make_pair(stored.left, stored.left + stored.width - 1));
    EXPECT_EQ(spanDown(image, area, stored.left + 150), std::make_pair(stored.top, stored.top + stored.height - 1));
    const Colour title = image.at(stored.left + 150, stored.top + 8);
    EXPECT_TRUE(title == kTitleFocused || title == kTitle) << title[0] << "," << title[1] << "," << title[2];
    rows = sliderRows(image, stored);
    ASSERT_GE(rows.size(), 2u);  // the duration and the channels the window has room for
    EXPECT_NEAR(rows[0].position, 0.25, kPositionTolerance);

    // The rule runs with 0.5 s.
    sendEnter(5);
    ASSERT_TRUE(hub.waitFor("CHANNEL_5 = 255", 5000));
    auto up = std::chrono::steady_clock::now();
    ASSERT_TRUE(hub.waitFor("CHANNEL_5 = 0", 5000));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - up).count();
    EXPECT_GT(seconds, 0.4);
    EXPECT_LT(seconds, 3.0);

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(readFile(bridge.folder.path + "/data/Test.xml"), settings);  // loaded, never saved
    for (const std::string& line : hub.allLines()) EXPECT_NE(line.rfind("CHANNEL_3 ", 0), 0u) << line;
}

TEST_F(BridgePanel, ControlSWritesTheSettingsFileAndShowsSaveSuccess) {
    Bridge bridge;
    std::string window = windowOf(bridge);
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(coveredByPanel(screenWhere([&](const Image& i) { return coveredByPanel(i, area); }), area));

    CommandResult keys = runCommand({"xdotool", "windowfocus", "--sync", window, "key", "ctrl+s"});
    ASSERT_EQ(keys.exitCode, 0) << keys.err;

    // The popup, centred: 160 by 71 pixels for a one-line text narrower than 150 pixels, shown
    // for half a second's frames.
    const Area popup{area.left + (area.width - 160) / 2, area.top + (area.height - 71) / 2, 160, 71};
    auto popupShown = [&](const Image& i) {
        return i.at(popup.left + 2, popup.top + 8) == kTitleFocused && i.at(popup.left + popup.width - 3, popup.top + 8) == kTitleFocused;
    };
    Image image = screenWhere(popupShown, 5s);
    keep(image, "trigger_bridge_saved");
    ASSERT_TRUE(popupShown(image)) << "no popup";
    EXPECT_NE(image.at(popup.left - 2, popup.top + 8), kTitleFocused);
    EXPECT_NE(image.at(popup.left + popup.width + 1, popup.top + 8), kTitleFocused);
    EXPECT_NE(image.at(popup.left + popup.width / 2, popup.top - 2), kTitleFocused);
    // Its text is centred: "Save Success" is 12 characters of 7 pixels, (160 - 84) / 2 = 38 in;
    // "Save Failed" would start 41 in.
    int textLeft = popup.left + popup.width;
    for (int y = popup.top + 20; y < popup.top + popup.height - 2; ++y) {
        for (int x = popup.left + 2; x < textLeft; ++x) {
            Colour c = image.at(x, y);
            if (c[0] > 200 && c[1] > 200 && c[2] > 200) textLeft = x;
        }
    }
    EXPECT_EQ(textLeft - popup.left, 38 + 1);  // the glyph S starts a pixel in

    // The file holds the panel as it stands; the popup goes by itself.
    const std::string saved = readFile(bridge.folder.path + "/data/Test.xml");
    EXPECT_NE(saved.find("<Trigger_Duration>0.2</Trigger_Duration>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<IsFittingWindow>true</IsFittingWindow>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<Width>640</Width>"), std::string::npos) << saved;
    image = screenWhere([&](const Image& i) { return !popupShown(i); }, 5s);
    EXPECT_FALSE(popupShown(image));
    EXPECT_TRUE(bridge.process->waitForOutput("[notice] ofxImGuiParameter: Save Test to " + bridge.folder.path + "/data/Test.xml", 2s))
        << bridge.process->out();

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
}

// What Control+S writes while channel 3 is up, loaded again with Control+L while no enter
// comes: the hub never gets the saved 255, at the start or at any press.
TEST_F(BridgePanel, ControlLNeverSendsASavedChannelToTheHub) {
    const std::string settings =
        "<?xml version=\"1.0\"?>\n<ofxImGuiParameter>\n\t<OUTPUT>\n\t\t<CHANNEL_3>255</CHANNEL_3>\n\t</OUTPUT>\n</ofxImGuiParameter>\n";
    HubStubProcess hub({"--channels", "16", "--print-knocks"});
    ASSERT_TRUE(hub.waitFor("ready"));
    Bridge bridge({}, {{"data/Test.xml", settings}});
    std::string window = windowOf(bridge);
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    const std::string loaded = "[notice] ofxImGuiParameter: Load Test from";
    auto loadsReach = [&](std::size_t n, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (occurrences(bridge.process->out(), loaded) < n && std::chrono::steady_clock::now() < end)
            bridge.process->collect(20ms);
        return occurrences(bridge.process->out(), loaded) >= n;
    };
    ASSERT_TRUE(loadsReach(1, 10s)) << bridge.process->out();  // the automatic load

    const int presses = 4;
    for (int k = 1; k <= presses; ++k) {
        // While the last load's popup is up the panel's window does not have the focus, and the
        // press goes to the popup: pressed again until the panel takes it.
        bool took = false;
        for (int tries = 0; tries < 20 && !took; ++tries) {
            CommandResult keys = runCommand({"xdotool", "windowfocus", "--sync", window, "key", "ctrl+l"});
            ASSERT_EQ(keys.exitCode, 0) << keys.err;
            took = loadsReach(1 + k, 500ms);
        }
        ASSERT_TRUE(took) << bridge.process->out();
        ASSERT_FALSE(loadsReach(2 + k, 0ms)) << "one press, two loads";
    }
    // Some frames after the last load have been published.
    hub.linesAfter(300);
    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_GT(knockCount(hub.allLines()), 10);
    for (const std::string& line : hub.allLines()) EXPECT_NE(line, "CHANNEL_3 = 255");
}
