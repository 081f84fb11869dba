// The application shell on a real X server (Xvfb): window, frame loop, ownership of the app,
// keys from the X server, the close button, and the failure without a display.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "ProbeApp.h"
#include "StdoutCapture.h"
#include "X11Close.h"
#include "ofAppGLFWWindow.h"
#include "ofAppRunner.h"
#include "ofConsole.h"
#include "ofEvents.h"
#include "ofUtils.h"
#include "ofWindowState.h"

namespace {

unsigned long x11WindowId() {
    return static_cast<unsigned long>(glfwGetX11Window(ofGetCurrentWindow()->getGLFWWindow()));
}

}  // namespace

// Kept first: the clock restarts only at the process's first ofSetupOpenGL.
TEST(AppShell, FirstSetupRestartsTheElapsedClock) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_GT(ofGetElapsedTimef(), 0.5f);
    auto before = std::chrono::steady_clock::now();
    ofSetupOpenGL(640, 480, OF_WINDOW);
    // The kit's clock is read first, so the span it is held against is never the shorter one.
    float elapsed = ofGetElapsedTimef();
    float sinceSetupBegan = std::chrono::duration<float>(std::chrono::steady_clock::now() - before).count();
    ASSERT_NE(ofGetCurrentWindow(), nullptr);
    EXPECT_LE(elapsed, sinceSetupBegan);
    ProbeRecord record;
    auto* app = new ProbeApp(record);
    app->onUpdate = [](ProbeApp& a) { a.closeWindow(); };
    EXPECT_EQ(ofRunApp(app), 0);
}

TEST(AppShell, KitKeyOfEveryKindOfGlfwKey) {
    struct Case {
        int glfwKey;
        int mods;
        int key;
    };
    const Case cases[] = {
        {GLFW_KEY_A, 0, 'a'},
        {GLFW_KEY_A, GLFW_MOD_SHIFT, 'A'},
        {GLFW_KEY_S, GLFW_MOD_CONTROL, 's'},
        {GLFW_KEY_Z, GLFW_MOD_SHIFT | GLFW_MOD_ALT, 'Z'},
        {GLFW_KEY_7, 0, '7'},
        {GLFW_KEY_SPACE, 0, ' '},
        {GLFW_KEY_SLASH, 0, '/'},
        {GLFW_KEY_GRAVE_ACCENT, 0, '`'},
        {GLFW_KEY_KP_3, 0, '3'},
        {GLFW_KEY_KP_ADD, 0, '+'},
        {GLFW_KEY_ESCAPE, 0, OF_KEY_ESC},
        {GLFW_KEY_ENTER, 0, OF_KEY_RETURN},
        {GLFW_KEY_KP_ENTER, 0, OF_KEY_RETURN},
        {GLFW_KEY_TAB, 0, '\t'},
        {GLFW_KEY_BACKSPACE, 0, OF_KEY_BACKSPACE},
        {GLFW_KEY_DELETE, 0, OF_KEY_DEL},
        {GLFW_KEY_LEFT_SHIFT, GLFW_MOD_SHIFT, OF_KEY_LEFT_SHIFT},
        {GLFW_KEY_RIGHT_SHIFT, 0, OF_KEY_RIGHT_SHIFT},
        {GLFW_KEY_LEFT_CONTROL, 0, OF_KEY_LEFT_CONTROL},
        {GLFW_KEY_RIGHT_CONTROL, 0, OF_KEY_RIGHT_CONTROL},
        {GLFW_KEY_LEFT_ALT, 0, OF_KEY_LEFT_ALT},
        {GLFW_KEY_RIGHT_ALT, 0, OF_KEY_RIGHT_ALT},
        {GLFW_KEY_F1, 0, 0},
        {GLFW_KEY_UNKNOWN, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ofAppGLFWWindow::keyFromGLFW(c.glfwKey, c.mods), c.key) << "GLFW key " << c.glfwKey << " mods " << c.mods;
    }
}

