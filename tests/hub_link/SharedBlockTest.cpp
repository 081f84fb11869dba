// SharedBlock and Knocker against real shared memory, mutexes and mailslots, with the other
// side in another process where it matters.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "ForkedPeer.h"
#include "Knocker.h"
#include "PrivateFolders.h"
#include "SharedBlock.h"

namespace {

class SharedBlockTest : public ::testing::Test {
protected:
    // A hub in another process that takes the block's mutex, tells, and then either exits
    // holding it or waits to be told and releases it.
    std::unique_ptr<ForkedPeer> lockingHub(bool exitHolding) {
        return std::make_unique<ForkedPeer>([this, exitHolding](ForkedPeer& self) {
            SharedBlock b;
            if (b.open(name.c_str(), 4096) != 0 || b.lock() == nullptr) return 1;
            self.tell();
            if (exitHolding) _exit(0);
            self.hear();
            b.unlock();
            return 0;
        });
    }
    PrivateFolders folders;
    std::string name = PrivateFolders::uniqueName("blk");
};

int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

TEST_F(SharedBlockTest, SecondOpenKeepsTheFirstNameAndSizeAndCloseIsRepeatable) {
    SharedBlock block;
    EXPECT_EQ(block.lock(), nullptr);  // closed
    ASSERT_EQ(block.open(name.c_str(), 4096), 0);
    EXPECT_EQ(block.open("other", 256), 0);
    EXPECT_STREQ(block.name, name.c_str());
    EXPECT_EQ(block.size, 4096u);
    block.close();
    block.close();
    EXPECT_EQ(block.mapping, nullptr);
    EXPECT_EQ(block.view, nullptr);
    EXPECT_EQ(block.mutex, nullptr);
    EXPECT_EQ(block.size, 0u);
    EXPECT_STREQ(block.name, "");
    EXPECT_EQ(block.lock(), nullptr);
}

TEST_F(SharedBlockTest, LongNameOpensUnderTheFullNameAndKeeps63Characters) {
    std::string longName = name + std::string(70 - name.size(), 'x');
    SharedBlock block;
    ASSERT_EQ(block.open(longName.c_str(), 4096), 0);
    EXPECT_EQ(std::string(block.name), longName.substr(0, 63));
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, longName.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, (longName + "_mutex").c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(section);
    CloseHandle(mutex);
}

TEST_F(SharedBlockTest, SectionOfAnotherSizeOpensWhenLargerAndFailsWhenSmaller) {
    SharedBlock hubs;
    ASSERT_EQ(hubs.open(name.c_str(), 20000), 0);
    SharedBlock mine;
    ASSERT_EQ(mine.open(name.c_str(), 5000), 0);
    EXPECT_EQ(mine.size, 5000u);
    MEMORY_BASIC_INFORMATION info;
    ASSERT_NE(VirtualQuery(mine.view, &info, sizeof(info)), 0u);
    EXPECT_EQ(info.RegionSize, 20480u);  // the hub's section

    SharedBlock tooBig;
    EXPECT_EQ(tooBig.open(name.c_str(), 131328), -1);  // would run past the section's end
    EXPECT_EQ(tooBig.mapping, nullptr);
    EXPECT_EQ(tooBig.view, nullptr);
}

TEST_F(SharedBlockTest, EveryFailedStepLeavesTheBlockClosed) {
    SharedBlock block;
    EXPECT_EQ(block.open("a/b", 4096), -1);  // CreateFileMappingA fails
    EXPECT_EQ(block.mapping, nullptr);

    // A section that exists with no bytes cannot be mapped: hold one as a foreign hub would.
    std::string empty = name + "_empty";
    int fd = shm_open(("/" + empty).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    EXPECT_EQ(block.open(empty.c_str(), 4096), -1);  // MapViewOfFile fails
    EXPECT_EQ(block.mapping, nullptr);
    EXPECT_EQ(block.view, nullptr);
    shm_unlink(("/" + empty).c_str());
    close(fd);

    // Something other than a mutex under the mutex's name.
    SharedBlock squatter;
    ASSERT_EQ(squatter.open((name + "_mutex").c_str(), 4096), 0);
    EXPECT_EQ(block.open(name.c_str(), 4096), -1);  // CreateMutexA fails
    EXPECT_EQ(block.mapping, nullptr);
    EXPECT_EQ(block.view, nullptr);
    EXPECT_EQ(block.mutex, nullptr);
    EXPECT_STREQ(block.name, "");
}

TEST_F(SharedBlockTest, NestedLockHoldsTheMutexUntilTheLastUnlock) {
    SharedBlock block;
    ASSERT_EQ(block.open(name.c_str(), 4096), 0);
    ASSERT_NE(block.lock(), nullptr);
    EXPECT_EQ(block.lock(), block.view);
    EXPECT_EQ(block.lockCount, 2);

    auto othersGetIt = [&] {
        ForkedPeer peer([&](ForkedPeer&) {
            SharedBlock other;
            if (other.open(name.c_str(), 4096) != 0) return 2;
            void* got = other.lock();
            if (got != nullptr) other.unlock();
            return got != nullptr ? 0 : 1;
        });
        return peer.join() == 0;
    };
    block.unlock();
    EXPECT_FALSE(othersGetIt());
    block.unlock();
    EXPECT_EQ(block.lockCount, 0);
    EXPECT_TRUE(othersGetIt());
}

TEST_F(SharedBlockTest, HubHoldingTheMutexMakesLockFailAfterTheWait) {
    SharedBlock block;
    ASSERT_EQ(block.open(name.c_str(), 4096), 0);
    auto hub = lockingHub(false);
    ForkedPeer& peer = *hub;
    ASSERT_TRUE(peer.hear());
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(block.lock(), nullptr);
    // It waited the whole 67 ms first (a lower bound only: a busy machine may wait longer).
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(SharedBlock::kLockWaitMs));
    EXPECT_EQ(SharedBlock::kLockWaitMs, 67u);
    EXPECT_EQ(block.lockCount, 0);
    peer.tell();
    EXPECT_EQ(peer.join(), 0);
    EXPECT_NE(block.lock(), nullptr);
    block.unlock();
}

TEST_F(SharedBlockTest, MutexAbandonedByTheHubIsReleasedAndTheNextLockSucceeds) {
    SharedBlock block;
    ASSERT_EQ(block.open(name.c_str(), 4096), 0);
    auto hub = lockingHub(true);
    ForkedPeer& peer = *hub;
    ASSERT_TRUE(peer.hear());
    peer.join();
    EXPECT_EQ(block.lock(), nullptr);
    EXPECT_EQ(block.lockCount, 0);
    // Free for everybody, not still ours: another thread (where recursion cannot help) gets it.
    bool othersGetIt = false;
    std::thread([&] {
        SharedBlock other;
        othersGetIt = other.open(name.c_str(), 4096) == 0 && other.lock() != nullptr;
        if (othersGetIt) other.unlock();
    }).join();
    EXPECT_TRUE(othersGetIt);
    EXPECT_NE(block.lock(), nullptr);
    EXPECT_EQ(block.lockCount, 1);
    block.unlock();
}

// A hub killed inside its lock: the client finds the mutex abandoned (after any waits that ran
// out first), locks once more and closes at once, while the hub may still be on its way out;
// neither the section nor its mutex stays.
TEST_F(SharedBlockTest, ClientClosingRightAfterTheHubDiedInsideItsLockLeavesNothingBehind) {
    const int kRounds = 30;
    int left = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string blockName = name + "_" + std::to_string(round);
        const std::string mutexName = blockName + "_mutex";
        SharedBlock block;
        ASSERT_EQ(block.open(blockName.c_str(), 4096), 0);
        ForkedPeer hub([&](ForkedPeer& self) {
            SharedBlock b;
            if (b.open(blockName.c_str(), 4096) != 0 || b.lock() == nullptr) return 1;
            self.tell();
            self.hear();
            raise(SIGKILL);
            return 0;
        });
        ASSERT_TRUE(hub.hear());
        hub.tell();
        int tries = 0;
        while (block.lock() == nullptr && ++tries < 150) {
        }
        ASSERT_LT(tries, 150);
        block.unlock();
        block.close();
        EXPECT_EQ(hub.join(), -1);
        for (const std::string& object : {blockName, mutexName}) {
            if (access(("/dev/shm/" + object).c_str(), F_OK) == 0) {
                ++left;
                shm_unlink(("/" + object).c_str());
            }
        }
    }
    EXPECT_EQ(left, 0) << "objects left behind in " << kRounds << " rounds";
}

