// Gives a test program an X server of its own for all its tests; it dies with the test process.
// Many servers start at once in a parallel run, so:
// - Xvfb picks a free display itself (-displayfd): it takes the first number whose abstract
//   socket "@/tmp/.X11-unix/X<n>" it can bind, which the kernel grants to one server only.
//   It listens on that socket alone (-nolisten unix): a server trying a number unlinks and
//   re-creates the file socket "/tmp/.X11-unix/X<n>" even when another server owns that number
//   (and so does a server's reset when its file went), so the file is not to be trusted here.
//   X clients try the abstract socket first.
// - It never resets (-noreset): by default a server resets when its last client leaves and drops
//   the clients it accepted meanwhile (the bridge starting while xdotool looks for its window).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        fcntl(fds[1], F_SETFD, 0);  // the one descriptor Xvfb inherits
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-nolisten", "unix",
                              "-screen", "0", "1024x768x24", nullptr};
        pid_t parent = getpid();
        server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            execvp(argv[0], const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number and a line break once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start (is the xvfb package installed?)";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        unsetenv("XAUTHORITY");
    }

    void TearDown() override {
        if (server <= 0) return;
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        server = -1;
    }

private:
    pid_t server = -1;
};

[[maybe_unused]] ::testing::Environment* const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace
