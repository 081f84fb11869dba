// Replaces a file's content in one step, keeping what the user set on the file: its links, its
// mode and owner, and its refusal to be written.
#pragma once

#include <string>

class SafeFileWriter {
public:
    static constexpr int sameAsANewFile = -1;  // newFileMode: 0666 less the umask

    // Writes the content to the file the path leads to (through symbolic links), as a temporary
    // beside it that is then renamed over it, so that a failed or killed write leaves the old
    // file whole. An existing file keeps its mode and, where the system allows, its owner; one
    // that may not be opened for writing, or that is not a regular file, is refused. When the
    // folder takes no new file but the file may be written, it is rewritten in place (and put
    // back as it was when that write fails). Temporaries that earlier, killed writes of the
    // same file left behind are removed. A file made from nothing gets newFileMode (its
    // permission bits as they stand). True only when the content is in the file.
    static bool write(const std::string& path, const std::string& content, int newFileMode = sameAsANewFile);

    // False when write would refuse the file the path leads to: one that is there but is no
    // regular file or may not be opened for writing.
    static bool mayReplace(const std::string& path);

    // The path with the suffix added to its file name, which is cut first where the result
    // would pass the longest name a folder takes.
    static std::string siblingPath(const std::string& path, const std::string& suffix);
};
