// Replacing a settings file: the file keeps its mode, owner and links, a file that may not be
// written is refused, a folder that may not be written is worked around, and the temporary is
// created safely and never left behind.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "FileSizeLimit.h"
#include "SafeFileWriter.h"
#include "SaveCases.h"
#include "TempDataFolder.h"
#include "Unprivileged.h"
#include "ofLog.h"
#include "ofXml.h"

namespace fs = std::filesystem;
using namespace savecases;

namespace {

// Returns the inode number of the file the path leads to, since stat follows links. A failed stat
// is recorded as a test failure and leaves 0 from the zeroed struct. Comparing inodes from before
// and after a save tells a new file from one rewritten in place.
ino_t inodeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_ino;
}

}  // namespace

TEST(SafeSave, TheNewFileKeepsTheModeAndOwnerOfTheOld) {
    // Each round gets a fresh folder, so no mode carries over between rounds. The set includes
    // group, other and execute bits, so the modes must be copied from the old file rather than
    // rebuilt from the umask.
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
    // With umask 027 the new file is expected at 0640, as 0666 masked by 027 gives 0640. The old
    // umask is restored before the assertion, so a failed save does not leave the process's umask
    // changed.
    const mode_t previous = ::umask(027);
    CountPanel t;
    const bool saved = t.panel.save("");
    ::umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(modeOf(data.path("Test.xml")), 0640u);

    if (!unprivileged::isRoot()) return;  // only root can make a file of another user
    // The file now belongs to uid and gid 65534 while the save runs as root. The new file must get
    // that same owner and group, and keep the 0640 mode from the save above.
    ASSERT_EQ(::chown(data.path("Test.xml").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(t.panel.save(""));
    struct stat st {};
    ASSERT_EQ(::stat(data.path("Test.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SafeSave, PermissionsDecideAsForAnyOtherWrite) {
    // Every refused case must name this permission error as well as its reason. That shows the
    // refusal came from a permission check and not from some other failure.
    const std::string denied = std::strerror(EACCES);
    const struct {
        const char* situation;
        mode_t folder;
        int file;  // its mode; -1: no file
        const std::string& content;
        const char* why;  // the reason the warning gives; none when the save succeeds
    } cases[] = {
        {"read-only file in a writable folder", 0755, 0444, oldText, "it may not be written"},
        {"writable file in a read-only folder: rewritten in place", 0555, 0644, oldText, nullptr},
        {"read-only file in a read-only folder", 0555, 0444, oldText, "it may not be written"},
        {"no file in a read-only folder", 0555, -1, oldText, "no new file may be made in its folder"},
        // A file that cannot be read cannot be kept aside first, so it is not replaced.
        {"unparsable file in a read-only folder", 0555, 0644, brokenText, "no new file may be made in its folder"},
        // Refused anyway, so no copy is kept.
        {"unparsable read-only file in a writable folder", 0755, 0444, brokenText, "it may not be written"},
        {"file that may be written but not read", 0755, 0200, oldText, "it may not be read"},
    };
    // Each case starts from a fresh folder under childBase(), because the unprivileged child has
    // to reach the file there.
    for (const auto& c : cases) {
        TempDataFolder data(childBase(), true);
        const fs::path folder = data.path("settings");
        fs::create_directory(folder);
        const fs::path file = folder / "Test.xml";
        // A negative c.file means no file is written. The file is written before the folder's mode
        // is set, because a 0555 folder would stop the write.
        if (c.file >= 0) {
            data.write("settings/Test.xml", c.content);
            ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.file)), 0);
            unprivileged::own(file);
        }
        unprivileged::own(folder);
        // The folder's mode is set last, after it and its file have been passed to
        // unprivileged::own.
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        // Each case fails for its own reason, never because the folder is out of reach.
        ASSERT_TRUE(unprivileged::canReach(folder)) << c.situation;
        CountPanel t;
        // saveReport gives "saved", or "failed" followed by the logged warnings. An empty optional
        // means no report came back. The folder is made writable again straight after, so the
        // checks and the cleanup below can touch it.
        const std::optional<std::string> told = unprivileged::tell([&] { return saveReport(t.panel, "settings/Test.xml"); });
        ::chmod(folder.c_str(), 0755);
        // An empty report alone cannot tell a crash from a host where privileges cannot be
        // dropped. A trivial run that answers CouldNotDrop settles it, and the test is then
        // skipped rather than failed.
        if (!told && unprivileged::run([] { return true; }) == unprivileged::Outcome::CouldNotDrop) {
            GTEST_SKIP() << "cannot drop to an unprivileged user here; the permission cases were not checked";
        }
        ASSERT_TRUE(told.has_value()) << c.situation << ": the saving child crashed";
        if (c.why == nullptr) {
            EXPECT_EQ(*told, "saved") << c.situation;
        } else {
            // rfind at position 0 checks that the report starts with "failed". The case's reason
            // and the EACCES text must both appear among the warnings.
            EXPECT_EQ(told->rfind("failed", 0), 0u) << c.situation << ": " << *told;
            EXPECT_NE(told->find(c.why), std::string::npos) << c.situation << ": " << *told;
            EXPECT_NE(told->find(denied), std::string::npos) << c.situation << ": " << *told;
        }
        // When there was no file, a refused save must leave the folder empty, with no temporary
        // and no other file.
        if (c.file < 0) {
            EXPECT_TRUE(fs::is_empty(folder)) << c.situation;
            continue;
        }
        // Exactly one name left proves that no temporary or kept copy remains. An unchanged mode
        // shows a refused file was not touched and a rewritten one kept its mode.
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Test.xml"}) << c.situation;
        EXPECT_EQ(modeOf(file), static_cast<mode_t>(c.file)) << c.situation;
        ::chmod(file.c_str(), 0600);  // so that a test not run as root can read it
        // A saved case must hold Count 2. A refused one must hold exactly the bytes it had before,
        // whether old or broken text.
        if (c.why == nullptr) {
            EXPECT_TRUE(holdsNewValue(file)) << c.situation;
        } else {
            EXPECT_EQ(TempDataFolder::readFile(file), c.content) << c.situation;
        }
    }
}

TEST(SafeSave, ARewriteInPlaceThatFailsPutsTheOldContentBack) {
    TempDataFolder data(childBase(), true);
    const fs::path folder = data.path("settings");
    fs::create_directory(folder);
    data.write("settings/Test.xml", oldText);
    unprivileged::own(folder / "Test.xml");
    unprivileged::own(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    CountPanel t;
    // The 4096-character label makes the new document exceed the 1024-byte limit used below, so a
    // rewrite stops partway through.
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

    // Killed where the file reaches the limit, as the disk filled: the old document is still whole.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // This time the limit kills the child when the file reaches 1024 bytes, instead of failing its
    // write. The outcome is not checked; only the file left behind is, which must still load and
    // still hold Count 1.
    unprivileged::run([&] {
        return runUnderFileSizeLimit(1024, PastTheLimit::Kills, [&] { return t.panel.save("settings/Test.xml"); })
            .has_value();
    });
    ::chmod(folder.c_str(), 0755);
    ofXml doc;
    // If it does not load, the first 200 characters of the file are printed to show what the kill
    // left.
    ASSERT_TRUE(doc.load((folder / "Test.xml").string())) << TempDataFolder::readFile(folder / "Test.xml").substr(0, 200);
    EXPECT_EQ(doc.getChild("ofxImGuiParameter").getChild("Count").getValue(), "1");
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
    // second.xml, which points at real.xml, is made in every case, so the chain case can point
    // Test.xml at it. For the case with no target, the save itself must create sub/new.xml.
    for (const auto& c : cases) {
        TempDataFolder data;
        fs::create_directory(data.path("sub"));
        if (c.targetExists) data.write(c.target, oldText);
        fs::create_symlink("real.xml", data.path("second.xml"));
        // An empty link in the table stands for an absolute link. It is built here because the
        // data folder's path is only known at run time.
        const std::string link = c.link.empty() ? data.path(c.target).string() : c.link;
        fs::create_symlink(link, data.path("Test.xml"));
        CountPanel t;
        ASSERT_TRUE(t.panel.save("")) << c.situation;
        // After the save Test.xml must still be the same link, and the target must be a regular
        // file holding Count 2. So the save wrote through the link instead of replacing it.
        EXPECT_TRUE(fs::is_symlink(data.path("Test.xml"))) << c.situation;
        EXPECT_EQ(fs::read_symlink(data.path("Test.xml")).string(), link) << c.situation;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.path(c.target)))) << c.situation;
        EXPECT_TRUE(holdsNewValue(data.path(c.target))) << c.situation;
        // Setting 7 and loading back through the link must bring Count back to 2, so load follows
        // the same path.
        t.count.set(7);
        ASSERT_TRUE(t.panel.load("")) << c.situation;
        EXPECT_EQ(t.count.get(), 2) << c.situation;
    }

    // Links that lead round in a circle name no file.
    TempDataFolder data;
    // Test.xml and loop.xml point at each other, so resolving them never reaches a file. The save
    // must fail, leave both links, and add nothing to the folder.
    fs::create_symlink("loop.xml", data.path("Test.xml"));
    fs::create_symlink("Test.xml", data.path("loop.xml"));
    CountPanel t;
    EXPECT_FALSE(t.panel.save(""));
    EXPECT_EQ(namesIn(data.folder), (std::vector<std::string>{"Test.xml", "loop.xml"}));
    EXPECT_TRUE(fs::is_symlink(data.path("Test.xml")));
}

