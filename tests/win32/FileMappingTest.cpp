// File mappings on POSIX: zero-filled creation, the creator's size, and a lifetime that ends
// with the last holder in any process, also one that died or raced others to open and close.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "ForkedPeer.h"
#include "PrivateFolders.h"
#include "SharedMemory.h"
#include "win32.h"

namespace {

struct Mapped {
    HANDLE mapping = nullptr;
    unsigned char* view = nullptr;
    DWORD error = 0;
    Mapped(const std::string& name, DWORD size) {
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
        error = GetLastError();
        if (mapping != nullptr) view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    ~Mapped() { close(); }
    void close() {
        if (view != nullptr) UnmapViewOfFile(view);
        if (mapping != nullptr) CloseHandle(mapping);
        view = nullptr;
        mapping = nullptr;
    }
    SIZE_T region() const {
        MEMORY_BASIC_INFORMATION info;
        return VirtualQuery(view, &info, sizeof(info)) ? info.RegionSize : 0;
    }
    bool allZero(size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            if (view[i] != 0) return false;
        }
        return true;
    }
};

class FileMapping : public ::testing::Test {
protected:
    PrivateFolders folders;
    std::string name = PrivateFolders::uniqueName("map");
};

bool inDevShm(const std::string& objectName, struct stat* st = nullptr) {
    struct stat local;
    return stat(("/dev/shm/" + objectName).c_str(), st != nullptr ? st : &local) == 0;
}

// Names in /dev/shm that start with prefix.
std::vector<std::string> devShmNames(const std::string& prefix) {
    std::vector<std::string> found;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found.push_back(e->d_name);
        }
        closedir(d);
    }
    return found;
}

}  // namespace