struct NoDisplayCase {
    const char* name;
    const char* display;  // null: DISPLAY unset
    const char* reason;   // what the fatal error must name
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, OneFatalErrorAndTheAppIsDestroyedUnrun) {
    const char* display = GetParam().display;
    if (display) {
        setenv("DISPLAY", display, 1);
    } else {
        unsetenv("DISPLAY");
    }
    unsetenv("WAYLAND_DISPLAY");
    LogCapture log;
    ofSetupOpenGL(640, 480, OF_WINDOW);
    EXPECT_EQ(ofGetCurrentWindow(), nullptr);
    ProbeRecord record;
    EXPECT_EQ(ofRunApp(new ProbeApp(record)), 1);
    EXPECT_TRUE(record.destroyed);
    EXPECT_TRUE(record.calls.empty());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, OF_LOG_FATAL_ERROR);
    EXPECT_EQ(lines[0].module, "ofAppGLFWWindow");
    EXPECT_NE(lines[0].message.find("couldn't open the 640x480 window"), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find(GetParam().reason), std::string::npos) << lines[0].message;
}

INSTANTIATE_TEST_SUITE_P(AppShell, NoDisplay,
                         ::testing::Values(NoDisplayCase{"DisplayUnset", nullptr, "DISPLAY environment variable is missing"},
                                           NoDisplayCase{"NoServer", ":4242", "Failed to open display :4242"}),
                         [](const ::testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.name); });

TEST(AppShell, RunWithoutSetupLogsOnceAndDestroysTheApp) {
    LogCapture log;
    ProbeRecord record;
    EXPECT_EQ(ofRunApp(new ProbeApp(record)), 1);
    EXPECT_TRUE(record.destroyed);
    EXPECT_TRUE(record.calls.empty());
    EXPECT_EQ(log.count(OF_LOG_FATAL_ERROR), 1u);
}

TEST(AppShell, SetupOnceThenUpdateAndDrawPerFrameThenExitAndDestroyBeforeTheWindowCloses) {
    ofSetupOpenGL(640, 480, OF_WINDOW);
    ASSERT_NE(ofGetCurrentWindow(), nullptr);
    EXPECT_EQ(ofGetWidth(), 640);
    EXPECT_EQ(ofGetHeight(), 480);

    ProbeRecord record;
    float measuredRate = 0;
    int sizeInFrame4 = 0;
    int resizedWidth = 0, resizedHeight = 0;
    auto* app = new ProbeApp(record);
    app->onUpdate = [&](ProbeApp& a) {
        if (a.frame() == 3) ofGetWindowState().width = 1;  // the window writes it back every frame
        if (a.frame() == 4) sizeInFrame4 = ofGetWidth();
        if (a.frame() == 90) {
            measuredRate = ofGetFrameRate();
            glfwSetWindowSize(ofGetCurrentWindow()->getGLFWWindow(), 320, 240);
        }
        if (a.frame() == 100) {
            resizedWidth = ofGetWidth();
            resizedHeight = ofGetHeight();
            a.closeWindow();
        }
    };
    EXPECT_EQ(ofRunApp(app), 0);

    EXPECT_FALSE(record.timedOut);
    ASSERT_EQ(record.frames, 100);
    ASSERT_EQ(record.calls.size(), 1u + 2u * 100u + 1u);
    EXPECT_EQ(record.calls.front(), "setup");
    for (int f = 1; f <= 100; ++f) {
        EXPECT_EQ(record.calls[2 * f - 1], "update " + std::to_string(f));
        EXPECT_EQ(record.calls[2 * f], "draw " + std::to_string(f));
    }
    EXPECT_EQ(record.calls.back(), "exit");
    for (auto id : record.hookThreads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(sizeInFrame4, 640);
    // Paced, and measured: far from both 0 and an unpaced loop's thousands.
    EXPECT_GT(measuredRate, 20.f);
    EXPECT_LT(measuredRate, 100.f);
    EXPECT_EQ(resizedWidth, 320);
    EXPECT_EQ(resizedHeight, 240);
    EXPECT_TRUE(record.destroyed);
    EXPECT_TRUE(record.windowOpenAtDestruction);
    EXPECT_EQ(ofGetCurrentWindow(), nullptr);
}

TEST(AppShell, StandardOutputIsFlushedAfterEachUpdate) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);

    ofSetupOpenGL(640, 480, OF_WINDOW);
    ProbeRecord record;
    std::string seen;
    std::vector<bool> arrivedBeforeDraw;
    auto* app = new ProbeApp(record);
    app->onUpdate = [](ProbeApp& a) {
        std::printf("frame %d;", a.frame());  // no line break: only a flush sends it
        if (a.frame() == 5) a.closeWindow();
    };
    app->onDraw = [&](ProbeApp& a) {
        char buffer[256];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<std::size_t>(n));
        arrivedBeforeDraw.push_back(seen.find("frame " + std::to_string(a.frame()) + ";") != std::string::npos);
    };
    int rc = ofRunApp(app);

    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(arrivedBeforeDraw, std::vector<bool>(5, true));
}

