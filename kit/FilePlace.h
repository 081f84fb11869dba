// Where a path leads: its folder, held open, and the file's name in it. The path is walked one
// part at a time and its symbolic links are followed by the walk, never by the system, so the
// rule for links in shared folders holds whatever the machine's own setting
// (fs.protected_symlinks): in a sticky folder that everyone may write, such as /tmp, only a link
// of the user's own or of the folder's owner is followed. Later steps work on the open folder,
// so a folder swapped for a link meanwhile leads nowhere else.
#pragma once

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

    // Opens the file at the place (flags: the access mode and any more) without waiting (a
    // FIFO) and without following a link that stands there now; -1 and errno as open's.
    int open(int flags) const;

    FileResult result;      // found, or why not
    FileDescriptor folder;  // the folder, opened as a path only
    std::string name;       // the file's name in it; the file need not exist
};
