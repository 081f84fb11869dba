// Replaces a file's content in one step, keeping what the user set on the file: its links, its
// mode, owner and access ACL, its other hard links, and its refusal to be written.
#pragma once

#include <string>

#include "FileResult.h"
#include "SafeFileReader.h"

class SafeFileWriter {
public:
    // Writes the content to the file the path leads to (links followed as FilePlace allows).
    // The ordinary way is a temporary beside the file, unnamed until its content is on disk,
    // then renamed over it: a failed or killed write leaves the old file whole and nothing
    // behind. An existing file keeps its mode, access ACL and, where the system allows, its
    // owner; one that is not a regular file or may not be opened for writing is refused; a file
    // made from nothing gets the mode of any new file. A file with other hard links, and one
    // whose folder takes no new name for it (a read-only folder, or a shared one where the file
    // is another user's), is rewritten in place instead, under a lock against other in-place
    // rewrites: the file first grows with blanks after the old document, or the new document
    // is padded with blanks before the file is cut to it, so that between any two steps it
    // holds one whole document; a rewrite that fails puts the old content back.
    static FileResult write(const std::string& path, const std::string& content);

    // Puts a copy of a file under the path: the content with the attributes of the file it came
    // from. Whatever the name holds is replaced, never written through (a link there is replaced,
    // not followed), always by a temporary and a rename.
    static FileResult writeCopy(const std::string& path, const std::string& content, const FileAttributes& attributes);

    // False when write would refuse the file the path leads to: one that is there but is no
    // regular file or may not be opened for writing, or one that cannot be reached.
    static bool mayReplace(const std::string& path);

    // The path with the suffix added to its file name, which is cut first where the result
    // would pass the longest name a folder takes.
    static std::string siblingPath(const std::string& path, const std::string& suffix);

    // On: temporaries have no name until they are whole (O_TMPFILE), where the file system
    // allows it. Off: they are named files from the start, as on file systems without unnamed
    // ones; for the tests of that form.
    static bool unnamedTemporaries;
};
