// Named mutexes on POSIX: owned by a thread, recursive, shared between processes, abandoned
// when the owner dies, and bad handles answered as Windows does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ForkedPeer.h"
#include "PrivateFolders.h"
#include "SharedMemory.h"
#include "win32.h"

namespace {

class NamedMutex : public ::testing::Test {
protected:
    void TearDown() override {
        if (mutex != nullptr) CloseHandle(mutex);
    }
    HANDLE create() {
        mutex = CreateMutexA(nullptr, FALSE, name.c_str());
        return mutex;
    }
    PrivateFolders folders;
    std::string name = PrivateFolders::uniqueName("mutex");
    HANDLE mutex = nullptr;
};

// The bytes of a named object as /dev/shm holds them, read past the layer.
std::vector<unsigned char> objectBytes(const std::string& objectName) {
    std::vector<unsigned char> bytes(4096);
    int fd = ::open(("/dev/shm/" + objectName).c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? pread(fd, bytes.data(), bytes.size(), 0) : -1;
    if (fd >= 0) ::close(fd);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

bool inDevShm(const std::string& objectName) {
    struct stat st;
    return stat(("/dev/shm/" + objectName).c_str(), &st) == 0;
}

}  // namespace

TEST_F(NamedMutex, OwnerMayLockAgainAndOnlyTheOwnerReleases) {
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 67), WAIT_OBJECT_0);