TEST(SafeSave, NamesUpToTheLongestAFolderTakesCanBeSaved) {
    // 255 is the usual Linux limit for one name. At these lengths, a temporary named by adding
    // even ".tmp" to the file's name would pass that limit. The save must still succeed and leave
    // only the file itself.
    for (std::size_t length = 250; length <= 255; ++length) {
        TempDataFolder data;
        // length - 4 'n' characters plus ".xml" give a name exactly length long, for example 251 +
        // 4 = 255.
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
    // The planted link has the name a temporary built from this process's id would get, and it
    // points at victim.txt. The save must leave victim.txt unwritten and the link in place, and
    // make Test.xml a regular file.
    const std::string planted = "Test.xml.tmp" + std::to_string(::getpid());
    fs::create_symlink(data.path("victim.txt"), data.path(planted));
    CountPanel t;
    ASSERT_TRUE(t.panel.save(""));
    EXPECT_EQ(TempDataFolder::readFile(data.path("victim.txt")), "victim");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.path("Test.xml"))));
    EXPECT_TRUE(holdsNewValue(data.path("Test.xml")));
    EXPECT_TRUE(fs::is_symlink(data.path(planted)));  // not a file of ours: left alone
}

namespace {

// A good save, then one killed in the middle of its write, as by kill -9: the good file stays.
void saveAndKillASave(const TempDataFolder& data, CountPanel& t) {
    ASSERT_TRUE(t.panel.save(""));
    const std::string good = TempDataFolder::readFile(data.path("Test.xml"));
    // With a 64-byte limit that kills, the child dies partway through writing, so no value comes
    // back. The file must then equal the good save byte for byte.
    EXPECT_FALSE(runUnderFileSizeLimit(64, PastTheLimit::Kills, [&] { return t.panel.save(""); }).has_value());
    EXPECT_EQ(TempDataFolder::readFile(data.path("Test.xml")), good);
}

}  // namespace

