// The uninstall script in a temporary root, as root: the build is installed there, systemctl, dpkg-query and
// dpkg are recording stand-ins in <root>/usr/bin, and a daemon stand-in acts on the request, never acts, or
// does not run. Each run writes root's request, stops and disables the unit, removes every installed file
// (through dpkg when the package is installed) and nothing else, signals only the programs at the installed
// paths, and exits 0 only when every step succeeded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/HousekeepingTicks.h"
#include "platform/PlistValue.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbSession.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string sourceDir() { return std::getenv("VELMOR_TEST_SOURCE_DIR"); }
std::string binaryDir() { return std::getenv("VELMOR_TEST_BINARY_DIR"); }

std::string writeProgram(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
  return path;
}

// The daemon's request path, from its own resource.
std::string uninstallPath() {
  const auto plist =
      platform::PropertyList::parse(TempDir::read(sourceDir() + "/resources/daemon/Localizable.plist"));
  const auto* dict = plist ? plist->asDict() : nullptr;
  const auto found = dict ? dict->find("UninstallPath") : platform::PlistDict::const_iterator();
  return dict && found != dict->end() && found->second.asString() ? *found->second.asString() : std::string();
}

// The systemd unit's name, from the packaging file the install step lays.
const std::string kUnit = "velmor-daemon.service";

// Recording stand-ins of the system's tools: each line is the tool and its arguments.
constexpr const char* kSystemctl = R"SH(#!/bin/sh
echo "systemctl $*" >>"$VELMOR_TEST_RECORD"
alive() { [ -s "$VELMOR_TEST_DAEMON_PIDFILE" ] && kill -0 "$(cat "$VELMOR_TEST_DAEMON_PIDFILE")" 2>/dev/null; }
case "$1" in
  is-active) alive ;;
  disable)
    [ -z "${VELMOR_TEST_SYSTEMCTL_FAIL:-}" ] || { echo "Failed to disable unit" >&2; exit 1; }
    if [ "$2" = --now ] && alive; then kill -TERM "$(cat "$VELMOR_TEST_DAEMON_PIDFILE")"; fi ;;
  *) [ -z "${VELMOR_TEST_SYSTEMCTL_FAIL:-}" ] || exit 1 ;;
esac
)SH";
constexpr const char* kDpkgQuery = R"SH(#!/bin/sh
echo "dpkg-query $*" >>"$VELMOR_TEST_RECORD"
[ "${VELMOR_TEST_PACKAGE:-}" = installed ] || { echo "dpkg-query: no packages found matching velmor" >&2; exit 1; }
printf installed
)SH";
// The package's removal takes its files, as listed.
constexpr const char* kDpkg = R"SH(#!/bin/sh
echo "dpkg $*" >>"$VELMOR_TEST_RECORD"
while IFS= read -r path; do rm -f "$path"; done <"$VELMOR_TEST_PACKAGE_FILES"
)SH";
// The daemon: keeps a copy of each request it sees; one that acts removes it and ends.
constexpr const char* kDaemon = R"SH(#!/bin/sh
while :; do
  if [ -e "$1" ]; then
    cp -p "$1" "$2"
    if [ "$3" = acts ]; then rm -f "$1"; exit 0; fi
  fi
  sleep 0.1
done
)SH";

enum class Daemon { Acts, NeverActs, NotRunning };

struct ScriptRow {
  bool packageInstalled;
  Daemon daemon;
  bool systemctlFails;
};

std::string describe(const ScriptRow& row) {
  const char* daemon[] = {"a daemon that acts", "a daemon that never acts", "no daemon"};
  return std::string(row.packageInstalled ? "package installed" : "no package") + ", " +
         daemon[static_cast<int>(row.daemon)] + (row.systemctlFails ? ", systemctl failing" : "");
}

// Every file and link under a folder, relative to it.
std::set<std::string> filesUnder(const std::string& root) {
  std::set<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory() || it->is_symlink()) files.insert(it->path().lexically_relative(root).string());
  return files;
}

bool waitForExit(std::atomic<bool>& ended) {
  for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ended;
}

class UninstallScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the script runs only as root";
    cmake_ = testsupport::XvfbSession::findProgram("cmake");
    if (cmake_.empty()) GTEST_SKIP() << "cmake is not installed";
  }

  // The build installed under <root> with the prefix /usr; the paths it laid, relative to the root.
  std::set<std::string> install(const std::string& root) {
    platform::Process install(cmake_, {"--install", binaryDir(), "--prefix", "/usr"});
    install.setInheritEnvironment(true);
    install.setEnvironment({{"DESTDIR", root}});
    const auto result = install.run();
    EXPECT_TRUE(result.succeeded()) << result.output << result.error;
    return filesUnder(root);
  }

  platform::ProcessResult runScript(const std::string& root, std::map<std::string, std::string> environment) {
    environment["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
    platform::Process script(root + "/usr/lib/velmor/bin/velmor-uninstall");
    script.setEnvironment(std::move(environment));
    return script.run();
  }

  std::string cmake_;
};

TEST_F(UninstallScriptTest, RemovesTheInstallationAndKeepsUsersData) {
  const std::string request = uninstallPath();
  ASSERT_EQ(request, "/var/lib/velmor/Uninstall.plist");
  ASSERT_TRUE(fs::exists(sourceDir() + "/packaging/" + kUnit));

  std::vector<ScriptRow> rows;
  for (const bool installed : {false, true})
    for (const Daemon daemon : {Daemon::Acts, Daemon::NeverActs, Daemon::NotRunning})
      for (const bool fails : {false, true}) rows.push_back({installed, daemon, fails});

  for (const auto& row : rows) {
    SCOPED_TRACE(describe(row));
    TempDir work;
    const std::string root = work.file("root");
    fs::create_directories(root + "/var/lib/velmor");
    ::chmod(work.path().c_str(), 0755);
    std::set<std::string> installed = install(root);
    ASSERT_TRUE(installed.count("usr/lib/velmor/bin/velmor-uninstall"));
    ASSERT_TRUE(installed.count("usr/share/polkit-1/actions/com.velmor.uninstall.policy"));
    // A monitor at its installed path (the package's file) and a program of the same name elsewhere.
    const std::string sleep = testsupport::XvfbSession::findProgram("sleep");
    const std::string monitor = root + "/usr/lib/velmor/bin/VelmorMonitor";
    const std::string other = work.file("elsewhere/VelmorMonitor");
    fs::create_directories(work.file("elsewhere"));
    // The installed monitor, if the tree has one, is replaced by a program that waits to be signalled.
    fs::copy_file(sleep, monitor, fs::copy_options::overwrite_existing);
    fs::copy_file(sleep, other);
    ::chmod(monitor.c_str(), 0755);
    ::chmod(other.c_str(), 0755);
    installed.insert("usr/lib/velmor/bin/VelmorMonitor");

    writeProgram(root + "/usr/bin/systemctl", kSystemctl);
    writeProgram(root + "/usr/bin/dpkg-query", kDpkgQuery);
    writeProgram(root + "/usr/bin/dpkg", kDpkg);
    {
      std::ofstream list(work.file("package-files"));
      for (const auto& path : installed) list << root << "/" << path << "\n";
    }
    // The person's data, and a link in the home to a file of root's.
    const std::string home = root + "/home/person";
    work.write("root/home/person/.config/velmor/VelmorApp.conf", "settings");
    work.write("root/home/person/.local/share/velmor/keychain/item", "secret");
    const std::string rootFile = work.write("root/etc/velmor-test-root-file", "root's");
    fs::create_symlink(rootFile, home + "/.local/share/velmor/planted");
    const std::set<std::string> kept = filesUnder(root);
    ASSERT_TRUE(kept.count("home/person/.local/share/velmor/planted"));

    platform::Process monitorProcess(monitor, {"600"});
    platform::Process otherProcess(other, {"600"});
    std::atomic<bool> monitorEnded{false}, otherEnded{false};
    int monitorSignal = 0;
    ASSERT_TRUE(monitorProcess.start({}, {}, [&](const platform::ProcessResult& result) {
      monitorSignal = result.terminationSignal;
      monitorEnded = true;
    }));
    ASSERT_TRUE(otherProcess.start({}, {}, [&](const platform::ProcessResult&) { otherEnded = true; }));

    const std::string copy = work.file("request-seen");
    std::unique_ptr<platform::Process> daemon;
    std::atomic<bool> daemonEnded{false};
    if (row.daemon != Daemon::NotRunning) {
      const std::string program = writeProgram(work.file("daemon-standin"), kDaemon);
      daemon = std::make_unique<platform::Process>(
          "/bin/sh", std::vector<std::string>{program, root + request, copy,
                                              row.daemon == Daemon::Acts ? "acts" : "waits"});
      ASSERT_TRUE(daemon->start({}, {}, [&](const platform::ProcessResult&) { daemonEnded = true; }));
      std::ofstream(work.file("daemon.pid")) << daemon->pid();
    }
    // Both programs have started before the script looks for them.
    for (int i = 0; i < 100 && (monitorProcess.pid() == 0 || otherProcess.pid() == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::map<std::string, std::string> environment = {
        {"VELMOR_UNINSTALL_ROOT", root},
        {"VELMOR_UNINSTALL_WAIT", "2"},
        {"VELMOR_TEST_RECORD", work.file("record")},
        {"VELMOR_TEST_DAEMON_PIDFILE", work.file("daemon.pid")},
        {"VELMOR_TEST_PACKAGE_FILES", work.file("package-files")},
    };
    if (row.packageInstalled) environment["VELMOR_TEST_PACKAGE"] = "installed";
    if (row.systemctlFails) environment["VELMOR_TEST_SYSTEMCTL_FAIL"] = "1";
    const auto result = runScript(root, environment);

    // The exit status: only a failed step counts, a daemon that did not act in time does not.
    EXPECT_EQ(result.exitStatus, row.systemctlFails ? 1 : 0) << result.error;
    if (row.daemon == Daemon::NeverActs) {
      EXPECT_NE(result.error.find("did not stop within"), std::string::npos) << result.error;
    }

    // The request: root's, 0644, "KILLDAEMON" true as the daemon reads it; none is left behind.
    if (row.daemon != Daemon::NotRunning) {
      struct stat info {};
      ASSERT_EQ(::stat(copy.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 0u);
      EXPECT_EQ(info.st_mode & 07777, 0644u);
      EXPECT_TRUE(velmor::daemon::HousekeepingTicks::uninstallRequested(copy));
      EXPECT_TRUE(row.systemctlFails || waitForExit(daemonEnded));
    } else {
      EXPECT_FALSE(TempDir::exists(copy));
    }
    EXPECT_FALSE(TempDir::exists(root + request));

    const std::string record = TempDir::read(work.file("record"));
    EXPECT_NE(record.find("systemctl disable --now " + kUnit + "\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("dpkg --remove velmor\n") != std::string::npos, row.packageInstalled) << record;

    // Every installed file gone (the stand-ins aside), and nothing else: the home and the link's target.
    std::set<std::string> expected = kept;
    for (const auto& path : installed) expected.erase(path);
    std::set<std::string> left = filesUnder(root);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(TempDir::read(rootFile), "root's");
    EXPECT_EQ(fs::read_symlink(home + "/.local/share/velmor/planted"), rootFile);

    // Only the program at the installed path was signalled.
    EXPECT_TRUE(waitForExit(monitorEnded));
    EXPECT_EQ(monitorSignal, SIGTERM);
    EXPECT_FALSE(otherEnded);
    otherProcess.sendSignal(SIGKILL);
    otherProcess.waitUntilExit();
    if (daemon) {
      daemon->sendSignal(SIGKILL);
      daemon->waitUntilExit();
    }
  }
}

TEST_F(UninstallScriptTest, RefusesWithoutRootOrWithATestRootUnderPkexec) {
  TempDir work;
  ::chmod(work.path().c_str(), 0755);
  const std::string root = work.file("root");
  fs::create_directories(root + "/usr/bin");
  writeProgram(root + "/usr/bin/systemctl", kSystemctl);
  const std::string script = sourceDir() + "/packaging/velmor-uninstall";
  const std::map<std::string, std::string> base = {{"PATH", "/usr/bin:/bin"},
                                                   {"VELMOR_UNINSTALL_ROOT", root},
                                                   {"VELMOR_TEST_RECORD", work.file("record")}};

  platform::Process asPerson(script);
  asPerson.setEnvironment(base);
  asPerson.setUser("nobody");
  const auto person = asPerson.run();
  EXPECT_EQ(person.exitStatus, 2) << person.error;
  EXPECT_NE(person.error.find("must run as root"), std::string::npos) << person.error;

  auto environment = base;
  environment["PKEXEC_UID"] = "1000";
  platform::Process underPkexec(script);
  underPkexec.setEnvironment(environment);
  const auto refused = underPkexec.run();
  EXPECT_EQ(refused.exitStatus, 2) << refused.error;
  EXPECT_NE(refused.error.find("refused under pkexec"), std::string::npos) << refused.error;
  EXPECT_FALSE(TempDir::exists(work.file("record")));
}

}  // namespace
