// Replacing a settings file: the file keeps its mode, owner and links, a file that may not be
// written is refused, a folder that may not be written is worked around, and the temporary is
// created safely and never left behind.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "PanelFixtures.h"
#include "TempDataFolder.h"
#include "Unprivileged.h"

namespace fs = std::filesystem;

namespace {

const std::string oldText = "<?xml version=\"1.0\"?>\n<ofxImGuiParameter><Count>1</Count></ofxImGuiParameter>\n";
const std::string brokenText = "<?xml version=\"1.0\"?>\n<ofxImGuiParameter><Count>1</Count</ofxImGuiParameter>\n";

// A panel whose save writes Count 2.
struct CountPanel : TestPanel {
    ofParameter<int> count{"Count", 2};
    CountPanel() { panel.add(count, 1); }
};

bool holdsNewValue(const fs::path& file) {
    return TempDataFolder::readFile(file).find("<Count>2</Count>") != std::string::npos;
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(SafeSave, TheNewFileKeepsTheModeAndOwnerOfTheOld) {
    for (const mode_t mode : {0600, 0640, 0604, 0664, 0755}) {
        TempDataFolder data;
        data.write("Test.xml", oldText);
        ASSERT_EQ(::chmod(data.path("Test.xml").c_str(), mode), 0);
        CountPanel t;
        ASSERT_TRUE(t.panel.save(""));
        EXPECT_TRUE(holdsNewValue(data.path("Test.xml")));
        EXPECT_EQ(modeOf(data.path("Test.xml")), mode) << std::oct << mode;
    }

    // A file made from nothing gets the usual mode of a new file.
    TempDataFolder data;
    const mode_t previous = ::umask(027);
    CountPanel t;
    const bool saved = t.panel.save("");
    ::umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(modeOf(data.path("Test.xml")), 0640u);

    if (!unprivileged::isRoot()) return;  // only root can make a file of another user
    ASSERT_EQ(::chown(data.path("Test.xml").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(t.panel.save(""));
    struct stat st {};
    ASSERT_EQ(::stat(data.path("Test.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SafeSave, PermissionsDecideAsForAnyOtherWrite) {
    const struct {
        const char* situation;
        mode_t folder;
        int file;  // its mode; -1: no file
        const std::string& content;
        bool saved;
    } cases[] = {
        {"read-only file in a writable folder", 0755, 0444, oldText, false},
        {"writable file in a read-only folder: rewritten in place", 0555, 0644, oldText, true},
        {"read-only file in a read-only folder", 0555, 0444, oldText, false},
        {"no file in a read-only folder", 0555, -1, oldText, false},
        // A file that cannot be read cannot be kept aside first, so it is not replaced.
        {"unparsable file in a read-only folder", 0555, 0644, brokenText, false},
        // Refused anyway, so no copy is kept.
        {"unparsable read-only file in a writable folder", 0755, 0444, brokenText, false},
        {"file that may be written but not read", 0755, 0200, oldText, false},
    };
    for (const auto& c : cases) {
        TempDataFolder data;
        const fs::path folder = data.path("settings");
        fs::create_directory(folder);
        const fs::path file = folder / "Test.xml";
        if (c.file >= 0) {
            data.write("settings/Test.xml", c.content);
            ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.file)), 0);
            unprivileged::own(file);
        }
        unprivileged::own(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        CountPanel t;
        const unprivileged::Outcome outcome = unprivileged::run([&] { return t.panel.save("settings/Test.xml"); });
        ::chmod(folder.c_str(), 0755);
        if (outcome == unprivileged::Outcome::CouldNotDrop) {
            GTEST_SKIP() << "cannot drop to an unprivileged user here; the permission cases were not checked";
        }
        ASSERT_NE(outcome, unprivileged::Outcome::Crashed) << c.situation;
        EXPECT_EQ(outcome == unprivileged::Outcome::True, c.saved) << c.situation;
        if (c.file < 0) {
            EXPECT_TRUE(fs::is_empty(folder)) << c.situation;
            continue;
        }
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Test.xml"}) << c.situation;
        EXPECT_EQ(modeOf(file), static_cast<mode_t>(c.file)) << c.situation;
        ::chmod(file.c_str(), 0600);  // so that a test not run as root can read it
        if (c.saved) {
            EXPECT_TRUE(holdsNewValue(file)) << c.situation;
        } else {
            EXPECT_EQ(TempDataFolder::readFile(file), c.content) << c.situation;
        }
    }
}

TEST(SafeSave, ARewriteInPlaceThatFailsPutsTheOldContentBack) {
    TempDataFolder data;
    const fs::path folder = data.path("settings");
    fs::create_directory(folder);
    data.write("settings/Test.xml", oldText);
    unprivileged::own(folder / "Test.xml");
    unprivileged::own(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    CountPanel t;
    ofParameter<std::string> label{"Label", std::string(4096, 'x')};
    t.panel.add(label, 0);
    // The new content passes the file size limit, the old one does not.
    const unprivileged::Outcome outcome = unprivileged::run([&] {
        return !saveFailsUnderFileSizeLimit(1024, [&] { return t.panel.save("settings/Test.xml"); });
    });
    ::chmod(folder.c_str(), 0755);
    if (outcome == unprivileged::Outcome::CouldNotDrop) {
        GTEST_SKIP() << "cannot drop to an unprivileged user here; the rewrite in place was not checked";
    }
    EXPECT_EQ(outcome, unprivileged::Outcome::False) << "the failed rewrite was reported as a success";
    EXPECT_EQ(TempDataFolder::readFile(folder / "Test.xml"), oldText);
}

TEST(SafeSave, ALinkedFileIsUpdatedThroughItsLink) {
    const struct {
        const char* situation;
        std::string link;    // what Test.xml points at
        std::string target;  // the file that is saved, relative to the data folder
        bool targetExists;
    } cases[] = {
        {"link in the folder", "real.xml", "real.xml", true},
        {"link into a sub folder", "sub/real.xml", "sub/real.xml", true},
        {"chain of two links", "second.xml", "real.xml", true},
        {"link to a file not there yet", "sub/new.xml", "sub/new.xml", false},
        {"absolute link", "", "sub/real.xml", true},
    };
    for (const auto& c : cases) {
        TempDataFolder data;
        fs::create_directory(data.path("sub"));
        if (c.targetExists) data.write(c.target, oldText);
        fs::create_symlink("real.xml", data.path("second.xml"));
        const std::string link = c.link.empty() ? data.path(c.target).string() : c.link;
        fs::create_symlink(link, data.path("Test.xml"));
        CountPanel t;
        ASSERT_TRUE(t.panel.save("")) << c.situation;
        EXPECT_TRUE(fs::is_symlink(data.path("Test.xml"))) << c.situation;
        EXPECT_EQ(fs::read_symlink(data.path("Test.xml")).string(), link) << c.situation;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.path(c.target)))) << c.situation;
        EXPECT_TRUE(holdsNewValue(data.path(c.target))) << c.situation;
        t.count.set(7);
        ASSERT_TRUE(t.panel.load("")) << c.situation;
        EXPECT_EQ(t.count.get(), 2) << c.situation;
    }

    // Links that lead round in a circle name no file.
    TempDataFolder data;
    fs::create_symlink("loop.xml", data.path("Test.xml"));
    fs::create_symlink("Test.xml", data.path("loop.xml"));
    CountPanel t;
    EXPECT_FALSE(t.panel.save(""));
    EXPECT_EQ(namesIn(data.folder), (std::vector<std::string>{"Test.xml", "loop.xml"}));
    EXPECT_TRUE(fs::is_symlink(data.path("Test.xml")));
}

TEST(SafeSave, NamesUpToTheLongestAFolderTakesCanBeSaved) {
    for (std::size_t length = 250; length <= 255; ++length) {
        TempDataFolder data;
        const std::string name = std::string(length - 4, 'n') + ".xml";
        CountPanel t;
        ASSERT_TRUE(t.panel.save(name)) << length;
        EXPECT_TRUE(holdsNewValue(data.path(name))) << length;
        EXPECT_EQ(namesIn(data.folder), std::vector<std::string>{name}) << length;
        t.count.set(7);
        ASSERT_TRUE(t.panel.load(name)) << length;
        EXPECT_EQ(t.count.get(), 2) << length;
    }
}

TEST(SafeSave, ALinkPlantedUnderAnOldTemporaryNameIsNotFollowed) {
    TempDataFolder data;
    data.write("victim.txt", "victim");
    const std::string planted = "Test.xml.tmp" + std::to_string(::getpid());
    fs::create_symlink(data.path("victim.txt"), data.path(planted));
    CountPanel t;
    ASSERT_TRUE(t.panel.save(""));
    EXPECT_EQ(TempDataFolder::readFile(data.path("victim.txt")), "victim");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.path("Test.xml"))));
    EXPECT_TRUE(holdsNewValue(data.path("Test.xml")));
    EXPECT_TRUE(fs::is_symlink(data.path(planted)));  // not a file of ours: left alone
}

