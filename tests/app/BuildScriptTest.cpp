// scripts/build.sh and scripts/run-tests.sh with a stand-in cmake and ctest first in PATH that
// note their arguments: the parallel jobs of the build and of the tests come from JOBS, else
// from nproc, and a JOBS that is no count is refused.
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

// Reads the whole file into a string. A file that does not exist gives an empty string, so a run
// that called neither tool comes back with calls equal to "".
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BuildScript : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so once it returns non-null, pattern holds the new
        // folder's name.
        std::string pattern = (std::filesystem::temp_directory_path() / "build_script_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder.path = pattern;
        for (const char* tool : {"cmake", "ctest"}) {
            const std::string path = folder.path + "/" + tool;
            // Each script appends its tool name and arguments to calls as one line, so a test sees
            // each tool's exact arguments in call order.
            std::ofstream(path) << "#!/bin/sh\necho \"" << tool << " $*\" >> \"" << folder.path << "/calls\"\n";
            // A file without the execute bit is skipped in the PATH lookup, and the real cmake or
            // ctest further along PATH would run instead.
            ASSERT_EQ(chmod(path.c_str(), 0755), 0);
        }
        std::filesystem::create_directory(folder.path + "/build");
    }
    // Runs build.sh on a build folder of the test's; the stand-ins' calls, one a line.
    CommandResult build(const std::vector<std::pair<std::string, std::string>>& variables, std::string& calls) {
        return run(variables, {"bash", script, folder.path + "/build", "--target", "trigger_bridge"}, calls);
    }
    // Runs run-tests.sh on that folder.
    CommandResult runTests(const std::vector<std::pair<std::string, std::string>>& variables, std::string& calls) {
        return run(variables, {"bash", testScript, folder.path + "/build", "-R", "Suite"}, calls);
    }
    CommandResult run(const std::vector<std::pair<std::string, std::string>>& variables,
                      const std::vector<std::string>& command, std::string& calls) {
        // The temporary folder goes first in PATH, so cmake and ctest inside the scripts resolve
        // to the recording scripts written in SetUp.
        std::string env = "PATH=" + folder.path + ":" + std::getenv("PATH");
        // env -u JOBS drops any JOBS the test runner itself carries, so the unset cases really run
        // without it. A case's own JOBS is added after this and sets it again.
        std::vector<std::string> argv{"env", "-u", "JOBS", env};
        for (const auto& [name, value] : variables) argv.push_back(name + "=" + value);
        argv.insert(argv.end(), command.begin(), command.end());
        CommandResult r = runCommand(argv);
        // calls is read and then removed after each run, so every run starts from an empty log and
        // the cases in one test never see each other's lines.
        calls = readAll(folder.path + "/calls");
        std::remove((folder.path + "/calls").c_str());
        return r;
    }

    // Removes the temporary folder when the fixture goes, even if SetUp stopped after mkdtemp. An
    // empty path removes nothing, and errors go to the error_code so the destructor does not
    // throw.
    struct Folder {
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    } folder;
    const std::string script = std::string(TB_TEST_DATA_DIR) + "/../../scripts/build.sh";
    const std::string testScript = std::string(TB_TEST_DATA_DIR) + "/../../scripts/run-tests.sh";
};

}  // namespace

TEST_F(BuildScript, JobsComeFromJobsElseFromNproc) {
    CommandResult nproc = runCommand({"nproc"});
    ASSERT_EQ(nproc.exitCode, 0);
    // Keeps nproc's first line without its newline, so "8\n" gives "8", the -j value expected when
    // JOBS is unset or empty.
    const std::string cores = nproc.out.substr(0, nproc.out.find('\n'));
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> variables;
        std::string jobs;
    };
    // An empty JOBS falls back to nproc just like no JOBS at all.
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
        // This uses find, not equality, so other cmake calls may appear. Only the --build line
        // with its -j and the passed target is checked.
        EXPECT_NE(calls.find("cmake --build " + folder.path + "/build -j" + c.jobs + " --target trigger_bridge\n"),
                  std::string::npos)
            << calls;
    }
}

TEST_F(BuildScript, TestsRunAsManyAtOnceAsJobsSaysElseNproc) {
    CommandResult nproc = runCommand({"nproc"});
    ASSERT_EQ(nproc.exitCode, 0);
    const std::string cores = nproc.out.substr(0, nproc.out.find('\n'));
    // nullptr means JOBS is not set at all, as opposed to "", which is set but empty.
    const std::pair<const char*, std::string> cases[] = {{nullptr, cores}, {"", cores}, {"1", "1"}, {"3", "3"}};
    for (const auto& [jobs, expected] : cases) {
        SCOPED_TRACE(jobs ? jobs : "unset");
        std::string calls;
        CommandResult r = runTests(jobs ? std::vector<std::pair<std::string, std::string>>{{"JOBS", jobs}}
                                        : std::vector<std::pair<std::string, std::string>>{},
                                   calls);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Equality: run-tests.sh must call ctest exactly once, with -R Suite passed on after the
        // -j.
        EXPECT_EQ(calls, "ctest --no-tests=error --output-on-failure -j" + expected + " -R Suite\n");
    }
    // "3 -k" shows that a JOBS with a space is refused rather than split into an extra ctest
    // option.
    for (const char* jobs : {"0", "x", "3 -k"}) {
        SCOPED_TRACE(jobs);
        std::string calls;
        CommandResult r = runTests({{"JOBS", jobs}}, calls);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("run-tests.sh: JOBS must be a whole number of jobs above 0"), std::string::npos) << r.err;
        EXPECT_EQ(calls, "");
    }
}

TEST_F(BuildScript, JobsThatIsNoCountIsRefusedBeforeAnyBuild) {
    // Each value must fail before cmake runs: zero, a sign, letters, a suffix, a decimal point, a
    // leading space, and a value that would otherwise carry a second option.
    for (const char* jobs : {"0", "-2", "x", "2x", "1.5", " 2", "3 -k"}) {
        SCOPED_TRACE(jobs);
        std::string calls;
        CommandResult r = build({{"JOBS", jobs}}, calls);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("build.sh: JOBS must be a whole number of jobs above 0"), std::string::npos) << r.err;
        EXPECT_EQ(calls, "");
    }
}