    HANDLE other = CreateMutexA(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    DWORD otherThreadWait = 0, otherThreadError = 0;
    BOOL otherThreadRelease = TRUE;
    std::thread([&] {
        otherThreadRelease = ReleaseMutex(other);
        otherThreadError = GetLastError();
        otherThreadWait = WaitForSingleObject(other, 30);
    }).join();
    EXPECT_FALSE(otherThreadRelease);
    EXPECT_EQ(otherThreadError, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(otherThreadWait, WAIT_TIMEOUT);

    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    std::thread([&] { otherThreadWait = WaitForSingleObject(other, 30); ReleaseMutex(other); }).join();
    EXPECT_EQ(otherThreadWait, WAIT_OBJECT_0);
    CloseHandle(other);
}

TEST_F(NamedMutex, AnotherProcessHoldingItMakesTheWaitTimeOutAfterItsTime) {
    ForkedPeer peer([&](ForkedPeer& self) {
        HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
        if (m == nullptr || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) return 1;
        self.tell();
        self.hear();
        ReleaseMutex(m);
        self.tell();
        self.hear();
        CloseHandle(m);
        return 0;
    });
    ASSERT_TRUE(peer.hear());
    ASSERT_NE(create(), nullptr);
    for (DWORD ms : {67u, 150u}) {
        SCOPED_TRACE(ms);
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForSingleObject(mutex, ms), WAIT_TIMEOUT);
        // The whole time was waited (a lower bound only: a busy machine may wait longer).
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(ms));
    }
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    peer.tell();
    ASSERT_TRUE(peer.hear());
    EXPECT_EQ(WaitForSingleObject(mutex, 67), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    peer.tell();
    EXPECT_EQ(peer.join(), 0);
}

TEST_F(NamedMutex, WaitIsGrantedWhenTheHolderReleasesWithinIt) {
    ForkedPeer peer([&](ForkedPeer& self) {
        HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
        if (m == nullptr || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) return 1;
        self.tell();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ReleaseMutex(m);
        self.hear();
        CloseHandle(m);
        return 0;
    });
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(peer.hear());
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    peer.tell();
    EXPECT_EQ(peer.join(), 0);
}

TEST_F(NamedMutex, OwnerThatDiesLeavesItAbandonedOnceThenUsable) {
    ASSERT_NE(create(), nullptr);
    ForkedPeer peer([&](ForkedPeer& self) {
        HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
        if (m == nullptr || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) return 1;
        self.tell();
        _exit(0);  // holding it
    });
    ASSERT_TRUE(peer.hear());
    peer.join();
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));  // the waiter owned it
    EXPECT_EQ(WaitForSingleObject(mutex, 67), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(NamedMutex, HandleClosedByTheOwnerLeavesItOwnedUntilTheThreadEndsAndTouchesNoOtherObject) {
    for (bool holderElsewhere : {false, true}) {
        SCOPED_TRACE(holderElsewhere ? "the other handle in another process" : "the other handle in this process");
        std::string own = name + (holderElsewhere ? "_b" : "_a");
        std::string bystander = own + "_other";
        std::string third = own + "_third";
        // The other handle keeps the object while the owning thread closes its own, the last
        // one of this process when the other is elsewhere.
        ForkedPeer elsewhere([&](ForkedPeer& self) {
            if (!holderElsewhere) return 0;
            HANDLE m = CreateMutexA(nullptr, FALSE, own.c_str());
            self.tell();
            self.hear();
            DWORD w = WaitForSingleObject(m, 1000);
            int code = w == WAIT_ABANDONED && ReleaseMutex(m) ? 0 : w == WAIT_TIMEOUT ? 2 : 3;
            CloseHandle(m);  // the last handle anywhere: the object goes
            return code;
        });
        HANDLE here = nullptr;
        if (holderElsewhere) {
            ASSERT_TRUE(elsewhere.hear());
        } else {
            here = CreateMutexA(nullptr, FALSE, own.c_str());
            ASSERT_NE(here, nullptr);
        }
        DWORD ownWait = 0, otherWait = 0;
        std::vector<unsigned char> before, after;
        std::thread([&] {
            HANDLE mine = CreateMutexA(nullptr, FALSE, own.c_str());
            ownWait = WaitForSingleObject(mine, 0);
            CloseHandle(mine);  // legal while owned: the mutex stays owned by this thread
            HANDLE other = CreateMutexA(nullptr, FALSE, bystander.c_str());
            HANDLE busy = CreateMutexA(nullptr, FALSE, third.c_str());
            before = objectBytes(bystander);
            otherWait = WaitForSingleObject(busy, 0);  // robust lock and unlock walk the owner's list
            ReleaseMutex(busy);
            after = objectBytes(bystander);
            CloseHandle(busy);
            CloseHandle(other);
        }).join();
        EXPECT_EQ(ownWait, WAIT_OBJECT_0);
        EXPECT_EQ(otherWait, WAIT_OBJECT_0);
        ASSERT_EQ(before.size(), 48u);
        EXPECT_EQ(after, before);
        if (holderElsewhere) {
            elsewhere.tell();
            EXPECT_EQ(elsewhere.join(), 0);  // 2: still locked for good
        } else {
            EXPECT_EQ(WaitForSingleObject(here, 1000), WAIT_ABANDONED);  // the owner ended holding it
            EXPECT_TRUE(ReleaseMutex(here));
            EXPECT_EQ(WaitForSingleObject(here, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(ReleaseMutex(here));
            CloseHandle(here);
            EXPECT_EQ(elsewhere.join(), 0);
        }
    }
}

namespace {

// What the processes of the closed-handle test report, in memory they share.
struct OwnerReport {
    DWORD ownerWait;     // the owning thread's wait
    DWORD created;       // the other process's CreateMutexA: last error
    DWORD firstWait;     // its wait of 0 ms while the owner has it
    BOOL firstRelease;   // its ReleaseMutex then, made only after a granted wait
    DWORD laterWait;     // its wait once the owner released it or ended
    BOOL ownerReleased;  // the owner's ReleaseMutex through a handle opened again
};

}  // namespace

// A thread owning a named mutex whose last handle in its process was closed (by another thread)
// keeps the object for its process: another process finds the object that is owned, not a new
// one that the owner's robust list would then write into; it goes when the owner releases it or
// ends. Also with the object's only other holder killed in between.
TEST_F(NamedMutex, OwnerWhoseProcessClosedItsHandlesKeepsTheObjectUntilItReleasesOrEnds) {
    struct Case {
        const char* what;
        bool otherHolderKilled;
        bool ownerReleases;
    };
    const Case cases[] = {
        {"other holder killed, owner ends", true, false},
        {"other holder killed, owner releases", true, true},
        {"no other holder, owner ends", false, false},
        {"no other holder, owner releases", false, true},
    };
    auto* report = static_cast<OwnerReport*>(
        mmap(nullptr, sizeof(OwnerReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(report, MAP_FAILED);
    auto savedPipe = signal(SIGPIPE, SIG_IGN);  // a crashed peer must not end the test with it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *report = OwnerReport{};
        const std::string own = name + "_" + std::to_string(&c - cases);
        const std::string another = own + "_another";
        ForkedPeer holder([&](ForkedPeer& self) {
            if (!c.otherHolderKilled) return 0;
            HANDLE m = CreateMutexA(nullptr, FALSE, own.c_str());
            self.tell();
            self.hear();
            raise(SIGKILL);  // holding it
            CloseHandle(m);
            return 0;
        });
        if (c.otherHolderKilled) {
            ASSERT_TRUE(holder.hear());
        }

        ForkedPeer owner([&](ForkedPeer& self) {
            HANDLE mine = nullptr;
            std::atomic<int> step{0};
            std::thread thread([&] {
                mine = CreateMutexA(nullptr, FALSE, own.c_str());
                report->ownerWait = WaitForSingleObject(mine, 0);
                step = 1;
                while (step != 2) std::this_thread::yield();
                self.tell();  // owned, and no handle of this process is open
                self.hear();
                // A robust lock and unlock link the owned mutex's memory into this thread's list.
                HANDLE other = CreateMutexA(nullptr, FALSE, another.c_str());
                if (WaitForSingleObject(other, 0) == WAIT_OBJECT_0) ReleaseMutex(other);
                CloseHandle(other);
                self.tell();
                self.hear();
                if (c.ownerReleases) {
                    HANDLE again = CreateMutexA(nullptr, FALSE, own.c_str());
                    report->ownerReleased = ReleaseMutex(again);
                    CloseHandle(again);
                }
            });
            while (step != 1) std::this_thread::yield();
            CloseHandle(mine);  // another thread closes the owner's handle
            step = 2;
            thread.join();
            self.tell();
            self.hear();
            return 0;
        });
        ASSERT_TRUE(owner.hear());
        if (c.otherHolderKilled) {
            holder.tell();
            EXPECT_EQ(holder.join(), -1);
        }

        ForkedPeer other([&](ForkedPeer& self) {
            HANDLE m = CreateMutexA(nullptr, FALSE, own.c_str());
            report->created = GetLastError();
            report->firstWait = WaitForSingleObject(m, 0);
            self.tell();
            self.hear();
            if (report->firstWait == WAIT_OBJECT_0) report->firstRelease = ReleaseMutex(m);
            self.tell();
            self.hear();
            report->laterWait = WaitForSingleObject(m, 5000);
            if (report->laterWait == WAIT_OBJECT_0 || report->laterWait == WAIT_ABANDONED) ReleaseMutex(m);
            CloseHandle(m);
            return 0;
        });
        ASSERT_TRUE(other.hear());
        owner.tell();
        ASSERT_TRUE(owner.hear());  // the owner locked and unlocked another mutex
        other.tell();
        EXPECT_TRUE(other.hear());  // false: its release crashed it
        owner.tell();
        ASSERT_TRUE(owner.hear());  // the owner released it or ended
        other.tell();
        EXPECT_EQ(other.join(), 0);  // -1: it crashed
        owner.tell();
        EXPECT_EQ(owner.join(), 0);

        EXPECT_EQ(report->ownerWait, WAIT_OBJECT_0);
        EXPECT_EQ(report->created, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(report->firstWait, WAIT_TIMEOUT);
        EXPECT_FALSE(report->firstRelease);
        EXPECT_EQ(report->ownerReleased, c.ownerReleases ? TRUE : FALSE);
        EXPECT_EQ(report->laterWait, c.ownerReleases ? WAIT_OBJECT_0 : WAIT_ABANDONED);
        EXPECT_FALSE(inDevShm(own));  // the last holder took it with it
        EXPECT_FALSE(inDevShm(another));
    }
    signal(SIGPIPE, savedPipe);
    munmap(report, sizeof(OwnerReport));
}

// The kernel hands an abandoned mutex to its waiter before it lets go of the dead owner's files,
// so a waiter that closes at once may still see the dying process holding the object: it must go
// all the same when the waiter was its last live holder.
TEST_F(NamedMutex, WaiterClosingRightAfterTheOwnerDiedLeavesNothingBehind) {
    const int kRounds = 25;
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "owner killed" : "owner called _exit");
        int abandoned = 0;
        int left = 0;
        for (int round = 0; round < kRounds; ++round) {
            const std::string own = name + (killed ? "_k" : "_x") + std::to_string(round);
            HANDLE mine = CreateMutexA(nullptr, FALSE, own.c_str());
            ASSERT_NE(mine, nullptr);
            ForkedPeer owner([&](ForkedPeer& self) {
                HANDLE m = CreateMutexA(nullptr, FALSE, own.c_str());
                if (m == nullptr || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) return 1;
                self.tell();
                self.hear();
                if (killed) raise(SIGKILL);
                _exit(0);  // holding it
            });
            ASSERT_TRUE(owner.hear());
            owner.tell();
            DWORD wait = WaitForSingleObject(mine, 10000);
            if (wait == WAIT_ABANDONED) {
                ++abandoned;
                ReleaseMutex(mine);
            }
            CloseHandle(mine);  // at once, while the owner may still be on its way out
            owner.join();
            if (inDevShm(own)) {
                ++left;
                shm_unlink(("/" + own).c_str());
            }
        }
        EXPECT_EQ(abandoned, kRounds);
        EXPECT_EQ(left, 0) << "of " << kRounds << " rounds left the object behind";
    }
}

TEST_F(NamedMutex, InitialOwnerOwnsOnlyAMutexItCreated) {
    mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(ReleaseMutex(mutex));
    HANDLE second = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(ReleaseMutex(second));
    CloseHandle(second);
}

TEST_F(NamedMutex, BadHandlesAndForeignObjectsFail) {
    int notAHandle = 0;
    for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(&notAHandle)}) {
        EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(ReleaseMutex(h));
    }
    // A file mapping under the name is no mutex.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(WaitForSingleObject(mapping, 10), WAIT_FAILED);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(mapping);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "a/b"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

    // A mutex under the name is no file mapping either, whatever size is asked.
    ASSERT_NE(create(), nullptr);
    for (DWORD size : {48u, 4096u}) {
        SCOPED_TRACE(size);
        SetLastError(0);
        EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

namespace {

// What a process finds when it opens a mutex by its name and tries it without waiting.
struct MutexFinding {
    DWORD created = 0;
    DWORD wait = 0;
};

}  // namespace

// A forked child gets copies of its parent's handles, as a child process that inherits handles
// does on Windows: each process's copies hold the mutex's object on their own, and a thread owns
// the mutex only in the process where it waited for it.
TEST_F(NamedMutex, HandlesAForkedChildInheritsHoldTheObjectOnTheirOwn) {
    struct Case {
        const char* what;
        bool ownedBeforeFork;  // the parent's thread owns it already when it forks
        bool childCloses;      // else the child owns it through its copy and the parent closes
    };
    const Case cases[] = {
        {"the child closes its copy while the parent owns it", false, true},
        {"the child of an owner closes its copy", true, true},
        {"the parent closes while the child owns it through its copy", false, false},
    };
    auto* found = sharedWithChildren<MutexFinding>();
    ASSERT_NE(found, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string own = name + "_" + std::to_string(&c - cases);
        *found = MutexFinding{};
        HANDLE parent = CreateMutexA(nullptr, FALSE, own.c_str());
        ASSERT_NE(parent, nullptr);
        if (c.ownedBeforeFork) {
            ASSERT_EQ(WaitForSingleObject(parent, 0), WAIT_OBJECT_0);
        }
        ForkedPeer child([&](ForkedPeer& self) {
            self.hear();
            if (c.childCloses) {
                // Not the owner here, whatever the parent's thread held when it forked.
                int code = ReleaseMutex(parent) ? 1 : 0;
                CloseHandle(parent);
                self.tell();
                self.hear();
                return code;
            }
            if (WaitForSingleObject(parent, 0) != WAIT_OBJECT_0) return 2;
            self.tell();
            self.hear();
            int code = ReleaseMutex(parent) ? 0 : 3;
            CloseHandle(parent);
            return code;
        });
        if (c.childCloses && !c.ownedBeforeFork) {
            ASSERT_EQ(WaitForSingleObject(parent, 0), WAIT_OBJECT_0);
        }
        child.tell();
        ASSERT_TRUE(child.hear());
        if (!c.childCloses) {
            EXPECT_TRUE(CloseHandle(parent));
            parent = nullptr;
        }
        ForkedPeer look([&](ForkedPeer&) {
            HANDLE m = CreateMutexA(nullptr, FALSE, own.c_str());
            found->created = GetLastError();
            found->wait = WaitForSingleObject(m, 0);
            if (found->wait == WAIT_OBJECT_0 || found->wait == WAIT_ABANDONED) ReleaseMutex(m);
            CloseHandle(m);
            return 0;
        });
        EXPECT_EQ(look.join(), 0);
        EXPECT_EQ(found->created, static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // 0: a new mutex
        EXPECT_EQ(found->wait, WAIT_TIMEOUT);                                 // 0: two owners
        if (parent != nullptr) {
            EXPECT_TRUE(ReleaseMutex(parent));
            EXPECT_TRUE(CloseHandle(parent));
            // The child closed its copy: the object went with the parent's last handle.
            EXPECT_FALSE(inDevShm(own));
        }
        child.tell();
        EXPECT_EQ(child.join(), 0);
        EXPECT_FALSE(inDevShm(own));
    }
    releaseShared(found);
}

namespace {

// The steps of a holder process and its waiter, in memory they share.
struct HolderBoard {
    std::atomic<int> owned;  // 1: the worker owns the mutex, -1: its wait failed
    std::atomic<int> go;     // the worker may end
};

bool awaitFlag(const std::atomic<int>& flag, std::chrono::seconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (flag.load() == 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// A holder process of several threads, one of which takes the mutex; the others only live, as a
// hub's other threads would. It ends by SIGKILL from the waiter, or by the worker's _exit after
// the leader thread has ended on its own.
pid_t startThreadedHolder(const std::string& name, HolderBoard* board, bool killed) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int i = 0; i < 3; ++i) std::thread([] { pause(); }).detach();
    std::thread worker([&] {
        HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
        board->owned = m != nullptr && WaitForSingleObject(m, INFINITE) == WAIT_OBJECT_0 ? 1 : -1;
        awaitFlag(board->go, std::chrono::seconds(20));
        if (!killed) _exit(0);  // holding it
        pause();
    });
    if (!killed) syscall(SYS_exit, 0);  // only the leader thread ends: the worker lives on
    worker.join();
    _exit(0);
}

}  // namespace

// A holder whose leader thread has ended (a zombie, as right after SIGKILL too) while its other
// threads still run or exit keeps its files, and so its flock, open: a waiter that is handed the
// abandoned mutex and closes at once must wait for them all the same.
TEST_F(NamedMutex, WaiterClosingRightAfterAThreadedOwnerDiedLeavesNothingBehind) {
    auto* board = sharedWithChildren<HolderBoard>();
    ASSERT_NE(board, nullptr);
    const int kRounds = 150;
    // A close that waited out its whole bound (the holder took that long to end on a loaded
    // machine) may leave the object: that is the bound, not a missed wait.
    const auto kBound = std::chrono::milliseconds(900);
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "holder killed" : "worker called _exit after the leader ended");
        int abandoned = 0, left = 0, slow = 0;
        for (int round = 0; round < kRounds; ++round) {
            const std::string own = name + (killed ? "_k" : "_x") + std::to_string(round);
            new (board) HolderBoard{};
            pid_t holder = startThreadedHolder(own, board, killed);
            ASSERT_GT(holder, 0);
            ASSERT_TRUE(awaitFlag(board->owned, std::chrono::seconds(20)));
            ASSERT_EQ(board->owned.load(), 1);
            HANDLE mine = CreateMutexA(nullptr, FALSE, own.c_str());
            ASSERT_NE(mine, nullptr);
            board->go = 1;
            if (killed) kill(holder, SIGKILL);
            DWORD wait = WaitForSingleObject(mine, 20000);
            if (wait == WAIT_ABANDONED) {
                ++abandoned;
                ReleaseMutex(mine);
            }
            auto begin = std::chrono::steady_clock::now();
            CloseHandle(mine);  // at once, while the holder's threads may still be on their way out
            bool waitedOut = std::chrono::steady_clock::now() - begin >= kBound;
            waitpid(holder, nullptr, 0);
            if (inDevShm(own)) {
                ++(waitedOut ? slow : left);
                shm_unlink(("/" + own).c_str());
            }
        }
        EXPECT_EQ(abandoned, kRounds);
        EXPECT_EQ(left, 0) << "of " << kRounds << " rounds left the object behind";
        RecordProperty(killed ? "slowKilled" : "slowExited", slow);
    }
    releaseShared(board);
}
