// Saving where other users are: links planted in a shared folder are not followed, the file's
// access ACL and its other hard links are kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SaveCases.h"
#include "TempDataFolder.h"
#include "Unprivileged.h"

namespace fs = std::filesystem;
using namespace savecases;

namespace {

const std::string planted = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA planted by another user\n";

// The other user's part, in a child process of theirs.
bool plantLink(const fs::path& target, const fs::path& link) { return ::symlink(target.c_str(), link.c_str()) == 0; }
bool plantFile(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
    return ::chmod(file.c_str(), 0644) == 0;
}

// A POSIX access ACL as the kernel stores it in "system.posix_acl_access".
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
std::string aclBytes(const std::vector<AclEntry>& entries) {
    std::string bytes;
    const uint32_t version = 2;
    bytes.append(reinterpret_cast<const char*>(&version), 4);
    for (const AclEntry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    return bytes;
}
constexpr uint16_t userObj = 0x01, user = 0x02, groupObj = 0x04, mask = 0x10, other = 0x20;
constexpr uint32_t noId = 0xffffffff;

std::string aclOf(const fs::path& file) {
    char buffer[1024];
    const ssize_t n = ::getxattr(file.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Whether the unprivileged user may open the file for writing.
bool childMayWrite(const fs::path& file) {
    return unprivileged::run([&] {
               const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
               if (fd >= 0) ::close(fd);
               return fd >= 0;
           }) == unprivileged::Outcome::True;
}

// A file of the saving user's (0644) in a folder of theirs that nobody else may enter.
fs::path privateFile(const TempDataFolder& data, const std::string& folder, const std::string& text) {
    const fs::path home = data.path(folder);
    fs::create_directory(home);
    EXPECT_EQ(::chmod(home.c_str(), 0700), 0);
    const fs::path file = home / "notes.txt";
    std::ofstream(file) << text;
    EXPECT_EQ(::chmod(file.c_str(), 0644), 0);
    return file;
}

}  // namespace

TEST(SafeSave, LinksAnotherUserPlantsInASharedFolderAreNotFollowed) {
    if (!unprivileged::isRoot()) GTEST_SKIP() << "playing two users needs root";
    TempDataFolder data(childBase(), true);
    const fs::path diary = privateFile(data, "victim", "dear diary");
    const fs::path home = diary.parent_path();
    const fs::path shared = data.path("shared");  // a scratch folder for everyone, as /tmp is
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path settings = shared / "Test.xml";
    const fs::path kept = shared / "Test.xml.unreadable";
    CountPanel t;

    // The copy of an unreadable file is never made through a link planted at its name.
    ASSERT_EQ(unprivileged::run([&] { return plantLink(home / "authorized_keys", kept) && plantFile(settings, planted); }),
              unprivileged::Outcome::True);
    t.panel.save(settings.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "authorized_keys"))) << "the planted link was followed";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(kept)));
    EXPECT_EQ(TempDataFolder::readFile(kept), planted);
    EXPECT_EQ(modeOf(kept), 0644u);

    // The settings file itself is not written or read through another user's link.
    fs::remove(settings);
    fs::remove(kept);
    ASSERT_EQ(unprivileged::run([&] { return plantLink(diary, settings); }), unprivileged::Outcome::True);
    EXPECT_FALSE(t.panel.load(settings.string()));
    EXPECT_FALSE(t.panel.save(settings.string()));
    EXPECT_EQ(TempDataFolder::readFile(diary), "dear diary");
    EXPECT_EQ(modeOf(diary), 0644u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept))) << "the diary was copied where the other user can read it";
    EXPECT_TRUE(fs::is_symlink(settings));

    // Links the rule lets through: the user's own, and any in a folder that nobody else may
    // write or whose owner made the link.
    const fs::path real = data.path("real.xml");
    fs::remove(settings);
    fs::create_symlink(real, settings);
    ASSERT_TRUE(t.panel.save(settings.string()));
    EXPECT_TRUE(holdsNewValue(real));

    const struct {
        const char* situation;
        mode_t mode;
        bool ownedByTheOtherUser;
    } allowed[] = {
        {"a sticky folder that only its owner may write", 01755, false},
        {"a shared folder of the link's owner", 01777, true},
    };
    for (const auto& c : allowed) {
        const fs::path folder = data.path(std::string("allowed-") + std::to_string(c.mode) + (c.ownedByTheOtherUser ? "o" : ""));
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(unprivileged::run([&] { return plantLink(real, folder / "Test.xml"); }), unprivileged::Outcome::True);
        if (c.ownedByTheOtherUser) unprivileged::own(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        fs::remove(real);
        EXPECT_TRUE(t.panel.save((folder / "Test.xml").string())) << c.situation;
        EXPECT_TRUE(holdsNewValue(real)) << c.situation;
        EXPECT_TRUE(fs::is_symlink(folder / "Test.xml")) << c.situation;
    }

    // Not sticky changes nothing: everyone may write the folder, so its links are not followed.
    const fs::path open = data.path("open");
    fs::create_directory(open);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(unprivileged::run([&] { return plantLink(diary, open / "Test.xml"); }), unprivileged::Outcome::True);
    EXPECT_FALSE(t.panel.save((open / "Test.xml").string()));
    EXPECT_EQ(TempDataFolder::readFile(diary), "dear diary");
    EXPECT_EQ(namesIn(open), std::vector<std::string>{"Test.xml"});
}

