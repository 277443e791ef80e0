// Termination signals taken in by a run loop: a process that blocked them is not ended by them, its loop
// hears each one in turn, and a wait for one answers it or times out. In a forked child, so the signals
// are the process's own and nothing of the test program is touched.
#include "platform/SignalWatch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// One byte from the pipe within the bound (against a hanging test); -1 when none came.
int readByte(int fd) {
  pollfd ready{fd, POLLIN, 0};
  unsigned char byte = 0;
  if (::poll(&ready, 1, 30'000) != 1 || ::read(fd, &byte, 1) != 1) return -1;
  return byte;
}

TEST(SignalWatchTest, BlockedTerminationSignalsReachTheLoopOneByOneInsteadOfEndingTheProcess) {
  int toParent[2];
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toParent[0]);
    ::signal(SIGPIPE, SIG_IGN);
    SignalWatch::block({SIGTERM, SIGINT});
    if (SignalWatch::waitFor({SIGTERM, SIGINT}, 20ms) != 0) ::_exit(10);
    RunLoop loop;
    std::vector<int> seen;
    const SignalWatch watch(loop, {SIGTERM, SIGINT}, [&](int signal) {
      seen.push_back(signal);
      const unsigned char byte = static_cast<unsigned char>(signal);
      [[maybe_unused]] const auto written = ::write(toParent[1], &byte, 1);
      if (seen.size() == 2) loop.stop();
    });
    if (!watch.watching()) ::_exit(11);
    const unsigned char ready = 0;
    [[maybe_unused]] const auto written = ::write(toParent[1], &ready, 1);
    loop.run();
    const unsigned char ended = 1;
    [[maybe_unused]] const auto told = ::write(toParent[1], &ended, 1);
    // A third signal, after the loop, is still pending for whoever waits for it.
    const int waited = SignalWatch::waitFor({SIGTERM, SIGINT}, 10s);
    ::_exit(seen == std::vector<int>{SIGTERM, SIGINT} && waited == SIGTERM ? 0 : 12);
  }
  ::close(toParent[1]);
  ASSERT_EQ(readByte(toParent[0]), 0);
  ::kill(child, SIGTERM);
  EXPECT_EQ(readByte(toParent[0]), SIGTERM);
  ::kill(child, SIGINT);
  EXPECT_EQ(readByte(toParent[0]), SIGINT);
  // The third only once the loop has ended, so it is left pending rather than taken by the loop.
  EXPECT_EQ(readByte(toParent[0]), 1);
  ::kill(child, SIGTERM);
  ::close(toParent[0]);

  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 3000 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(10ms);
  if (ended != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the child did not end";
  }
  EXPECT_TRUE(WIFEXITED(status)) << "a signal ended the process: " << status;
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
}  // namespace platform
