// Gives a test its own runtime and config folders (XDG_RUNTIME_DIR, XDG_CONFIG_HOME) and unique
// object names, so test processes running side by side never meet; removes it all at the end.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class PrivateFolders {
public:
    PrivateFolders() {
        char pattern[] = "/tmp/tbXXXXXX";  // short: socket paths must fit 108 bytes
        const char* made = mkdtemp(pattern);
        root = made != nullptr ? made : "";
        runtime = root + "/run";
        config = root + "/config";
        ::mkdir(runtime.c_str(), 0700);
        ::mkdir(config.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~PrivateFolders() {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("XDG_CONFIG_HOME");
        if (!root.empty()) nftw(root.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

    // A name no other test process uses: "tb<pid>_<n>_<tag>".
    static std::string uniqueName(const std::string& tag) {
        static int counter = 0;
        return "tb" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + tag;
    }

    std::string root;
    std::string runtime;
    std::string config;

private:
    static int removeOne(const char* path, const struct stat*, int, struct FTW*) {
        std::remove(path);
        return 0;
    }
};
