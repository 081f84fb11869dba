// Saves under pressure: a file swapped for a FIFO, a save killed at each of its steps, in-place
// rewrites and ordinary saves of one file by several processes at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KillPoint.h"
#include "SaveCases.h"
#include "TempDataFolder.h"
#include "Unprivileged.h"
#include "ofLog.h"
#include "ofXml.h"

namespace fs = std::filesystem;
using namespace savecases;

namespace {

// Waits for a child at most the given time; kills it when it is still running then.
bool endsWithin(pid_t child, std::chrono::milliseconds limit, int* status = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int s = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &s, WNOHANG) == child) {
            if (status != nullptr) *status = s;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &s, 0);
    return false;
}

// Waits for a child that counts its rounds; kills it when a round takes longer than the limit.
bool endsWhileItGetsOn(pid_t child, const std::atomic<int>& rounds, std::chrono::milliseconds limit) {
    int seen = rounds.load();
    auto lastStep = std::chrono::steady_clock::now();
    for (;;) {
        if (::waitpid(child, nullptr, WNOHANG) == child) return true;
        const auto now = std::chrono::steady_clock::now();
        if (rounds.load() != seen) {
            seen = rounds.load();
            lastStep = now;
        } else if (now - lastStep > limit) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Counters that the processes of one race share.
struct Shared {
    std::atomic<int> stop;
    std::atomic<int> reads;
    std::atomic<int> broken;
};

Shared* makeShared() {
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : new (memory) Shared{{0}, {0}, {0}};
}

// Loads the file in a child process until told to stop, counting the loads that did not give a
// whole document.
pid_t startReader(Shared* shared, const fs::path& file) {
    const pid_t reader = ::fork();
    if (reader == 0) {
        waitForTurns();
        while (shared->stop.load() == 0) {
            ofXml doc;
            shared->reads.fetch_add(1);
            if (!doc.load(file.string()) || !doc.getChild("ofxImGuiParameter").getChild("Label")) shared->broken.fetch_add(1);
        }
        ::_exit(1);
    }
    return reader;
}

// A panel that saves a Label and switches it between a short and a long text (several pages,
// so that writing it takes a while) on each save.
constexpr std::size_t longLength = 24000;
struct LabelPanel : TestPanel {
    ofParameter<std::string> label{"Label", ""};
    LabelPanel() { panel.add(label, 0); }
    // In a child of a race: its log lines would only crowd the test's output.
    bool saveRounds(const std::string& path, int rounds, char letter) {
        ofSetLogLevel(OF_LOG_ERROR);
        waitForTurns();
        bool all = true;
        for (int i = 0; i < rounds; ++i) {
            label.set(std::string(i % 2 ? longLength : 3, letter));
            all = panel.save(path) && all;
        }
        return all;
    }
};

}  // namespace

TEST(SafeSave, NeitherSaveNorLoadWaitsOnAFifoSwappedInForTheFile) {
    TempDataFolder data;
    data.write("good.xml", oldText);
    ASSERT_EQ(::mkfifo(data.path("fifo").c_str(), 0600), 0);
    fs::create_symlink("good.xml", data.path("Test.xml"));
    const std::string link = data.path("Test.xml").string();
    const std::string next = data.path("next").string();

    // Another process turns the link between the file and the FIFO as fast as it can.
    const pid_t flipper = ::fork();
    ASSERT_NE(flipper, -1);
    if (flipper == 0) {
        for (unsigned i = 0;; ++i) {
            ::unlink(next.c_str());
            if (::symlink(i % 2 ? "fifo" : "good.xml", next.c_str()) == 0) ::rename(next.c_str(), link.c_str());
        }
    }
    Shared* shared = makeShared();
    ASSERT_NE(shared, nullptr);
    const pid_t saver = ::fork();
    if (saver == 0) {
        ofSetLogLevel(OF_LOG_ERROR);
        CountPanel t;
        for (int i = 0; i < 1000; ++i) {
            t.panel.load("");
            t.panel.save("");
            shared->reads.fetch_add(1);
        }
        ::_exit(0);
    }
    // A slow machine is no hang: only a saver that stops getting on is one.
    const bool ended = endsWhileItGetsOn(saver, shared->reads, std::chrono::seconds(5));
    ::kill(flipper, SIGKILL);
    ::waitpid(flipper, nullptr, 0);
    EXPECT_TRUE(ended) << "a save or load was still waiting on the FIFO after 5 s, round " << shared->reads.load();
    ::munmap(shared, sizeof(Shared));
}

TEST(SafeSave, ASaveKilledAtAnyOfItsStepsLeavesALoadableFile) {
    const std::string shortLabel = "s";
    const std::string longLabel(700, 'l');
    const struct {
        const char* situation;
        bool readOnlyFolder;  // rewritten in place by the unprivileged user
        bool secondLink;      // rewritten in place because another name shares the file
    } places[] = {
        {"a writable folder", false, false},
        {"a read-only folder", true, false},
        {"a file with a second link", false, true},
    };
    int killed = 0;
    for (const auto& place : places) {
        for (const bool shrinks : {true, false}) {
            for (const killpoint::Point& point : killpoint::savePoints) {
                const std::string what = std::string(place.situation) + (shrinks ? ", shorter" : ", longer") +
                                         ", killed before: " + point.name;
                TempDataFolder data(childBase(), true);
                const fs::path folder = data.path("settings");
                fs::create_directory(folder);
                const fs::path file = folder / "Test.xml";
                const std::string oldLabel = shrinks ? longLabel : shortLabel;
                const std::string newLabel = shrinks ? shortLabel : longLabel;
                data.write("settings/Test.xml", settingsWithLabel(oldLabel));
                if (place.secondLink) fs::create_hard_link(file, data.path("second.xml"));
                if (place.readOnlyFolder) {
                    unprivileged::own(file);
                    unprivileged::own(folder);
                    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
                }
                LabelPanel t;
                t.label.set(newLabel);
                const pid_t child = ::fork();
                if (child == 0) {
                    ofSetLogLevel(OF_LOG_ERROR);
                    if (place.readOnlyFolder) unprivileged::drop();
                    if (!killpoint::arm(point)) ::_exit(7);
                    ::_exit(t.panel.save(file.string()) ? 1 : 0);
                }
                int status = 0;
                ASSERT_TRUE(endsWithin(child, std::chrono::seconds(10), &status)) << what;
                ::chmod(folder.c_str(), 0755);
                ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "seccomp filters are refused here";
                ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == unprivileged::couldNotDrop) << what;
                const bool wasKilled = WIFSIGNALED(status);
                killed += wasKilled;
                const std::string label = labelIn(file);
                EXPECT_TRUE(label == oldLabel || label == newLabel) << what << ": " << label.substr(0, 40);
                if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
                    EXPECT_EQ(label, newLabel) << what;
                }
                // Only a save killed between naming its temporary and the rename leaves it behind.
                const bool atTheRename = std::string(point.name).rfind("rename", 0) == 0;
                const std::vector<std::string> names = namesIn(folder);
                if (wasKilled && atTheRename && names.size() == 2) {
                    EXPECT_EQ(names[1].rfind("Test.xml.tmp-", 0), 0u) << what << ": " << names[1];
                } else {
                    EXPECT_EQ(names, std::vector<std::string>{"Test.xml"}) << what;
                }
                if (place.secondLink) {
                    EXPECT_TRUE(TempDataFolder::readFile(file) == TempDataFolder::readFile(data.path("second.xml")))
                        << what << ": the names were split";
                }
            }
        }
    }
    EXPECT_GT(killed, 12) << "too few kill points were met for the cases to mean anything";
}

