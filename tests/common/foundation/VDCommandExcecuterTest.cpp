#include "common/foundation/VDCommandExcecuter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Paths.h"

namespace {

using velmor::VDCommandExcecuter;

TEST(VDCommandExcecuter, SynchronousRunGivesOutputErrorAndProcessId) {
  VDCommandExcecuter command;
  command.setCommandString("/usr/bin/env");
  command.setPassword("secret value");
  command.setEnvironment({{"EXTRA_ENTRY", "x"}});
  std::optional<std::string> error;
  pid_t pid = 0;
  const auto output = command.excecute(error, pid);
  ASSERT_TRUE(output);
  EXPECT_NE(output->find("RSYNC_PASSWORD=secret value\n"), std::string::npos);
  EXPECT_NE(output->find("EXTRA_ENTRY=x\n"), std::string::npos);
  EXPECT_FALSE(error);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(std::getenv("RSYNC_PASSWORD"), nullptr) << "the parent's environment must not carry it";

  VDCommandExcecuter failing;
  failing.setCommandString("/bin/ls");
  failing.setCommandArguments({"/no/such/path/at/all"});
  const auto none = failing.excecute(error, pid);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("/no/such/path/at/all"), std::string::npos);
  EXPECT_NE(failing.lastResult().exitStatus, 0);
}

TEST(VDCommandExcecuter, ProgramThatCannotStartGivesNothing) {
  VDCommandExcecuter command;
  command.setCommandString("/no/such/program");
  std::optional<std::string> error;
  pid_t pid = 0;
  EXPECT_FALSE(command.excecute(error, pid));
  EXPECT_TRUE(error);
  EXPECT_FALSE(command.isRunning());
}

TEST(VDCommandExcecuter, ChildRunsAsTheGivenUser) {
  const auto nobody = platform::Paths::idsForUser("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  VDCommandExcecuter command;
  command.setCommandString("/usr/bin/id");
  command.setCommandArguments({"-u"});
  command.setUser("nobody");
  std::optional<std::string> error;
  pid_t pid = 0;
  const auto output = command.excecute(error, pid);
  ASSERT_TRUE(output) << error.value_or("");
  EXPECT_EQ(*output, std::to_string(nobody->first) + "\n");

  command.setUser(std::nullopt);
  EXPECT_EQ(command.excecute(error, pid).value_or(""), std::to_string(::geteuid()) + "\n");
}

class Collecting : public velmor::VDCommandDelegate {
 public:
  void getOutput(std::string_view chunk) override {
    std::lock_guard lock(mutex);
    output += chunk;
  }
  void onTaskCompletion() override {
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  bool done = false;
};

TEST(VDCommandExcecuter, AsynchronousModeReportsChunksThenCompletion) {
  auto delegate = std::make_shared<Collecting>();
  VDCommandExcecuter command;
  command.setCommandString("/bin/echo");
  command.setCommandArguments({"hello", "; not a shell"});
  command.setDelegate(delegate);
  ASSERT_TRUE(command.launch());
  command.waitUntilExit();
  std::unique_lock lock(delegate->mutex);
  delegate->changed.wait_for(lock, std::chrono::seconds(5), [&] { return delegate->done; });
  EXPECT_TRUE(delegate->done);
  EXPECT_EQ(delegate->output, "hello ; not a shell\n");
}

}  // namespace
