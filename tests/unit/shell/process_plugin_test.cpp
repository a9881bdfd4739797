/*
 * Checks the restart helpers. current_program_launch recovers this process's executable and
 * argument list. spawn_program starts a launch with extra environment entries and default signal
 * handling. take_restart_mark reads the restart environment variable and clears it. wait_for turns
 * a child's wait status into one exit code.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "shell/process_plugin.hpp"

namespace {

using namespace qm::shell;

// Returns the exit status, or 128 plus the signal number for a child ended by a signal, or -1 if
// waitpid fails.
int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Restart, KnowsHowThisProcessWasStarted) {
  auto launch = current_program_launch();
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(std::filesystem::path(launch->executable), std::filesystem::read_symlink("/proc/self/exe"));
  ASSERT_FALSE(launch->args.empty());
  EXPECT_EQ(std::filesystem::path(launch->args[0]).filename(), std::filesystem::path(launch->executable).filename());
}

TEST(Restart, StartsTheProgramWithTheArgumentsAndDefaultSignals) {
  // This process ignores SIGPIPE, as the program does; the new start must not inherit that.
  ::signal(SIGPIPE, SIG_IGN);
  // The kill -PIPE case exits with 128 + SIGPIPE only if the child's SIGPIPE handling is back to
  // default. An inherited ignore would survive exec, so the shell would live on and exit 0.
  const struct {
    ProgramLaunch launch;
    int exit_code;
    std::vector<std::string> env = {};
  } cases[] = {
      {{"/bin/sh", {"sh", "-c", "test \"$1\" = 'two words' && test \"$2\" = \"it's\"", "sh", "two words", "it's"}}, 0},
      {{"/bin/sh", {"sh", "-c", "exit 7"}}, 7},
      {{"/bin/sh", {"sh", "-c", "kill -PIPE $$"}}, 128 + SIGPIPE},
      // The launch's entries join this process's environment, replacing one of the same name.
      {{"/bin/sh", {"sh", "-c", "test \"$QM_PROBE\" = 'b=c' && test \"$PATH\" = /nowhere && test -n \"$HOME\""}},
       0,
       {"QM_PROBE=b=c", "PATH=/nowhere"}},
  };
  for (const auto& c : cases) {
    auto pid = spawn_program(c.launch, c.env);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(wait_for(*pid), c.exit_code) << c.launch.args[2];
  }
  ::signal(SIGPIPE, SIG_DFL);
}

// take_restart_mark unsets the variable when it finds it, so a second call reports false.
TEST(Restart, TheRestartMarkIsTakenOnce) {
  ASSERT_EQ(::setenv(kRestartMarkVariable, "1234", 1), 0);
  EXPECT_TRUE(take_restart_mark());
  EXPECT_EQ(std::getenv(kRestartMarkVariable), nullptr) << "nothing launched later may inherit it";
  EXPECT_FALSE(take_restart_mark());
}

// The error is the system's text for the failed start, with no path added.
TEST(Restart, AProgramThatCannotStartIsReported) {
  auto pid = spawn_program({"/nonexistent/quillmora", {"quillmora"}});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(), "No such file or directory");
}

}  // namespace
