// Permission checks do not apply to root, so the cases about them run in a child process that
// has dropped to an ordinary user (nobody, 65534). A test not run as root keeps its own user.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace unprivileged {

inline bool isRoot() { return ::geteuid() == 0; }
inline uid_t uid() { return isRoot() ? 65534 : ::geteuid(); }
inline gid_t gid() { return isRoot() ? 65534 : ::getegid(); }

// Hands a file or folder to that user (only root has to).
inline void own(const std::filesystem::path& path) {
    if (isRoot()) {
        EXPECT_EQ(::lchown(path.c_str(), uid(), gid()), 0) << path;
    }
}

enum class Outcome { False, True, CouldNotDrop, Crashed };

constexpr int couldNotDrop = 3;

// A group the user is a member of besides its own, for cases in folders a group shares.
constexpr gid_t sharedGroup = 4242;

// In a child: becomes that user for good, or ends the child with couldNotDrop. With
// inSharedGroup, the user is a member of sharedGroup too.
inline void drop(bool inSharedGroup = false) {
    if (!isRoot()) return;
    const gid_t groups[] = {sharedGroup};
    if (::setgroups(inSharedGroup ? 1 : 0, groups) != 0 || ::setgid(gid()) != 0 || ::setuid(uid()) != 0) {
        ::_exit(couldNotDrop);
    }
    // Back to root must be impossible now, or the checks would still be bypassed.
    if (::geteuid() == 0 || ::setuid(0) == 0) ::_exit(couldNotDrop);
}

// Starts the body as that user in a child process; finish() gives its result.
inline pid_t start(const std::function<bool()>& body, bool inSharedGroup = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        drop(inSharedGroup);
        ::_exit(body() ? 1 : 0);
    }
    return child;
}

inline Outcome finish(pid_t child) {
    int status = 0;
    if (child == -1 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Outcome::Crashed;
    switch (WEXITSTATUS(status)) {
        case 0: return Outcome::False;
        case 1: return Outcome::True;
        case couldNotDrop: return Outcome::CouldNotDrop;
        default: return Outcome::Crashed;
    }
}

// Runs the body as that user in a child process and gives its result.
inline Outcome run(const std::function<bool()>& body, bool inSharedGroup = false) {
    return finish(start(body, inSharedGroup));
}

// Runs the body in a child process and gives the text it returns (at most 64 KiB); nothing when
// the child did not end normally. The child first becomes that user when dropping.
inline std::optional<std::string> tellFromChild(const std::function<std::string()>& body, bool dropping,
                                                bool inSharedGroup = false) {
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (dropping) drop(inSharedGroup);
        const std::string text = body().substr(0, 65536);
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(channel[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(2);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    if (child == -1 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

// Runs the body as that user in a child process and gives the text it returns (at most 64 KiB);
// nothing when the child could not drop or did not end normally.
inline std::optional<std::string> tell(const std::function<std::string()>& body, bool inSharedGroup = false) {
    return tellFromChild(body, true, inSharedGroup);
}

// A folder for temporary files that the user can reach (search): the usual temporary folder
// when it can, else /tmp or /var/tmp, since a private TMPDIR (mode 0700, as pam_tmpdir makes
// them) would make every case fail for the wrong reason. Empty when none can be reached.
inline std::filesystem::path reachableTemporaryFolder() {
    static const std::filesystem::path found = [] {
        std::error_code error;
        std::filesystem::path candidates[] = {std::filesystem::temp_directory_path(error), "/tmp", "/var/tmp"};
        for (const auto& candidate : candidates) {
            if (candidate.empty()) continue;
            if (run([&] { return ::access(candidate.c_str(), X_OK) == 0; }) == Outcome::True) return candidate;
        }
        return std::filesystem::path();
    }();
    return found;
}

// True when the user can reach (search) the folder, every folder above it included.
inline bool canReach(const std::filesystem::path& folder) {
    return run([&] { return ::access(folder.c_str(), X_OK) == 0; }) == Outcome::True;
}

}  // namespace unprivileged