TEST_F(FileMapping, NewSectionIsZeroFilledAndAnExistingOneKeepsItsCreatorsSize) {
    Mapped first(name, 10000);
    ASSERT_NE(first.view, nullptr);
    EXPECT_EQ(first.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(first.allZero(10000));
    EXPECT_EQ(first.region(), 12288u);  // whole pages, as Windows reports a view
    first.view[9999] = 0xAB;

    Mapped second(name, 200000);
    ASSERT_NE(second.view, nullptr);
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(second.region(), 12288u);
    EXPECT_EQ(second.view[9999], 0xAB);
}

TEST_F(FileMapping, SectionLivesOnlyWhileSomeProcessHoldsIt) {
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "holder killed" : "holder closed");
        ForkedPeer peer([&](ForkedPeer& self) {
            Mapped m(name, 4096);
            if (m.view == nullptr) return 1;
            m.view[100] = 0x5C;
            self.tell();
            self.hear();
            if (crash) raise(SIGKILL);
            m.close();
            return 0;
        });
        ASSERT_TRUE(peer.hear());
        {
            Mapped held(name, 4096);  // while the child holds it: its bytes
            ASSERT_NE(held.view, nullptr);
            EXPECT_EQ(held.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
            EXPECT_EQ(held.view[100], 0x5C);
        }
        peer.tell();
        peer.join();
        EXPECT_EQ(inDevShm(name), crash);  // a closed holder took the name with it
        Mapped after(name, 4096);  // nobody holds it: a new, zero-filled section
        ASSERT_NE(after.view, nullptr);
        EXPECT_EQ(after.error, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_TRUE(after.allZero(4096));
        after.close();
        EXPECT_FALSE(inDevShm(name));
    }
}

TEST_F(FileMapping, ObjectsAreTheUsersOwnAloneAndGoWithTheLastHandle) {
    mode_t saved = umask(0);  // the layer must not lean on the caller's umask
    std::string mutexName = name + "_mutex";
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    HANDLE mutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
    umask(saved);
    ASSERT_NE(mapping, nullptr);
    ASSERT_NE(mutex, nullptr);
    for (const std::string& object : {name, mutexName}) {
        SCOPED_TRACE(object);
        struct stat st;
        ASSERT_TRUE(inDevShm(object, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        struct stat lock;
        ASSERT_EQ(stat((folders.runtime + "/trigger-bridge/shm/" + object + ".lock").c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 07777, 0600u);
    }
    struct stat folder;
    ASSERT_EQ(stat((folders.runtime + "/trigger-bridge/shm").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_FALSE(inDevShm(name));
    EXPECT_FALSE(inDevShm(mutexName));
}

TEST_F(FileMapping, AnotherUsersObjectOrFolderIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    const uid_t other = 65534;
    int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(fchown(fd, other, other), 0);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    shm_unlink(("/" + name).c_str());
    close(fd);

    // Folders of another user, even closed to everybody else: the runtime folder, then its shm.
    std::string root = folders.runtime + "/trigger-bridge";
    for (const std::string& folder : {root, root + "/shm"}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST, true);
        ASSERT_EQ(chown(folder.c_str(), other, other), 0);
        EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        ASSERT_EQ(chown(folder.c_str(), geteuid(), getegid()), 0);
    }
    EXPECT_FALSE(inDevShm(name));
}

namespace {

// What the racing processes share: a stop flag, counts, and one word only the owner of the
// named mutex writes.
struct RaceBoard {
    std::atomic<uint32_t> stop;
    std::atomic<uint32_t> cycles;
    std::atomic<uint32_t> openFailed;
    std::atomic<uint32_t> freshNotZero;
    std::atomic<uint32_t> unlinkedWhileHeld;
    std::atomic<uint32_t> replacedWhileHeld;
    std::atomic<uint32_t> waitFailed;
    std::atomic<uint32_t> slowWaits;
    std::atomic<uint32_t> lostMutex;
    std::atomic<uint32_t> notExclusive;
    std::atomic<uint32_t> inside;
};

// A wait that runs out is slow, not yet wrong: a loaded machine may keep an owner off the CPU for
// a second or more. A mutex that nobody gets for this long is lost.
constexpr DWORD kRaceWaitMs = 2000;
constexpr auto kLostAfter = std::chrono::seconds(20);

// Waits as a racer does: a wait that runs out is counted slow and waited on until the mutex is
// granted or counts as lost. WAIT_FAILED is given back at once.
DWORD raceWait(HANDLE mutex, RaceBoard* board) {
    auto begin = std::chrono::steady_clock::now();
    DWORD wait = WaitForSingleObject(mutex, kRaceWaitMs);
    if (wait != WAIT_TIMEOUT) return wait;
    ++board->slowWaits;
    while (wait == WAIT_TIMEOUT && std::chrono::steady_clock::now() - begin < kLostAfter) {
        wait = WaitForSingleObject(mutex, kRaceWaitMs);
    }
    if (wait == WAIT_TIMEOUT) ++board->lostMutex;
    return wait;
}

// One racer: opens the section, checks it and closes it, and every fourth time the same with its
// mutex, over and over.
int race(RaceBoard* board, const std::string& name, uint32_t id) {
    const std::string mutexName = name + "_mutex";
    for (uint32_t cycle = 1; !board->stop.load(); ++cycle) {
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
        DWORD created = GetLastError();
        auto* words = mapping ? static_cast<uint32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
        if (words == nullptr) {
            ++board->openFailed;
            if (mapping) CloseHandle(mapping);
            continue;
        }
        // Only this racer writes its word, so a new section must show it zero.
        if (created == ERROR_SUCCESS && words[id] != 0) ++board->freshNotZero;
        const uint32_t token = static_cast<uint32_t>(getpid()) << 12 ^ cycle ^ 0x80000000u;
        words[id] = token;
        // The object held must be the one the name gives to everybody else.
        int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
        uint32_t seen = 0;
        if (fd < 0) {
            ++board->unlinkedWhileHeld;
        } else {
            if (pread(fd, &seen, sizeof(seen), id * sizeof(uint32_t)) != sizeof(seen) || seen != token) {
                ++board->replacedWhileHeld;
            }
            close(fd);
        }
        words[id] = 0;
        UnmapViewOfFile(words);
        CloseHandle(mapping);

        ++board->cycles;
        if (cycle % 4 != 0) continue;  // a mutex costs five sections' time: fewer of them
        // Owners of the mutex follow each other: none sees another's word while it owns it.
        HANDLE mutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
        DWORD wait = mutex ? raceWait(mutex, board) : WAIT_FAILED;
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
            board->inside.store(token);  // a dead owner's word is simply overwritten
            sched_yield();
            if (board->inside.load() != token) ++board->notExclusive;
            ReleaseMutex(mutex);
        } else if (wait != WAIT_TIMEOUT) {
            ++board->waitFailed;
        }
        if (mutex) CloseHandle(mutex);
    }
    return 0;
}

}  // namespace

TEST_F(FileMapping, ProcessesRacingToOpenAndCloseWithRandomKillsAlwaysShareOneObject) {
    auto* board = static_cast<RaceBoard*>(
        mmap(nullptr, sizeof(RaceBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(board, MAP_FAILED);
    new (board) RaceBoard{};
    const int kRacers = 4;
    auto start = [&](uint32_t id) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            _exit(race(board, name, id));
        }
        return pid;
    };
    std::vector<pid_t> racers;
    for (uint32_t id = 0; id < kRacers; ++id) racers.push_back(start(id));
    std::mt19937 random(20240611);
    int kills = 0;
    // Enough cycles to meet the race often, yet a few seconds at most on a slow or busy machine.
    auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - begin; };
    while (elapsed() < std::chrono::seconds(4) &&
           (elapsed() < std::chrono::seconds(1) || board->cycles.load() < 3000)) {
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 8000));
        size_t victim = random() % racers.size();
        kill(racers[victim], SIGKILL);  // anywhere: inside an open, a close, a wait or holding
        waitpid(racers[victim], nullptr, 0);
        racers[victim] = start(static_cast<uint32_t>(victim));
        ++kills;
    }
    // The mutex as the racers leave it, held open here so that it outlives them: whoever owned
    // it last released it or died, so it must be granted (a lost one never is).
    HANDLE lastMutex = CreateMutexA(nullptr, FALSE, (name + "_mutex").c_str());
    board->stop.store(1);
    for (pid_t pid : racers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_NE(lastMutex, nullptr);
    DWORD lastWait = raceWait(lastMutex, board);
    EXPECT_TRUE(lastWait == WAIT_OBJECT_0 || lastWait == WAIT_ABANDONED) << lastWait;
    if (lastWait == WAIT_OBJECT_0 || lastWait == WAIT_ABANDONED) ReleaseMutex(lastMutex);
    CloseHandle(lastMutex);
    // Whatever the last killed holder left behind goes with the next last close.
    for (const std::string& object : {name, name + "_mutex"}) {
        HANDLE h = object == name ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, object.c_str())
                                  : CreateMutexA(nullptr, FALSE, object.c_str());
        EXPECT_NE(h, nullptr);
        CloseHandle(h);
    }
    EXPECT_EQ(devShmNames(name), std::vector<std::string>{});
    EXPECT_GT(kills, 20);
    EXPECT_GT(board->cycles.load(), 500u);
    EXPECT_EQ(board->openFailed.load(), 0u);
    EXPECT_EQ(board->freshNotZero.load(), 0u);
    EXPECT_EQ(board->unlinkedWhileHeld.load(), 0u);
    EXPECT_EQ(board->replacedWhileHeld.load(), 0u);
    EXPECT_EQ(board->waitFailed.load(), 0u);
    EXPECT_EQ(board->lostMutex.load(), 0u);
    RecordProperty("slowWaits", static_cast<int>(board->slowWaits.load()));
    EXPECT_EQ(board->notExclusive.load(), 0u);
    munmap(board, sizeof(RaceBoard));
}

TEST_F(FileMapping, ViewKeepsSectionAliveAfterItsHandleIsClosed) {
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    auto* view = static_cast<unsigned char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[0] = 7;
    EXPECT_TRUE(CloseHandle(h));
    {
        Mapped again(name, 4096);
        EXPECT_EQ(again.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(again.view[0], 7);
    }
    EXPECT_TRUE(UnmapViewOfFile(view));
    Mapped fresh(name, 4096);
    EXPECT_EQ(fresh.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fresh.view[0], 0);
}

TEST_F(FileMapping, BadInputGetsWindowsAnswers) {
    struct Case {
        const char* what;
        HANDLE file;
        DWORD protect;
        DWORD size;
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {"slash in name", INVALID_HANDLE_VALUE, PAGE_READWRITE, 4096, "a/b", ERROR_INVALID_NAME},
        {"dot name", INVALID_HANDLE_VALUE, PAGE_READWRITE, 4096, "..", ERROR_INVALID_NAME},
        {"name too long", INVALID_HANDLE_VALUE, PAGE_READWRITE, 4096, std::string(300, 'n'), ERROR_FILENAME_EXCED_RANGE},
        {"size 0", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, name, ERROR_INVALID_PARAMETER},
        {"not the paging file", nullptr, PAGE_READWRITE, 4096, name, ERROR_INVALID_HANDLE},
        {"bad protection", INVALID_HANDLE_VALUE, 0x40, 4096, name, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(CreateFileMappingA(c.file, nullptr, c.protect, 0, c.size, c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }

    int notAHandle = 0;
    EXPECT_EQ(MapViewOfFile(&notAHandle, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(UnmapViewOfFile(&notAHandle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(&notAHandle)}) {
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }

    Mapped m(name, 4096);
    EXPECT_EQ(MapViewOfFile(m.mapping, FILE_MAP_ALL_ACCESS, 0, 4096, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    EXPECT_EQ(MapViewOfFile(m.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8192), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FileMapping, RuntimeFolderThatIsMissingOrNotPrivateRefusesNamedObjects) {
    setenv("XDG_RUNTIME_DIR", (folders.root + "/missing").c_str(), 1);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    std::string open = folders.root + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((open + "/trigger-bridge").c_str(), 0755), 0);
    chmod((open + "/trigger-bridge").c_str(), 0755);
    setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

namespace {

// What a process finds when it opens a section by its name.
struct Finding {
    DWORD created = 0;
    int byte = -1;  // byte 100 of its view
};

void openAndLook(const std::string& name, Finding* found) {
    Mapped m(name, 4096);
    found->created = m.error;
    found->byte = m.view != nullptr ? m.view[100] : -1;
}

}  // namespace

// A forked child gets copies of its parent's handles and views, as a child process that inherits
// handles does on Windows: each process's copies hold the section on their own, so a close in one
// of them never ends the other's hold.
TEST_F(FileMapping, HandlesAForkedChildInheritsHoldTheSectionOnTheirOwn) {
    struct Case {
        const char* what;
        bool childCloses;  // else the parent closes while the child keeps its copies
        bool hubReopens;   // the one who looks is a holder that closes and opens again
    };
    const Case cases[] = {
        {"the child closes its copies", true, false},
        {"the parent closes, the child keeps its copies", false, false},
        {"the child closes, then another holder closes and opens again", true, true},
    };
    Finding* found = sharedWithChildren<Finding>();
    ASSERT_NE(found, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string own = name + "_" + std::to_string(&c - cases);
        *found = Finding{};
        ForkedPeer hub([&](ForkedPeer& self) {
            if (!c.hubReopens) return 0;
            Mapped first(own, 4096);
            self.tell();
            self.hear();
            first.close();
            openAndLook(own, found);
            return 0;
        });
        if (c.hubReopens) {
            ASSERT_TRUE(hub.hear());
        }
        Mapped parent(own, 4096);
        ASSERT_NE(parent.view, nullptr);
        parent.view[100] = 0x5C;
        ForkedPeer child([&](ForkedPeer& self) {
            if (c.childCloses) {
                parent.close();
                return 0;
            }
            self.tell();
            self.hear();
            parent.close();  // the last holder now
            return 0;
        });
        if (c.childCloses) {
            EXPECT_EQ(child.join(), 0);
        } else {
            ASSERT_TRUE(child.hear());
            parent.close();
        }
        if (c.hubReopens) {
            hub.tell();
            EXPECT_EQ(hub.join(), 0);
        } else {
            ForkedPeer look([&](ForkedPeer&) {
                openAndLook(own, found);
                return 0;
            });
            EXPECT_EQ(look.join(), 0);
        }
        EXPECT_EQ(found->created, static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // 0: a new, empty section
        EXPECT_EQ(found->byte, 0x5C);
        if (!c.childCloses) {
            child.tell();
            EXPECT_EQ(child.join(), 0);
        }
        parent.close();
        EXPECT_FALSE(inDevShm(own));  // the last holder, wherever it was, took it with it
    }
    releaseShared(found);
}