TEST(SafeSave, InPlaceRewritesOfOneFileAtOnceAlwaysLeaveAWholeDocument) {
    TempDataFolder data(childBase(), true);
    const fs::path folder = data.path("settings");
    fs::create_directory(folder);
    const fs::path file = folder / "Test.xml";
    data.write("settings/Test.xml", settingsWithLabel("start"));
    unprivileged::own(file);
    unprivileged::own(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    Shared* shared = makeShared();
    ASSERT_NE(shared, nullptr);

    const pid_t reader = startReader(shared, file);
    std::vector<pid_t> writers;
    for (const char letter : {'a', 'b'}) {
        writers.push_back(unprivileged::start([&, letter] {
            LabelPanel t;
            return t.saveRounds(file.string(), 300, letter);
        }));
    }
    std::vector<unprivileged::Outcome> outcomes;
    for (const pid_t writer : writers) outcomes.push_back(unprivileged::finish(writer));
    shared->stop.store(1);
    const unprivileged::Outcome read = unprivileged::finish(reader);
    ::chmod(folder.c_str(), 0755);
    for (const auto outcome : outcomes) {
        if (outcome == unprivileged::Outcome::CouldNotDrop) {
            GTEST_SKIP() << "cannot drop to an unprivileged user here";
        }
        EXPECT_EQ(outcome, unprivileged::Outcome::True) << "a rewrite failed";
    }
    EXPECT_EQ(read, unprivileged::Outcome::True);
    EXPECT_GT(shared->reads.load(), 0);
    EXPECT_EQ(shared->broken.load(), 0) << "of " << shared->reads.load() << " loads";
    const std::string label = labelIn(file);
    EXPECT_TRUE(label == std::string(longLength, 'a') || label == std::string(longLength, 'b')) << label.substr(0, 40);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Test.xml"});
    ::munmap(shared, sizeof(Shared));
}

TEST(SafeSave, SavesOfOneFileAtOnceNeverFailEachOther) {
    TempDataFolder data(childBase(), true);
    const fs::path file = data.path("Test.xml");
    Shared* shared = makeShared();
    ASSERT_NE(shared, nullptr);
    {
        LabelPanel t;
        ASSERT_TRUE(t.panel.save(file.string()));
    }
    const pid_t reader = startReader(shared, file);
    std::vector<pid_t> savers;
    for (const char letter : {'a', 'b', 'c', 'd'}) {
        savers.push_back(::fork());
        if (savers.back() == 0) {
            LabelPanel t;
            ::_exit(t.saveRounds(file.string(), 1000, letter) ? 1 : 0);
        }
    }
    for (const pid_t saver : savers) {
        EXPECT_EQ(unprivileged::finish(saver), unprivileged::Outcome::True) << "a save failed";
    }
    shared->stop.store(1);
    EXPECT_EQ(unprivileged::finish(reader), unprivileged::Outcome::True);
    EXPECT_EQ(shared->broken.load(), 0) << "of " << shared->reads.load() << " loads";
    EXPECT_EQ(namesIn(data.folder), std::vector<std::string>{"Test.xml"});
    ::munmap(shared, sizeof(Shared));
}

TEST(SafeSave, AnUnnamedTemporaryThatCannotBeLinkedGivesWayToANamedOne) {
    TempDataFolder data;
    data.write("Test.xml", oldText);
    CountPanel t;
    const pid_t child = ::fork();
    if (child == 0) {
        ofSetLogLevel(OF_LOG_ERROR);
        // As where neither linking by descriptor nor /proc is there.
        if (!killpoint::arm({"link", SYS_linkat}, ENOENT)) ::_exit(7);
        ::_exit(t.panel.save("") ? 1 : 0);
    }
    int status = 0;
    ASSERT_TRUE(endsWithin(child, std::chrono::seconds(10), &status));
    ASSERT_TRUE(WIFEXITED(status)) << "the save died";
    ASSERT_NE(WEXITSTATUS(status), 7) << "seccomp filters are refused here";
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the save failed";
    EXPECT_TRUE(holdsNewValue(data.path("Test.xml")));
    EXPECT_EQ(namesIn(data.folder), std::vector<std::string>{"Test.xml"});
}
