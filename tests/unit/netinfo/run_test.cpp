// Running a tool: what is captured, what counts as failure, and the time-out that must
// leave no process behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "netinfo/fake_tailscale.h"
#include "netinfo/netinfo.h"

namespace zemrix::netinfo {
namespace {

struct RunCase {
  const char* name;
  std::vector<std::string> argv;
  std::optional<std::string> expected;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, CapturesStandardOutputOfSuccessfulRuns) {
  EXPECT_EQ(_run(GetParam().argv), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Run,
    ::testing::Values(
        RunCase{"Output", {"/bin/sh", "-c", "printf 'a b\\n\\nc'"}, "a b\n\nc"},
        RunCase{"EmptyOutput", {"/bin/true"}, ""},
        RunCase{"StandardErrorDiscarded", {"/bin/sh", "-c", "echo out; echo err >&2"}, "out\n"},
        RunCase{"StandardInputIsEmpty", {"/bin/sh", "-c", "cat; echo done"}, "done\n"},
        RunCase{"ArgumentsReachTheProgramUntouched",
                {"/bin/echo", "$HOME;", "a  b", "`id`", "*"},
                "$HOME; a  b `id` *\n"},
        RunCase{"BareNameSearchedOnPath", {"sh", "-c", "echo hi"}, "hi\n"},
        RunCase{"NonZeroExit", {"/bin/sh", "-c", "echo partial; exit 3"}, std::nullopt},
        RunCase{"KilledBySignal", {"/bin/sh", "-c", "echo partial; kill -9 $$"}, std::nullopt},
        RunCase{"ProgramMissing", {"/nonexistent/zemrix-tool"}, std::nullopt},
        RunCase{"NotExecutable", {"/etc/hostname"}, std::nullopt},
        RunCase{"NoCommand", {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(RunOutput, LargeOutputArrivesWhole) {
  const auto out = _run({"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 3000000u);
  EXPECT_EQ(out->find_first_not_of('x'), std::string::npos);
}

// The script's own child must die with it, so the test adopts orphans (child subreaper)
// and checks that every process it gets back was killed.
class RunTimeOut : public ::testing::TestWithParam<const char*> {};

TEST_P(RunTimeOut, GivesNothingAndLeavesNoProcess) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testing::TempDir dir;
  const auto pid_file = (dir.path() / "sleeper.pid").string();
  const std::string script = std::string(GetParam()) + "\n";

  const auto start = std::chrono::steady_clock::now();
  const auto out = _run({"/bin/sh", "-c", script, "sh", pid_file}, 0.3);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out, std::nullopt);
  EXPECT_LT(took, std::chrono::seconds(10));  // the script would run for 60 s

  // Collect whatever was orphaned; it must already be dead or dying.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool all_gone = false;
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == ECHILD) {
      all_gone = true;
      break;
    }
    if (pid > 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "pid " << pid;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!all_gone) {
    const auto sleeper = testing::read_file(pid_file);
    if (!sleeper.empty()) ::kill(std::stoi(sleeper), SIGKILL);
  }
  EXPECT_TRUE(all_gone);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, RunTimeOut,
    ::testing::Values(
        // Keeps standard output open while it waits.
        "sleep 60 & echo $! > \"$1\"; echo started; wait",
        // Closes standard output at once but keeps running.
        "exec >&-; sleep 60 & echo $! > \"$1\"; wait",
        // Prints without end.
        "yes & echo $! > \"$1\"; wait"));

}  // namespace
}  // namespace zemrix::netinfo