TEST(SafeSave, AKilledSaveLeavesNothingAndASaveRemovesNoOtherFile) {
    TempDataFolder data;
    CountPanel t;
    // After the killed save only Test.xml may remain, so the temporary the kill interrupted left
    // no entry.
    saveAndKillASave(data, t);
    EXPECT_EQ(namesIn(data.folder), std::vector<std::string>{"Test.xml"}) << "its temporary had a name";

    // Nothing proves a file beside it to be a killed save's, however it is named.
    const std::vector<std::string> others = {"Other.xml.tmp-Ab3xYz", "Test.xml.tmp-Ab3xYz", "Test.xml.tmp-backup",
                                             "Test.xml.tmp-notes", "Test.xml.tmp1", "Test.xml.tmp4242"};
    // These names look like temporaries of Test.xml or of another file, and each is written with
    // known text. A save must keep every one unchanged and only add Test.xml to the sorted
    // listing.
    for (const auto& name : others) data.write(name, "the user's own");
    ASSERT_TRUE(t.panel.save(""));
    std::vector<std::string> expected = others;
    expected.push_back("Test.xml");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(data.folder), expected);
    for (const auto& name : others) EXPECT_EQ(TempDataFolder::readFile(data.path(name)), "the user's own") << name;
}

// Where the file system has no unnamed temporaries, the temporary is a named file from the start.
TEST(SafeSave, TheNamedFormOfTheTemporaryRemovesNothingEither) {
    // NamedTemporaries switches to named temporaries for this test and switches back in its
    // destructor. So an assertion that returns early still restores the setting for later tests.
    struct NamedTemporaries {
        NamedTemporaries() { SafeFileWriter::unnamedTemporaries = false; }
        ~NamedTemporaries() { SafeFileWriter::unnamedTemporaries = true; }
    } named;
    TempDataFolder data;
    CountPanel t;
    saveAndKillASave(data, t);
    const std::vector<std::string> left = namesIn(data.folder);
    // With named temporaries the killed save leaves its temporary behind. The sorted listing must
    // hold Test.xml followed by one name that starts with "Test.xml.tmp-".
    ASSERT_EQ(left.size(), 2u) << "the killed save left no temporary";
    EXPECT_EQ(left[1].rfind("Test.xml.tmp-", 0), 0u) << left[1];

    // Nothing proves it a killed save's rather than a file of the user's, so it stays.
    data.write("Test.xml.tmp-backup", "the user's own");
    // The next save must succeed and keep both the killed save's leftover and the user's file.
    ASSERT_TRUE(t.panel.save(""));
    EXPECT_TRUE(holdsNewValue(data.path("Test.xml")));
    std::vector<std::string> expected = left;
    expected.push_back("Test.xml.tmp-backup");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(data.folder), expected);

    // Saves of one file at once never meet each other's temporaries.
    std::vector<pid_t> savers;
    // Four forked children each save the same file 300 times. A child exits with 1 when every save
    // succeeded, and each must come back as Outcome::True. The listing must then be unchanged, so
    // no child left a temporary.
    for (int i = 0; i < 4; ++i) {
        savers.push_back(::fork());
        if (savers.back() == 0) {
            // Error level keeps the 300 notices per child out of the log.
            ofSetLogLevel(OF_LOG_ERROR);
            // waitForTurns lengthens the lock wait, so the savers queue for the file instead of
            // failing.
            waitForTurns();
            bool all = true;
            // The save is evaluated before && all, so every round still saves after an earlier
            // failure.
            for (int round = 0; round < 300; ++round) all = t.panel.save("") && all;
            ::_exit(all ? 1 : 0);
        }
    }
    for (const pid_t saver : savers) EXPECT_EQ(unprivileged::finish(saver), unprivileged::Outcome::True);
    EXPECT_EQ(namesIn(data.folder), expected);
}

