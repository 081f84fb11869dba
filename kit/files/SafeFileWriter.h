// Replaces a file's content in one step, keeping what the user set on the file: its links, its
// mode, owner and group, access ACL, extended attributes and inode flags, its other hard links,
// and its refusal to be written.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "FilePlace.h"
#include "FileResult.h"
#include "SafeFileReader.h"

class SafeFileWriter {
public:
    // Writes the content to the file the path leads to (links followed as FilePlace allows),
    // whatever it holds now. The ordinary way is a temporary beside the file, unnamed until its
    // content is on disk, then renamed over it: a failed or killed write leaves the old file
    // whole and nothing behind. An existing file keeps its attributes (FileAttributes) where the
    // system allows it; one that is not a regular file or may not be opened for writing is
    // refused, and never opened; a file made from nothing gets the mode of any new file. A file
    // with other hard links, and one whose folder takes no new name for it (a read-only folder,
    // or a shared one where the file is another user's), is rewritten in place instead, under a
    // lock against other rewrites in place: the new document is first staged after the old one
    // (from a page boundary, so that a load takes the staged one once it is whole, see
    // documentsIn), then written over the start, then the file is cut to it; a rewrite that
    // fails puts the old content back.
    static FileResult write(const std::string& path, const std::string& content);

    // As write, at a place already walked, and only while the file is still what the snapshot
    // saw (the same file with the same content, or still none): otherwise nothing is written and
    // the result tells that it changed. locked: the caller holds the file's lock (LOCK_EX); a
    // rewrite in place waits for it until the deadline otherwise.
    static FileResult replace(const FilePlace& place, const std::string& content, const FileSnapshot& expected,
                              bool locked, std::chrono::steady_clock::time_point deadline);

    // Puts a copy of a file under the path: the content with the attributes of the file it came
    // from. Whatever the name holds is replaced, never written through (a link there is replaced,
    // not followed), always by a temporary and a rename.
    static FileResult writeCopy(const std::string& path, const std::string& content, const FileAttributes& attributes);

    // Why write would refuse the regular file at the place, if it would.
    static FileResult mayWrite(const FilePlace& place);

    // The documents a file holds, as ranges of its content, newest first: where a rewrite in
    // place was cut short, the document it staged (from a page boundary after a blank, starting
    // with an XML declaration) and then the old one before it; else the whole content.
    static std::vector<std::pair<std::size_t, std::size_t>> documentsIn(const std::string& content);

    // The path with the suffix added to its file name, which is cut first where the result
    // would pass the longest name a folder takes.
    static std::string siblingPath(const std::string& path, const std::string& suffix);

    // On: temporaries have no name until they are whole (O_TMPFILE), where the file system
    // allows it. Off: they are named files from the start, as on file systems without unnamed
    // ones; for the tests of that form.
    static bool unnamedTemporaries;
};