TEST(AppShell, KeysFromTheXServerReachTheKitEventsAndTheAppHooks) {
    ofSetupOpenGL(640, 480, OF_WINDOW);
    ASSERT_NE(ofGetCurrentWindow(), nullptr);

    struct Press {
        int key, keycode;
        bool shift, control;
    };
    struct Recorder {
        std::vector<Press> presses;
        void onKey(ofKeyEventArgs& args) {
            presses.push_back({args.key, args.keycode, ofGetKeyPressed(OF_KEY_SHIFT), ofGetKeyPressed(OF_KEY_CONTROL)});
        }
    } recorder;
    ofAddListener(ofEvents().keyPressed, &recorder, &Recorder::onKey);

    ProbeRecord record;
    std::unique_ptr<ChildProcess> xdotool;
    auto* app = new ProbeApp(record);
    app->onUpdate = [&](ProbeApp& a) {
        if (a.frame() == 2) {
            xdotool = std::make_unique<ChildProcess>(std::vector<std::string>{
                "xdotool", "windowfocus", "--sync", std::to_string(x11WindowId()), "key", "--delay", "40",
                "shift+a", "ctrl+s", "Escape"});
        }
    };
    EXPECT_EQ(ofRunApp(app), 0);
    ofRemoveListener(ofEvents().keyPressed, &recorder, &Recorder::onKey);

    ASSERT_TRUE(xdotool && xdotool->started()) << "xdotool is missing (scripts/install-deps.sh installs it)";
    EXPECT_FALSE(record.timedOut) << "Escape did not end the loop; xdotool said: " << xdotool->err();
    ASSERT_EQ(recorder.presses.size(), 5u);
    const Press expected[] = {
        {OF_KEY_LEFT_SHIFT, GLFW_KEY_LEFT_SHIFT, true, false},
        {'A', GLFW_KEY_A, true, false},
        {OF_KEY_LEFT_CONTROL, GLFW_KEY_LEFT_CONTROL, false, true},
        {'s', GLFW_KEY_S, false, true},
        {OF_KEY_ESC, GLFW_KEY_ESCAPE, false, false},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(recorder.presses[i].key, expected[i].key) << i;
        EXPECT_EQ(recorder.presses[i].keycode, expected[i].keycode) << i;
        EXPECT_EQ(recorder.presses[i].shift, expected[i].shift) << i;
        EXPECT_EQ(recorder.presses[i].control, expected[i].control) << i;
    }
    EXPECT_EQ(record.keysPressed, (std::vector<int>{OF_KEY_LEFT_SHIFT, 'A', OF_KEY_LEFT_CONTROL, 's', OF_KEY_ESC}));
    // xdotool lets go of the keys in the order it pressed them: the release of the letter, after
    // Shift's, still reports the key its press reported.
    EXPECT_EQ(record.keysReleased, (std::vector<int>{OF_KEY_LEFT_SHIFT, 'A', OF_KEY_LEFT_CONTROL, 's'}));
    // Escape closed the window before its release came: no key stays held in a closed window.
    EXPECT_FALSE(ofGetKeyPressed());
    EXPECT_TRUE(record.destroyed);
}

TEST(AppShell, TheCloseButtonEndsTheLoop) {
    ofSetupOpenGL(640, 480, OF_WINDOW);
    ASSERT_NE(ofGetCurrentWindow(), nullptr);
    ProbeRecord record;
    bool sent = false;
    auto* app = new ProbeApp(record);
    app->onUpdate = [&](ProbeApp& a) {
        if (a.frame() == 3) sent = sendX11CloseRequest(x11WindowId());
    };
    EXPECT_EQ(ofRunApp(app), 0);
    EXPECT_TRUE(sent);
    EXPECT_FALSE(record.timedOut);
    EXPECT_LT(record.frames, 60);
    EXPECT_EQ(record.calls.back(), "exit");
    EXPECT_TRUE(record.destroyed);
    EXPECT_EQ(ofGetCurrentWindow(), nullptr);
}

