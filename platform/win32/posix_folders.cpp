// Where the layer keeps its files: the private runtime folder and the registry file.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "posix_objects.h"

namespace win32_posix {
namespace {

std::string absoluteEnv(const char* variable) {
    const char* value = std::getenv(variable);
    // Relative values are ignored, as the XDG folders rule says.
    if (value == nullptr || value[0] != '/') return std::string();
    return value;
}

std::string homeFolder() {
    std::string home = absoluteEnv("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid())) {
        if (pw->pw_dir != nullptr && pw->pw_dir[0] == '/') return pw->pw_dir;
    }
    return std::string();
}

}  // namespace

bool makeFolder(const std::string& path, bool strict) {
    struct stat st;
    // The doorbell opens its folder every frame: a folder that is there needs no mkdir chain.
    if (lstat(path.c_str(), &st) != 0) {
        for (size_t pos = 1; pos <= path.size(); ++pos) {
            if (pos != path.size() && path[pos] != '/') continue;
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return fail(errorFromErrno(errno), false);
        }
        if (lstat(path.c_str(), &st) != 0) return fail(errorFromErrno(errno), false);
    }
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_PATH_NOT_FOUND, false);
    // A shared folder such as /tmp lets anybody make our folder first: use it only when it is ours.
    if (strict && (st.st_uid != geteuid() || (st.st_mode & 077) != 0)) return fail(ERROR_ACCESS_DENIED, false);
    return true;
}

bool runtimeFolder(const std::string& sub, std::string& path) {
    std::string root;
    std::string xdg = absoluteEnv("XDG_RUNTIME_DIR");
    if (!xdg.empty()) {
        struct stat st;
        // The runtime folder belongs to the session; a missing one is not ours to create.
        if (stat(xdg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ERROR_PATH_NOT_FOUND, false);
        root = xdg + "/trigger-bridge";
    } else {
        root = "/tmp/trigger-bridge-" + std::to_string(geteuid());
    }
    if (!makeFolder(root, true)) return false;
    path = root + "/" + sub;
    return makeFolder(path, true);
}

std::string registryFilePath() {
    std::string config = absoluteEnv("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = homeFolder();
        if (home.empty()) return std::string();
        config = home + "/.config";
    }
    return config + "/trigger-bridge/registry.reg";
}

}  // namespace win32_posix
