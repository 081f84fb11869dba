// Saves of a file that others change, hold or kill a rewrite of: a file missing for a moment is
// merged into, never set aside (on a FUSE mount too); another program's lock holds neither a
// save nor a load; a rewrite in place killed anywhere leaves one save's document, never two
// mixed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileDescriptor.h"
#include "LogCapture.h"
#include "SafeFileWriter.h"
#include "SaveCases.h"
#include "TempDataFolder.h"
#include "Unprivileged.h"
#include "ofXml.h"

namespace fs = std::filesystem;
using namespace savecases;

namespace {

using Clock = std::chrono::steady_clock;

// A child that does the body over and over until it is killed.
template <class Body>
pid_t startLoop(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ofSetLogLevel(OF_LOG_ERROR);
        for (unsigned i = 0;; ++i) body(i);
    }
    return child;
}

void stop(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// Holds an exclusive flock on the file in a child process until stop(), as `flock -x FILE sleep` does.
pid_t holdLock(const fs::path& file) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
        if (::write(ready[1], "x", 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    const bool locked = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!locked) {
        stop(child);
        return -1;
    }
    return child;
}

}  // namespace

namespace {

// Saves while another program replaces the file in two steps, as some tools and file systems
// do, so that its name is gone for a moment each time.
void saveWhileTheFileIsMissingForMoments() {
    TempDataFolder data;
    const std::string theirs =
        "<?xml version=\"1.0\"?>\n<ofxImGuiParameter>\n\t<Keep>MARK</Keep>\n\t<Count>1</Count>\n</ofxImGuiParameter>\n";
    data.write("Test.xml", theirs);
    const std::string file = data.path("Test.xml").string();
    const std::string next = data.path("next.xml").string();
    const pid_t other = startLoop([&](unsigned) {
        std::ofstream(next, std::ios::binary) << theirs;
        ::unlink(file.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ::rename(next.c_str(), file.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(400));
    });
    ASSERT_NE(other, -1);
    CountPanel t;
    LogCapture log;
    int saved = 0;
    for (int i = 0; i < 2000; ++i) saved += t.panel.save("");
    stop(other);
    EXPECT_GT(saved, 0);
    EXPECT_FALSE(fs::exists(data.path("Test.xml.unreadable"))) << "a good file was set aside as unreadable";
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.message.find("could not be read"), std::string::npos) << line.message;
    }
    // The other program's last file (its kill may have fallen between its two steps, when a
    // save rightly made the file anew), and one more save merges into it.
    data.write("Test.xml", theirs);
    ASSERT_TRUE(t.panel.save(""));
    const std::string text = TempDataFolder::readFile(data.path("Test.xml"));
    EXPECT_NE(text.find("<Keep>MARK</Keep>"), std::string::npos) << text;
    EXPECT_TRUE(holdsNewValue(data.path("Test.xml")));
}

}  // namespace

TEST(SafeSave, AFileMissingForAMomentIsMergedIntoNeverSetAside) { saveWhileTheFileIsMissingForMoments(); }

TEST(SafeSave, AnotherProgramsLockHoldsNeitherASaveNorALoad) {
    for (const bool secondLink : {false, true}) {
        const std::string what = secondLink ? "a file with a second link" : "an ordinary file";
        TempDataFolder data;
        data.write("Test.xml", oldText);
        if (secondLink) fs::create_hard_link(data.path("Test.xml"), data.path("second.xml"));
        const pid_t holder = holdLock(data.path("Test.xml"));
        ASSERT_NE(holder, -1) << what;
        CountPanel t;
        LogCapture log;
        const auto start = Clock::now();
        const bool saved = t.panel.save("");
        const bool loaded = t.panel.load("");
        const auto took = Clock::now() - start;
        stop(holder);
        // Before, each of them waited 2 s for the other program.
        EXPECT_LT(took, std::chrono::milliseconds(1000)) << what;
        EXPECT_TRUE(loaded) << what;
        if (!secondLink) {
            EXPECT_TRUE(saved) << what << ": an ordinary save needs no lock";
            EXPECT_TRUE(holdsNewValue(data.path("Test.xml")));
            continue;
        }
        // A rewrite in place must not run beside another one: it fails and says why, in words.
        EXPECT_FALSE(saved) << what;
        EXPECT_EQ(TempDataFolder::readFile(data.path("Test.xml")), oldText);
        std::string warnings;
        for (const auto& line : log.lines()) {
            if (line.level == OF_LOG_WARNING) warnings += line.message + "\n";
        }
        EXPECT_NE(warnings.find("another program holds a lock on it"), std::string::npos) << warnings;
        EXPECT_EQ(warnings.find(std::strerror(EWOULDBLOCK)), std::string::npos) << warnings;
    }
}

