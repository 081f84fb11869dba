// Reads a file the way the settings save may trust: the path walked as FilePlace walks it, the
// file opened only once it is known to be a regular file, without waiting and without following
// a link at its name, and read whole even while another program rewrites it in place.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "FileDescriptor.h"
#include "FilePlace.h"
#include "FileResult.h"

// What a copy of a file keeps of it besides its content.
struct FileAttributes {
    mode_t mode = 0600;  // permission, set-id and sticky bits
    uid_t owner = 0;
    gid_t group = 0;
    bool hasAcl = false;
    std::string acl;  // the access ACL, as the system stores it in "system.posix_acl_access"
    std::vector<std::pair<std::string, std::string>> extended;  // "user." and "trusted." attributes
    bool hasFlags = false;
    long flags = 0;  // the inode flags (chattr), where the file system keeps them
};

// A file as one read saw it.
struct FileSnapshot {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string content;
    bool settled = true;  // false: it changed under every read (another program writes it)
    FileAttributes attributes;
};

class SafeFileReader {
public:
    // How long a read or a save waits for a lock that another program holds on the file: a
    // small share of one frame, since saves and loads run in the frame loop. The reads go on
    // without it; a rewrite in place gives up.
    static std::chrono::microseconds lockWait;

    // The whole content of the regular file the path leads to. A missing file fails with the
    // error number ENOENT.
    static FileResult read(const std::string& path, std::string& content);

    // Reads the regular file at the place through the descriptor it opens (kept in file, with
    // the lock held when one was had before the deadline), into the snapshot; a missing file is
    // a snapshot that does not exist. lockOperation: LOCK_SH or LOCK_EX.
    static FileResult readAt(const FilePlace& place, int lockOperation, std::chrono::steady_clock::time_point deadline,
                             FileDescriptor& file, bool& locked, FileSnapshot& snapshot);

    static FileAttributes attributesOf(int fd, const struct stat& st);
    static bool readAll(int fd, std::string& content);
    // Reads the whole file while another program may be rewriting it, until two reads agree
    // (settled) or a few have not.
    static bool readSettled(int fd, std::string& content, bool& settled);
    // flock with the operation (LOCK_SH or LOCK_EX), waiting at most until the deadline.
    static bool lock(int fd, int operation, std::chrono::steady_clock::time_point deadline);
};
