// Where a path leads: its folder, held open, and the file's name in it. The path is walked one
// part at a time and its symbolic links are followed by the walk, never by the system, so the
// rule for links in shared folders holds whatever the machine's own setting
// (fs.protected_symlinks): in a folder that another user may write (a sticky one such as /tmp,
// a group's, or another user's), only a link of the user's own or of the folder's owner is
// followed. Later steps work on the open folder, so a folder swapped for a link meanwhile leads
// nowhere else.
#pragma once

#include <sys/stat.h>

#include <string>

#include "FileDescriptor.h"
#include "FileResult.h"

class FilePlace {
public:
    enum class LastLink {
        Follow,  // a link at the end of the path leads to the place
        Keep,    // a link at the end of the path is itself the place (to be replaced, never followed)
    };

    static FilePlace find(const std::string& path, LastLink last = LastLink::Follow);

    // Opens the regular file at the place (flags: the access mode and any more), never waiting
    // (a FIFO) and never opening anything the walk or an fstat shows to be no regular file, since
    // opening a device can act on it: the name is first opened as a path only and checked, and
    // the file then opened through that very descriptor. A missing file fails with ENOENT.
    FileResult openRegular(int flags, FileDescriptor& file, struct stat& st) const;

    FileResult result;         // found, or why not
    FileDescriptor folder;     // the folder, opened as a path only
    std::string name;          // the file's name in it; the file need not exist
    bool exists = false;       // something stood at the name when the walk passed it
    struct stat seen {};       // what it was (not followed), when it existed
    bool throughLink = false;  // a link on the way was followed to reach the place
};