TEST(Knocker, PathIsThePrefixAndTheNameAndBadNamesLeaveItUnchanged) {
    Knocker k;
    EXPECT_EQ(k.handle, INVALID_HANDLE_VALUE);
    ASSERT_EQ(k.setPath("OUTPUT_knocker"), 0);
    EXPECT_STREQ(k.path, "\\\\.\\mailslot\\OUTPUT_knocker");
    EXPECT_EQ(std::strlen(k.path), 27u);
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(k.setPath(bad), -1);
        EXPECT_STREQ(k.path, "\\\\.\\mailslot\\OUTPUT_knocker");
    }
    std::string longest(74, 'n');
    EXPECT_EQ(k.setPath((longest + "x").c_str()), -1);
    EXPECT_STREQ(k.path, "\\\\.\\mailslot\\OUTPUT_knocker");
    EXPECT_EQ(k.setPath(longest.c_str()), 0);
    EXPECT_EQ(std::strlen(k.path), 87u);
    k.close();
    EXPECT_STREQ(k.path, "");
    EXPECT_EQ(k.knock(), -1);
}

TEST(Knocker, KnockSendsEightZeroBytesOnlyToALiveMailslot) {
    PrivateFolders folders;
    std::string slot = PrivateFolders::uniqueName("knocker");
    Knocker k;
    ASSERT_EQ(k.setPath(slot.c_str()), 0);
    int before = openDescriptors();
    EXPECT_EQ(k.knock(), -1);  // no hub
    EXPECT_EQ(openDescriptors(), before);

    HANDLE server = CreateMailslotA(k.path, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    int serving = openDescriptors();
    EXPECT_EQ(k.knock(), 0);
    unsigned char message[16];
    std::memset(message, 0xFF, sizeof(message));
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(server, message, sizeof(message), &n, nullptr));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::memcmp(message, "\0\0\0\0\0\0\0\0", 8), 0);

    int sent = 0;
    while (sent < 100000 && k.knock() == 0) ++sent;  // a hub that never reads: WriteFile fails
    EXPECT_LT(sent, 100000);
    EXPECT_EQ(openDescriptors(), serving);  // every knock closed its handle
    CloseHandle(server);
}
