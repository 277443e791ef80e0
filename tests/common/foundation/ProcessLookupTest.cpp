/*
 * Runs the process lookups against a made-up process table in a temporary folder, passed as their
 * root, so the machine's real processes have no influence. Each test first adds its processes and
 * then asks by command name, by executable and owner, or by the console user. The expected numbers
 * are partly pids, partly counts and partly negative codes, depending on the function.
 */
#include "common/foundation/ProcessLookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/FakeConsoleUser.h"
#include "tests/support/TempDir.h"

namespace {

using namespace velmor;

// A process table in a temporary folder: /<pid>/status, comm and the exe link.
class ProcessLookupTest : public ::testing::Test {
 protected:
  // The Uid line follows the kernel's order: real, effective, saved, filesystem. Only the first
  // two carry the given uid. The link comes last because it needs the pid's folder, and its target
  // need not exist.
  void addProcess(int pid, const std::string& comm, const std::string& exe, uid_t uid) {
    const std::string base = std::to_string(pid);
    dir_.write(base + "/status", "Name:\t" + comm + "\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) +
                                     "\t0\t0\n");
    // The command name is cut as the kernel cuts it, so "VelmorMonitorHelper" is stored as
    // "VelmorMonitorHe".
    dir_.write(base + "/comm", comm.substr(0, kCommandNameLength) + "\n");
    std::filesystem::create_symlink(exe, dir_.file(base + "/exe"));
  }
  std::string root() const { return dir_.path(); }

  testsupport::TempDir dir_;
};

TEST_F(ProcessLookupTest, CommandNamesMatchExactlyOnTheKernelsLength) {
  addProcess(10, "VelmorMonitor", "/opt/velmor/VelmorMonitor", 1000);
  addProcess(11, "VelmorMonitorHelper", "/opt/velmor/VelmorMonitorHelper", 1000);
  addProcess(12, "VelmorApp", "/opt/velmor/VelmorApp", 1000);
  addProcess(13, "VelmorApp", "/opt/velmor/VelmorApp", 1001);

  EXPECT_EQ(GetPIDForProcessName("VelmorMonitor", root()), 10) << "no substring match";
  // The answer is -1 both for several matches, as here, and for none, as with "Velmor" below.
  EXPECT_EQ(GetPIDForProcessName("VelmorApp", root()), -1) << "two processes";
  // The name asked for is cut to 15 characters too, giving "VelmorMonitorHe", which is what pid 11
  // has in its comm file.
  EXPECT_EQ(GetPIDForProcessName("VelmorMonitorHelperLonger", root()), 11) << "first 15 characters";
  EXPECT_EQ(GetPIDForProcessName("Velmor", root()), -1);

  pid_t pids[1];
  std::size_t count = 0;
  int error = 0;
  // Two processes match but the array has room for one, which gives -5. A null name or a capacity
  // of 0 gives -2, and a table that can't be opened gives -3 with an error number.
  EXPECT_EQ(GetAllPIDsForProcessName("VelmorApp", pids, 1, &count, &error, root()), -5);
  EXPECT_EQ(GetAllPIDsForProcessName(nullptr, pids, 1, &count, &error, root()), -2);
  EXPECT_EQ(GetAllPIDsForProcessName("VelmorApp", pids, 0, &count, &error, root()), -2);
  EXPECT_EQ(GetAllPIDsForProcessName("VelmorApp", pids, 1, &count, &error, dir_.file("missing")), -3);
  EXPECT_NE(error, 0);
}

TEST_F(ProcessLookupTest, UserProcessesNeedBothTheExecutableNameAndTheOwner) {
  addProcess(20, "VelmorApp", "/opt/velmor/VelmorApp", 0);
  addProcess(21, "VelmorApp", "/opt/velmor/VelmorApp", 4242);
  addProcess(22, "Velmor", "/opt/velmor/VelmorAppOld", 0);
  // The result is a count, not a pid: only pid 20 has both the right executable and uid 0, while
  // pid 21 belongs to 4242.
  EXPECT_EQ(processIDsForUserName("VelmorApp", "root", root()), 1);
  // Pid 22 has the command name "Velmor", but its executable is VelmorAppOld, so the executable's
  // name decides and a common prefix is not enough.
  EXPECT_EQ(processIDsForUserName("Velmor", "root", root()), 0);
  EXPECT_EQ(processIDsForUserName("VelmorApp", "no-such-user-here", root()), 0);
}

TEST_F(ProcessLookupTest, ConsoleUserProcessesOrMinusOneWithoutAConsoleUser) {
  addProcess(30, "VelmorMonitor", "/opt/velmor/VelmorMonitor", 1000);
  addProcess(31, "VelmorMonitor", "/opt/velmor/VelmorMonitor", 1001);
  auto console = std::make_shared<testsupport::FakeConsoleUser>();
  // Without a console user the list holds a single -1 rather than being empty, so callers can't
  // take its size for a number of processes.
  EXPECT_EQ(processIDsForName("VelmorMonitor", console, root()), std::vector<pid_t>{-1});
  console->setUser("someone", 1001);
  // Both processes have the name; only pid 31 runs under the console user's uid 1001.
  EXPECT_EQ(processIDsForName("VelmorMonitor", console, root()), std::vector<pid_t>{31});
}

}  // namespace