namespace {

// Inode flags as chattr sets them; -1 where the file system keeps none.
long flagsOf(const fs::path& file) {
    // A failed open, or an ioctl the file system refuses, gives -1, which the test reads as a file
    // system that keeps no flags.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    long flags = 0;
    if (fd.get() < 0 || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return -1;
    return flags;
}

std::string xattrOf(const fs::path& file, const char* name) {
    char buffer[256];
    // getxattr fills at most 256 bytes. A missing attribute or an error gives "(none)", which
    // never equals the values the test expects.
    const ssize_t n = ::getxattr(file.c_str(), name, buffer, sizeof buffer);
    return n < 0 ? std::string("(none)") : std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

TEST(SafeSave, TheNewFileKeepsTheExtendedAttributesAndFlagsOfTheOld) {
    // The test runs once with a parsable file and once with a broken one. The broken one is also
    // kept as Test.xml.unreadable, and that copy must carry the attributes too.
    for (const std::string* content : {&oldText, &brokenText}) {
        TempDataFolder data;
        const fs::path file = data.path("Test.xml");
        data.write("Test.xml", *content);
        if (::setxattr(file.c_str(), "user.cue", "act 2", 5, 0) != 0) {
            GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
        }
        const bool root = unprivileged::isRoot();
        // trusted.* attributes need root privilege, so they are set and checked only when the test
        // runs as root.
        if (root) {
            ASSERT_EQ(::setxattr(file.c_str(), "trusted.show", "main", 4, 0), 0);
        }
        long flags = flagsOf(file);
        const bool hasFlags = flags >= 0;
        // FS_NODUMP_FL is added to the flags the file already has, so the new file must inherit a
        // flag it would not otherwise get. This part is skipped where the file system keeps no
        // flags.
        if (hasFlags) {
            flags |= FS_NODUMP_FL;
            const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
        }
        // before is 0 when Test.xml is not a regular file. A different inode after the save shows
        // the file was replaced by a new one, so the attributes and flags were carried over onto
        // it.
        const ino_t before = fs::status(file).type() == fs::file_type::regular ? inodeOf(file) : 0;
        CountPanel t;
        ASSERT_TRUE(t.panel.save(""));
        EXPECT_TRUE(holdsNewValue(file));
        EXPECT_NE(inodeOf(file), before) << "not the ordinary save by a new file";
        std::vector<fs::path> written = {file};
        if (content == &brokenText) written.push_back(data.path("Test.xml.unreadable"));
        for (const fs::path& w : written) {
            EXPECT_EQ(xattrOf(w, "user.cue"), "act 2") << w;
            if (root) {
                EXPECT_EQ(xattrOf(w, "trusted.show"), "main") << w;
            }
            if (hasFlags) {
                EXPECT_NE(flagsOf(w) & FS_NODUMP_FL, 0) << w;
            }
        }
    }
}

TEST(SafeSave, NothingThatIsNotARegularFileIsOpened) {
    TempDataFolder data;
    std::vector<std::string> kinds = {"FIFO"};
    ASSERT_EQ(::mkfifo(data.path("FIFO").c_str(), 0600), 0);
    // A character device (the null device's numbers: opening it does nothing, but is seen).
    if (::mknod(data.path("device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) kinds.push_back("device");
    for (const std::string& kind : kinds) {
        const fs::path node = data.path(kind);
        // An IN_OPEN watch on the node records any open of it, through any name. The watch is
        // nonblocking, so a read with no events returns -1 instead of waiting.
        const FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_GE(watch.get(), 0);
        ASSERT_GE(::inotify_add_watch(watch.get(), node.c_str(), IN_OPEN), 0);
        // The node is tried both moved to Test.xml and reached through the symlink linked.xml.
        // Save and load must each fail, and the node is moved back to its own name afterwards.
        for (const std::string& name : {std::string("Test.xml"), std::string("linked.xml")}) {
            fs::remove(data.path(name));
            if (name == "Test.xml") {
                fs::rename(node, data.path(name));
            } else {
                fs::create_symlink(kind, data.path(name));
            }
            CountPanel t;
            EXPECT_FALSE(t.panel.save(name)) << kind << " at " << name;
            EXPECT_FALSE(t.panel.load(name)) << kind << " at " << name;
            if (name == "Test.xml") fs::rename(data.path(name), node);
        }
        char events[4096];
        // A negative read means no open event was queued, so neither save nor load opened the
        // node. The message divides the bytes read by the event size to count the opens.
        const ssize_t n = ::read(watch.get(), events, sizeof events);
        EXPECT_LT(n, 0) << "the " << kind << " was opened " << n / static_cast<ssize_t>(sizeof(inotify_event)) << " times";
    }
}