// What an update writes to the console leaves with that frame, line break or not: the frame loop
// hands it to the console's writer at the end of every update.
TEST(AppShell, ConsoleTextOfAnUpdateLeavesWithItsFrame) {
    std::string seen;
    std::vector<bool> arrived;
    int rc = -1;
    {
        StdoutCapture capture;
        ofSetupOpenGL(640, 480, OF_WINDOW);
        ProbeRecord record;
        auto* app = new ProbeApp(record);
        app->onUpdate = [](ProbeApp& a) {
            ofGetConsole().writeTrace("frame " + std::to_string(a.frame()) + ";");
            if (a.frame() == 5) a.closeWindow();
        };
        app->onDraw = [&](ProbeApp& a) {
            // The writer thread writes it soon after; the frames never wait for it.
            std::string wanted = "frame " + std::to_string(a.frame()) + ";";
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (capture.arrived().find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            arrived.push_back(capture.arrived().find(wanted) != std::string::npos);
        };
        rc = ofRunApp(app);
        seen = capture.text();
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(arrived, std::vector<bool>(5, true));
    EXPECT_EQ(seen, "frame 1;frame 2;frame 3;frame 4;frame 5;");
}

struct StopSignalCase {
    const char* name;
    int signal;
    bool ignoredBefore;  // as nohup leaves HUP, or a shell INT for a job in the background
};

void PrintTo(const StopSignalCase& c, std::ostream* os) { *os << c.name; }

class StopSignal : public ::testing::TestWithParam<StopSignalCase> {
protected:
    // The process as it was found: the stop signals at their defaults.
    void TearDown() override {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    }
};

// INT, TERM and HUP end the loop as the close button does: exit, then the app destroyed while the
// window is still open. One ignored before ofSetupOpenGL stays ignored, and TERM still ends the
// loop. The handlers stay after the run, for the write-out at the end.
TEST_P(StopSignal, EndsTheLoopLikeTheCloseButton) {
    const StopSignalCase& c = GetParam();
    if (c.ignoredBefore) signal(c.signal, SIG_IGN);

    ofSetupOpenGL(640, 480, OF_WINDOW);
    ASSERT_NE(ofGetCurrentWindow(), nullptr);
    ProbeRecord record;
    auto* app = new ProbeApp(record);
    app->onUpdate = [&](ProbeApp& a) {
        if (a.frame() == 3) kill(getpid(), c.signal);
        if (a.frame() == 6) kill(getpid(), SIGTERM);
    };
    EXPECT_EQ(ofRunApp(app), 0);
    EXPECT_EQ(ofGetStopSignal(), c.ignoredBefore ? SIGTERM : c.signal);
    EXPECT_FALSE(record.timedOut);
    EXPECT_EQ(record.frames, c.ignoredBefore ? 6 : 3);
    EXPECT_EQ(record.calls.back(), "exit");
    EXPECT_TRUE(record.destroyed);
    EXPECT_TRUE(record.windowOpenAtDestruction);
    EXPECT_EQ(ofGetCurrentWindow(), nullptr);

    struct sigaction after {};
    sigaction(c.signal, nullptr, &after);
    if (c.ignoredBefore) {
        EXPECT_EQ(after.sa_handler, SIG_IGN);
    } else {
        EXPECT_NE(after.sa_handler, SIG_DFL);
        EXPECT_NE(after.sa_handler, SIG_IGN);
    }
}

INSTANTIATE_TEST_SUITE_P(AppShell, StopSignal,
                         ::testing::Values(StopSignalCase{"Term", SIGTERM, false}, StopSignalCase{"Int", SIGINT, false},
                                           StopSignalCase{"Hup", SIGHUP, false},
                                           StopSignalCase{"IntIgnoredBefore", SIGINT, true},
                                           StopSignalCase{"HupIgnoredBefore", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<StopSignalCase>& info) { return std::string(info.param.name); });

// A stop signal that was pending, blocked by the parent, when the window was asked for: answered
// once ofSetupOpenGL has its handler in place; the app is never set up, its exit hook and
// destructor still run.
TEST_F(StopSignal, PendingAtTheStartEndsTheRunBeforeSetup) {
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    raise(SIGTERM);  // to this thread, where it waits
    ofSetupOpenGL(640, 480, OF_WINDOW);
    ASSERT_NE(ofGetCurrentWindow(), nullptr);
    EXPECT_EQ(ofGetStopSignal(), SIGTERM);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGTERM)) << "TERM is still blocked";
    ProbeRecord record;
    EXPECT_EQ(ofRunApp(new ProbeApp(record)), 0);
    EXPECT_EQ(record.calls, std::vector<std::string>{"exit"});
    EXPECT_TRUE(record.destroyed);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