TEST(SafeSave, TemporariesOfKilledSavesGoWithTheNextSave) {
    TempDataFolder data;
    CountPanel t;
    ASSERT_TRUE(t.panel.save(""));
    const std::string good = TempDataFolder::readFile(data.path("Test.xml"));

    // A save killed in the middle of its write, as by kill -9.
    EXPECT_FALSE(runUnderFileSizeLimit(64, PastTheLimit::Kills, [&] { return t.panel.save(""); }).has_value());
    EXPECT_EQ(TempDataFolder::readFile(data.path("Test.xml")), good);
    ASSERT_EQ(namesIn(data.folder).size(), 2u) << "the killed save left no temporary to clean up";

    data.write("Test.xml.tmp4242", "left by an earlier build");
    data.write("Test.xml.tmp-Ab3xYz", "left by a killed save");
    data.write("Other.xml.tmp-Ab3xYz", "another file's");
    data.write("Test.xml.tmp-notes", "the user's own");
    data.write("Test.xml.tmp-v2.bak", "the user's own, named like a temporary");
    // A save in flight in another process holds a lock on its temporary.
    data.write("Test.xml.tmp-Flight", "in flight");
    const int inFlight = ::open(data.path("Test.xml.tmp-Flight").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inFlight, 0);
    ASSERT_EQ(::flock(inFlight, LOCK_EX), 0);

    ASSERT_TRUE(t.panel.save(""));
    ::close(inFlight);
    EXPECT_EQ(namesIn(data.folder), (std::vector<std::string>{"Other.xml.tmp-Ab3xYz", "Test.xml",
                                                              "Test.xml.tmp-Flight", "Test.xml.tmp-notes",
                                                              "Test.xml.tmp-v2.bak"}));
}
