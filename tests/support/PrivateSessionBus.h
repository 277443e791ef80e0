// A private D-Bus session bus for one test program: a dbus-daemon started before the tests and stopped
// after them, its address for the code under test. Header-only; register with
// ::testing::AddGlobalTestEnvironment(new testsupport::PrivateSessionBus).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

class PrivateSessionBus : public ::testing::Environment {
 public:
  static inline std::string address;

  void SetUp() override {
    FILE* out = popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    ASSERT_NE(out, nullptr);
    char line[512];
    if (fgets(line, sizeof line, out)) address = line;
    if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    pclose(out);
    while (!address.empty() && (address.back() == '\n' || address.back() == ' ')) address.pop_back();
    ASSERT_FALSE(address.empty());
    ASSERT_GT(pid_, 0);
  }
  void TearDown() override {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace testsupport
