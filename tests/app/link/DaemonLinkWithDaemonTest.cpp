// The application's link against the real VelmorDaemon: the root-owned port file and listening end are
// trusted, the ping registers the account and profile, and a core-operation request reaches the daemon's
// switch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <filesystem>
#include <string>

#include "app/link/CoreOperations.h"
#include "app/link/DaemonLink.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/RecordingScreens.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using testsupport::env;

// Each test gets a folder of its own in which the daemon's resource, port file, logs and home
// folders lie, so nothing of an installed daemon is used. The tests start the daemon themselves
// and leave its process id in pid for TearDown.
class DaemonLinkWithDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs and must cope with
    // no daemon.
    if (::geteuid() != 0) GTEST_SKIP() << "VelmorDaemon runs only as root; run the tests as root";
    ASSERT_TRUE(std::filesystem::exists(env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon"))
        << "build the VelmorDaemon target first";
    const std::string make =
        "bash '" + env("VELMOR_TEST_SOURCE_DIR") + "/scripts/make-resource' '" + dir.path() + "' > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Root's login details of "acct", in a home the resource places inside the folder: the daemon registers a
    // client of root's with the account only when they name it.
    const std::string resource = dir.file("bundle/Localizable.plist");
    auto values = platform::PropertyList::readDictionary(resource);
    ASSERT_TRUE(values);
    (*values)["LoginDetailsFilePath"] = dir.file("homes%@/%@/LoginDetails.plist");
    ASSERT_TRUE(platform::PropertyList::writeFile(resource, *values, 0644));
    // This is where the path pattern leads once its two placeholders are filled with "/root" and
    // "acct". The folders must exist before the file is written.
    std::filesystem::create_directories(dir.file("homes/root/acct"));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("homes/root/acct/LoginDetails.plist"),
                                                  platform::PlistDict{{"Username", "acct"}}, 0600));
  }
  void TearDown() override {
    // The guard matters: pid is -1 until a daemon was started, and kill with -1 would signal every
    // process that root may reach. Waiting afterwards collects the child before the folder is
    // removed.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string portFile() const { return dir.file("run/velmor/ClientLinkPort.plist"); }
  std::string read(const char* log) const { return testsupport::TempDir::read(dir.file(std::string("var/log/velmor/") + log)); }

  // Runs the Qt loop while reading the monitor's messages, until one of the type comes.
  std::optional<json> awaitAtMonitor(testsupport::DaemonClient& monitor, const std::string& type) {
    // Neither side may starve: the link needs the Qt loop and the monitor a blocking read, so they
    // take turns of 10 ms. Messages of other types are read and thrown away, so calls must ask for
    // types in the order the daemon sends them.
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (auto message = monitor.read(std::chrono::milliseconds(10)); message && (*message)["type"] == type)
        return message;
    }
    return std::nullopt;
  }

  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  pid_t pid = -1;
};

TEST_F(DaemonLinkWithDaemonTest, ThePingRegistersTheAccountAndARequestReachesTheOperationSwitch) {
  // Stored in the member at once, so the daemon is stopped even if a later check ends the test.
  pid = testsupport::spawnDaemon(dir.file("bundle"), dir.file("daemon.out"), std::nullopt);
  const std::uint16_t port = testsupport::waitForDaemonPort(portFile());
  ASSERT_NE(port, 0) << testsupport::TempDir::read(dir.file("daemon.out"));

  testsupport::DaemonClient monitor(port);
  // The monitor registers before the application so that it hears of the application's ping. Its
  // own registration brings a ResetProfileUser too, which is taken off here and cannot be mistaken
  // for the later one.
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  ASSERT_TRUE(awaitAtMonitor(monitor, "ResetProfileUser"));

  velmor::app::DaemonLinkReceiver receiver;
  velmor::app::DaemonLink::Options options;
  options.portFilePath = portFile();
  // The daemon runs as root, so both its port file and its listening socket belong to uid 0.
  options.trustedOwner = 0;
  options.profileName = "root";
  options.accountUserName = [] { return std::string("acct"); };
  options.trace = [](const std::string&) {};
  velmor::app::DaemonLink link(options, receiver);
  link.connectToDaemon();
  // The daemon tells the monitor of the application that registered, for that account and profile.
  ASSERT_TRUE(awaitAtMonitor(monitor, "PingMessage"));
  const auto reset = awaitAtMonitor(monitor, "ResetProfileUser");
  ASSERT_TRUE(reset);
  EXPECT_EQ((*reset)["data"], (json{{"root", "acct"}}));
  EXPECT_TRUE(link.isConnected());

  testsupport::CallLog log;
  testsupport::RecordingScreens screens(log);
  testsupport::RecordingMainController host(log);
  host.account = "acct";
  // Here the sender is the real link, so a button's call runs through the screen, CoreOperations
  // and the socket into the daemon.
  velmor::app::CoreOperations operations(host, screens.screens(),
                                         [&link](const json& message, int tag) { return link.sendData(message, tag); },
                                         velmor::app::CoreOperations::Options{[] { return std::string("root"); }});
  screens.backup.setMainController(&operations);
  // No backup is running, so the daemon refuses the stop. The refusal in its log is the proof that
  // the request got as far as the operation switch.
  screens.backup.stopProcess();
  // The log is written by another process, so it is read again and again. The Qt loop has to keep
  // running meanwhile for the request to leave.
  QDeadlineTimer deadline(15000);
  while (read("InteractiveTrace.log").find("Cannot stop operation with details") == std::string::npos &&
         !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const std::string interactive = read("InteractiveTrace.log");
  EXPECT_NE(interactive.find("Cannot stop operation with details"), std::string::npos) << interactive;
  EXPECT_NE(interactive.find("\"userName\":\"acct\""), std::string::npos) << interactive;
}

}  // namespace
