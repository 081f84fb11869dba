// Replacing a settings file is all or nothing: a write that fails part-way (here: the file
// size limit hit in a child process) reports false and leaves the old file as it was.
#include <gtest/gtest.h>

#include <string>

#include "FileSizeLimit.h"
#include "TempDataFolder.h"
#include "XmlTagStack.h"

namespace {

XmlTagStack bigDocument() {
    XmlTagStack tags;
    EXPECT_TRUE(tags.enterOrCreate("ofxImGuiParameter", "", ""));
    for (int i = 0; i < 200; ++i) tags.writeInt("Value" + std::to_string(i), i);
    tags.leave();
    return tags;
}

}  // namespace

TEST(SafeSave, AWriteThatFailsHalfWayLeavesTheOldFile) {
    TempDataFolder data;
    const auto file = data.copyFixture("tagstack.xml", "Test.xml");
    const std::string before = TempDataFolder::readFile(file);

    // Far less than the document needs.
    EXPECT_TRUE(saveFailsUnderFileSizeLimit(512, [] { return bigDocument().getRoot().save("Test.xml"); }))
        << "the failed write was reported as a success";
    EXPECT_EQ(TempDataFolder::readFile(file), before);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data.folder)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";

    // Without the limit the same document replaces the file.
    ASSERT_TRUE(bigDocument().getRoot().save("Test.xml"));
    EXPECT_NE(TempDataFolder::readFile(file).find("<Value199>199</Value199>"), std::string::npos);
}

TEST(SafeSave, SaveIntoAMissingFolderCreatesNothing) {
    TempDataFolder data;
    EXPECT_FALSE(bigDocument().getRoot().save("no/such/folder/Test.xml"));
    EXPECT_FALSE(std::filesystem::exists(data.path("no")));
}
