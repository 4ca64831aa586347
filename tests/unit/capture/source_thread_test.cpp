// The capture thread of a source: where grabs run, closing, failures, and the one-time
// fast-path line.
#include "capture/capture.h"
#include "capture/x_fixture.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace zemrix::capture {
namespace {

using testing::DisplayEnv;
using testing::Xvfb;

// Linux limits thread names to 16 bytes including the terminator, so 32 is enough; the string is
// cut at the first NUL.
std::string current_thread_name() {
  std::array<char, 32> name{};
  pthread_getname_np(pthread_self(), name.data(), name.size());
  return name.data();
}

// Collects grab_async answers.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  int failures = 0;
  std::set<std::thread::id> threads;
  std::set<std::string> thread_names;

  // The lambda captures `this`, so an Answers must outlive every grab it was handed to.
  GrabDone callback() {
    return [this](std::exception_ptr failure, std::optional<Frame>) {
      std::lock_guard lock(mutex);
      ++count;
      if (failure) ++failures;
      threads.insert(std::this_thread::get_id());
      thread_names.insert(current_thread_name());
      changed.notify_all();
    };
  }

  // Returns false if fewer than `expected` answers arrive within 20 seconds.
  bool wait_for(int expected) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return count >= expected; });
  }
};

TEST(SourceThread, GrabsRunOnTheSourcesOwnNamedThread) {
  Xvfb server;
  DisplayEnv env(server.name());
  ScreenSource first;
  ScreenSource second;
  Answers answers;
  first.grab_async(answers.callback());
  first.grab_async(answers.callback());
  second.grab_async(answers.callback());
  ASSERT_TRUE(answers.wait_for(3));
  EXPECT_EQ(answers.failures, 0);
  // Three grabs on two sources must run on exactly two threads, and neither may be the test's own
  // thread.
  EXPECT_EQ(answers.threads.size(), 2u) << "one thread per source";
  EXPECT_FALSE(answers.threads.count(std::this_thread::get_id()));
  // rfind at position 0 is a prefix test: every name must start with the given text.
  for (const std::string& name : answers.thread_names) EXPECT_EQ(name.rfind("zemrix-capture", 0), 0u) << name;
}

TEST(SourceThread, CloseAnswersEveryQueuedGrabAndRefusesNewOnes) {
  Xvfb server;
  DisplayEnv env(server.name());
  ScreenSource source;
  Answers answers;
  // All five grabs are queued before close(), so close must answer the ones still pending rather
  // than drop them.
  for (int i = 0; i < 5; ++i) source.grab_async(answers.callback());
  source.close();
  ASSERT_TRUE(answers.wait_for(5));
  EXPECT_EQ(answers.count, 5);
  // After close, both asynchronous and direct grabs throw; the second close() below must not
  // throw.
  EXPECT_THROW(source.grab_async(answers.callback()), std::runtime_error);
  EXPECT_THROW(source.grab(), std::runtime_error);
  source.close();
}

TEST(SourceThread, UnreachableScreenFailsTheGrabAndLaterGrabsRecover) {
  Xvfb server;
  ScreenSource source;
  {
    // A display number derived from the pid, where no server is expected to be running, so
    // connecting fails.
    DisplayEnv env(":" + std::to_string(60000 + getpid() % 1000));
    EXPECT_THROW(list_monitors(), std::runtime_error);
    try {
      source.grab();
      ADD_FAILURE() << "grab without a screen";
    } catch (const std::runtime_error& e) {
      // The failure must carry the expected message text, not merely be some runtime_error.
      EXPECT_NE(std::string(e.what()).find("X ekran nije dostupan"), std::string::npos) << e.what();
    }
  }
  DisplayEnv env(server.name());
  // The same source, given a reachable DISPLAY, succeeds, so the failed attempt is not kept as the
  // source's state.
  EXPECT_TRUE(source.grab());
}

// In a process of its own: how often the fast-path line comes while two sources grab.
int fast_path_lines_of_two_sources() {
  int pipe_fds[2];
  // Runs only in a death-test child: stdout is redirected into the pipe for good, and -1 signals
  // that the pipe could not be made.
  if (pipe(pipe_fds) != 0) return -1;
  std::fflush(stdout);
  dup2(pipe_fds[1], STDOUT_FILENO);
  close(pipe_fds[1]);
  {
    Xvfb server;
    DisplayEnv env(server.name());
    ScreenSource first;
    ScreenSource second(0);
    first.grab();
    second.grab();
    first.grab(true);
    second.grab(true);
  }
  std::fflush(stdout);
  // Closes the last write end of the pipe, so the read loop below ends at end-of-file.
  close(STDOUT_FILENO);
  std::string output;
  std::array<char, 512> chunk{};
  for (ssize_t got; (got = read(pipe_fds[0], chunk.data(), chunk.size())) > 0;)
    output.append(chunk.data(), got);
  const std::string line = "[capture] Brzo snimanje nije dostupno (";
  int found = 0;
  // Counts only matches that start a line, stepping one byte past each match to find the next.
  for (std::size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
    if (at == 0 || output[at - 1] == '\n') ++found;
  }
  return found;
}

TEST(SourceThreadDeathTest, FastPathLineComesOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The count becomes the child's exit code and must be 1; the threadsafe style re-runs the binary
  // in the child, so lines printed by earlier tests in this process do not matter.
  EXPECT_EXIT(_exit(fast_path_lines_of_two_sources()), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace zemrix::capture
