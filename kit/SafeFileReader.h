// Reads a file the way the settings save may trust: the path walked as FilePlace walks it, the
// file opened without waiting and without following a link at its name, checked through its
// descriptor to be a regular file, and read while no in-place rewrite of it is under way.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "FileResult.h"

// What a copy of a file keeps of it besides its content.
struct FileAttributes {
    mode_t mode = 0600;  // permission, set-id and sticky bits
    uid_t owner = 0;
    gid_t group = 0;
    bool hasAcl = false;
    std::string acl;  // the access ACL, as the system stores it in "system.posix_acl_access"
};

class SafeFileReader {
public:
    // How long a read waits for an in-place rewrite of the file to end before it reads anyway,
    // and a rewrite for others to end before it gives up. Rewrites take milliseconds.
    static constexpr std::chrono::milliseconds lockWait{2000};

    // The whole content of the regular file the path leads to, and its attributes when asked.
    // A missing file fails with the error number ENOENT.
    static FileResult read(const std::string& path, std::string& content, FileAttributes* attributes = nullptr);

    static FileAttributes attributesOf(int fd, const struct stat& st);
    static bool readAll(int fd, std::string& content);
    // flock with the operation (LOCK_SH or LOCK_EX), waiting at most lockWait.
    static bool lock(int fd, int operation);
};