TEST(SafeSave, ARewriteInPlaceKilledAnywhereNeverLeavesTwoSavesMixed) {
    TempDataFolder data;
    const fs::path file = data.path("Test.xml");
    // Documents of many pages, so that a kill often falls inside one write.
    const std::string longLabel(100000, 'a'), shortLabel(60000, 'b');
    const std::string documents[] = {settingsWithLabel(longLabel), settingsWithLabel(shortLabel)};
    data.write("Test.xml", documents[0]);
    fs::create_hard_link(file, data.path("second.xml"));  // so that it is rewritten in place
    std::mt19937 random(12345);
    int mixed = 0, unloadable = 0;
    const int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        const pid_t writer = startLoop([&](unsigned i) { SafeFileWriter::write(file.string(), documents[i % 2]); });
        ASSERT_NE(writer, -1);
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 2000));
        stop(writer);
        const std::string label = labelIn(file);
        if (label == "unloadable") {
            ++unloadable;
        } else if (label != longLabel && label != shortLabel) {
            ++mixed;
        }
    }
    EXPECT_EQ(mixed, 0) << "of " << rounds << " kills";
    EXPECT_EQ(unloadable, 0) << "of " << rounds << " kills";
    EXPECT_EQ(TempDataFolder::readFile(file), TempDataFolder::readFile(data.path("second.xml")));
}

namespace {

// Runs the body in a child process with a mount namespace of its own (its mounts go with it),
// and gives the text it returns.
std::string inMountsOfItsOwn(const std::function<std::string()>& body) {
    const std::optional<std::string> text = unprivileged::tellFromChild(
        [&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return "skip: no mount namespace of its own here";
            }
            return body();
        },
        false);
    return text.value_or("the child that mounts did not end normally");
}

// Two programs save a file on the mount 300 times each while a third loads it: "ok", or what went wrong.
std::string saveTogetherOn(const fs::path& folder) {
    const FileDescriptor unnamed(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (unnamed.isOpen()) return "skip: this mount has unnamed temporaries";
    const fs::path file = folder / "Test.xml";
    std::ofstream(file, std::ios::binary)
        << "<?xml version=\"1.0\"?>\n<ofxImGuiParameter>\n\t<Keep>MARK</Keep>\n</ofxImGuiParameter>\n";
    const pid_t loader = startLoop([&](unsigned) {
        ofXml doc;
        doc.load(file.string());
    });
    std::vector<pid_t> savers;
    for (int i = 0; i < 2; ++i) {
        savers.push_back(::fork());
        if (savers.back() == 0) {
            waitForTurns();
            CountPanel t;
            LogCapture log;
            int saved = 0;
            for (int round = 0; round < 300; ++round) saved += t.panel.save(file.string());
            ::_exit(saved == 300 && log.count(OF_LOG_WARNING) == 0 ? 0 : 1);
        }
    }
    int failed = 0;
    for (const pid_t saver : savers) {
        int status = 0;
        ::waitpid(saver, &status, 0);
        failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    stop(loader);
    std::string problems;
    if (failed > 0) problems += std::to_string(failed) + " of 2 saving programs failed a save or warned; ";
    if (fs::exists(folder / "Test.xml.unreadable")) problems += "a good file was set aside as unreadable; ";
    if (TempDataFolder::readFile(file).find("<Keep>MARK</Keep>") == std::string::npos) problems += "the file lost <Keep>; ";
    return problems.empty() ? "ok" : problems;
}

}  // namespace

// A FUSE mount (bindfs) has no unnamed temporaries, and there a save's first read may meet the
// file missing for a moment. Needs root for the mount and Debian's bindfs.
TEST(SafeSave, OnAFuseMountTwoProgramsSavingKeepWhatEachOtherWrote) {
    if (!unprivileged::isRoot()) GTEST_SKIP() << "mounting a FUSE file system here needs root";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    TempDataFolder data;
    const fs::path under = data.path("under"), mounted = data.path("mounted");
    fs::create_directory(under);
    fs::create_directory(mounted);
    const std::string report = inMountsOfItsOwn([&]() -> std::string {
        if (std::system(("bindfs '" + under.string() + "' '" + mounted.string() + "'").c_str()) != 0) {
            return "skip: bindfs could not mount";
        }
        const std::string text = saveTogetherOn(mounted);
        ::umount2(mounted.c_str(), MNT_DETACH);
        return text;
    });
    if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "ok");
}
