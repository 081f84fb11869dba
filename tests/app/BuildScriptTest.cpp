// scripts/build.sh with a stand-in cmake first in PATH that notes its arguments: the parallel
// jobs of the build come from JOBS, else from nproc, and a JOBS that is no count is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BuildScript : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "build_script_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder.path = pattern;
        std::ofstream(folder.path + "/cmake") << "#!/bin/sh\necho \"$*\" >> \"" << folder.path << "/calls\"\n";
        ASSERT_EQ(chmod((folder.path + "/cmake").c_str(), 0755), 0);
    }
    // Runs the script on a build folder of the test's; the stand-in cmake's calls, one a line.
    CommandResult build(const std::vector<std::pair<std::string, std::string>>& variables, std::string& calls) {
        std::string env = "PATH=" + folder.path + ":" + std::getenv("PATH");
        std::vector<std::string> argv{"env", "-u", "JOBS", env};
        for (const auto& [name, value] : variables) argv.push_back(name + "=" + value);
        argv.insert(argv.end(), {"bash", script, folder.path + "/build", "--target", "trigger_bridge"});
        CommandResult r = runCommand(argv);
        calls = readAll(folder.path + "/calls");
        std::remove((folder.path + "/calls").c_str());
        return r;
    }

    struct Folder {
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    } folder;
    const std::string script = std::string(TB_TEST_DATA_DIR) + "/../../scripts/build.sh";
};

}  // namespace

TEST_F(BuildScript, JobsComeFromJobsElseFromNproc) {
    CommandResult nproc = runCommand({"nproc"});
    ASSERT_EQ(nproc.exitCode, 0);
    const std::string cores = nproc.out.substr(0, nproc.out.find('\n'));
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> variables;
        std::string jobs;
    };
    const Case cases[] = {
        {"JOBS unset", {}, cores},
        {"JOBS empty", {{"JOBS", ""}}, cores},
        {"JOBS 1", {{"JOBS", "1"}}, "1"},
        {"JOBS 3", {{"JOBS", "3"}}, "3"},
        {"JOBS 64", {{"JOBS", "64"}}, "64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string calls;
        CommandResult r = build(c.variables, calls);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(calls.find("--build " + folder.path + "/build -j" + c.jobs + " --target trigger_bridge\n"),
                  std::string::npos)
            << calls;
    }
}

TEST_F(BuildScript, JobsThatIsNoCountIsRefusedBeforeAnyBuild) {
    for (const char* jobs : {"0", "-2", "x", "2x", "1.5", " 2", "3 -k"}) {
        SCOPED_TRACE(jobs);
        std::string calls;
        CommandResult r = build({{"JOBS", jobs}}, calls);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("build.sh: JOBS must be a whole number of jobs above 0"), std::string::npos) << r.err;
        EXPECT_EQ(calls, "");
    }
}