TEST(SafeSave, TheNewFileKeepsTheAccessAclOfTheOld) {
    if (!unprivileged::isRoot()) GTEST_SKIP() << "giving the file to another group needs root";
    TempDataFolder data(childBase(), true);
    const fs::path file = data.path("Test.xml");
    data.write("Test.xml", oldText);
    // 0640, with read and write for one more user: the group bits now show the mask (rw).
    ASSERT_EQ(::chown(file.c_str(), 0, unprivileged::gid()), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string acl = aclBytes({{userObj, 6, noId}, {user, 6, 4242}, {groupObj, 4, noId}, {mask, 6, noId}, {other, 0, noId}});
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "this file system takes no access ACL: " << std::strerror(errno);
    }
    ASSERT_EQ(modeOf(file), 0660u);
    ASSERT_FALSE(childMayWrite(file)) << "a member of the owning group may write before the save";

    CountPanel t;
    ASSERT_TRUE(t.panel.save(""));
    EXPECT_TRUE(holdsNewValue(file));
    EXPECT_EQ(aclOf(file), acl);
    EXPECT_EQ(modeOf(file), 0660u);
    EXPECT_FALSE(childMayWrite(file)) << "the save let the owning group write";

    // A file without an ACL gets none, even where its folder hands one down to new files.
    const std::string inherited = aclBytes({{userObj, 7, noId}, {user, 7, 4242}, {groupObj, 5, noId}, {mask, 7, noId}, {other, 5, noId}});
    ASSERT_EQ(::setxattr(data.folder.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
    ASSERT_EQ(::removexattr(file.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_TRUE(t.panel.save(""));
    EXPECT_EQ(aclOf(file), "");
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(SafeSave, AFileWithASecondLinkIsRewrittenInPlace) {
    TempDataFolder data;
    data.write("Test.xml", oldText);
    fs::create_directory(data.path("elsewhere"));
    const fs::path second = data.path("elsewhere/backup.xml");
    fs::create_hard_link(data.path("Test.xml"), second);
    struct stat before {};
    ASSERT_EQ(::stat(second.c_str(), &before), 0);

    CountPanel t;
    ASSERT_TRUE(t.panel.save(""));
    EXPECT_TRUE(holdsNewValue(data.path("Test.xml")));
    EXPECT_TRUE(holdsNewValue(second)) << "the other name kept the old content";
    struct stat after {};
    ASSERT_EQ(::stat(data.path("Test.xml").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(TempDataFolder::readFile(data.path("Test.xml")), TempDataFolder::readFile(second));
    EXPECT_EQ(namesIn(data.folder), (std::vector<std::string>{"Test.xml", "elsewhere"}));
}

TEST(SafeSave, AnotherUsersFileInASharedFolderIsRewrittenInPlace) {
    if (!unprivileged::isRoot()) GTEST_SKIP() << "playing two users needs root";
    TempDataFolder data(childBase(), true);
    const fs::path shared = data.path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // Root's file that everyone may write: its name may not be replaced by the other user.
    const fs::path file = shared / "Test.xml";
    data.write("shared/Test.xml", oldText);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    CountPanel t;
    EXPECT_EQ(unprivileged::run([&] { return t.panel.save(file.string()); }), unprivileged::Outcome::True);
    EXPECT_TRUE(holdsNewValue(file));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(namesIn(shared), std::vector<std::string>{"Test.xml"});

    // Nor may the copy of an unreadable file replace a file of root's: the save fails, and keeps it.
    data.write("shared/Test.xml", brokenText);
    data.write("shared/Test.xml.unreadable", "root's");
    const auto told = unprivileged::tell([&] { return saveReport(t.panel, file.string()); });
    ASSERT_TRUE(told.has_value());
    EXPECT_NE(told->find("could not be read nor kept"), std::string::npos) << *told;
    EXPECT_EQ(TempDataFolder::readFile(file), brokenText);
    EXPECT_EQ(TempDataFolder::readFile(shared / "Test.xml.unreadable"), "root's");
    EXPECT_EQ(namesIn(shared), (std::vector<std::string>{"Test.xml", "Test.xml.unreadable"}));
}

TEST(SafeSave, InAGroupFolderOnlyTheLinksOfTheUserAndOfTheFolderOwnerAreFollowed) {
    if (!unprivileged::isRoot()) GTEST_SKIP() << "playing two users needs root";
    TempDataFolder data(childBase(), true);
    const fs::path notes = privateFile(data, "private", "my notes");
    // A folder a group shares, as a show's data folder often is: setgid, group-writable.
    const fs::path shared = data.path("show");
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, unprivileged::sharedGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    const fs::path settings = shared / "Test.xml";
    // A colleague, a member of the group, leaves a link where the settings file goes.
    ASSERT_EQ(unprivileged::run([&] { return plantLink(notes, settings); }, true), unprivileged::Outcome::True);
    CountPanel t;
    LogCapture log;
    EXPECT_FALSE(t.panel.load(settings.string()));
    EXPECT_FALSE(t.panel.save(settings.string()));
    EXPECT_EQ(TempDataFolder::readFile(notes), "my notes");
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_EQ(namesIn(shared), std::vector<std::string>{"Test.xml"}) << "the notes were copied where the group reads them";
    bool told = false;
    for (const auto& line : log.lines()) told = told || line.message.find("another user made") != std::string::npos;
    EXPECT_TRUE(told) << "the save did not say why it failed";

    // The user's own link there is followed, and so is one of the folder's owner.
    const fs::path real = data.path("real.xml");
    fs::remove(settings);
    fs::create_symlink(real, settings);
    ASSERT_TRUE(t.panel.save(settings.string()));
    EXPECT_TRUE(holdsNewValue(real));
    fs::remove(settings);
    fs::remove(real);
    ASSERT_EQ(unprivileged::run([&] { return plantLink(real, settings); }, true), unprivileged::Outcome::True);
    ASSERT_EQ(::chown(shared.c_str(), unprivileged::uid(), unprivileged::sharedGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);  // chown clears the set-group-id bit
    EXPECT_TRUE(t.panel.save(settings.string()));
    EXPECT_TRUE(holdsNewValue(real));
}

TEST(SafeSave, AFileThatDoesNotParseIsReplacedOnlyWhereNoLinkLeadsToIt) {
    TempDataFolder data;
    fs::create_directory(data.path("elsewhere"));
    const std::string passwd = "root:x:0:0:root:/root:/bin/bash\n";
    data.write("elsewhere/passwd", passwd);
    fs::create_directory(data.path("real"));
    data.write("real/Test.xml", brokenText);
    const struct {
        const char* situation;
        fs::path link;
        fs::path target;
        fs::path file;  // the path the panel saves to
        fs::path notThere;  // where a copy must not appear
        std::string before;
    } cases[] = {
        {"the file is a link to a file that is no settings file", data.path("Test.xml"), data.path("elsewhere/passwd"),
         data.path("Test.xml"), data.path("Test.xml.unreadable"), passwd},
        {"a link to a folder leads to it", data.path("linked"), data.path("real"), data.path("linked/Test.xml"),
         data.path("real/Test.xml.unreadable"), brokenText},
    };
    for (const auto& c : cases) {
        fs::create_symlink(c.target, c.link);
        CountPanel t;
        LogCapture log;
        EXPECT_FALSE(t.panel.save(c.file.string())) << c.situation;
        EXPECT_EQ(TempDataFolder::readFile(c.file), c.before) << c.situation;
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.notThere))) << c.situation;
        std::string warnings;
        for (const auto& line : log.lines()) {
            if (line.level == OF_LOG_WARNING) warnings += line.message + "\n";
        }
        EXPECT_NE(warnings.find("does not parse"), std::string::npos) << c.situation << ": " << warnings;
        EXPECT_NE(warnings.find("link"), std::string::npos) << c.situation << ": " << warnings;
    }
    EXPECT_EQ(TempDataFolder::readFile(data.path("elsewhere/passwd")), passwd);
}

TEST(SafeSave, TheFileKeepsItsGroupInAFolderThatHandsDownItsOwn) {
    if (!unprivileged::isRoot()) GTEST_SKIP() << "giving a folder to another group needs root";
    TempDataFolder data(childBase(), true);
    const fs::path shared = data.path("show");
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, unprivileged::sharedGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    for (const std::string* content : {&oldText, &brokenText}) {
        const fs::path file = shared / "Test.xml";
        std::ofstream(file, std::ios::binary) << *content;
        ASSERT_EQ(::chown(file.c_str(), unprivileged::uid(), unprivileged::gid()), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        CountPanel t;
        ASSERT_EQ(unprivileged::run([&] { return t.panel.save(file.string()); }, true), unprivileged::Outcome::True);
        EXPECT_TRUE(holdsNewValue(file));
        for (const fs::path& written : {file, shared / "Test.xml.unreadable"}) {
            if (written != file && content == &oldText) continue;
            struct stat st {};
            ASSERT_EQ(::stat(written.c_str(), &st), 0) << written;
            EXPECT_EQ(st.st_gid, unprivileged::gid()) << written << ": the folder's group may read it now";
            EXPECT_EQ(st.st_uid, unprivileged::uid()) << written;
            EXPECT_EQ(st.st_mode & 07777, 0640u) << written;
        }
        fs::remove(shared / "Test.xml.unreadable");
    }
}
