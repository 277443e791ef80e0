// The whole road of an online backup and of a restore: the real VelmorDaemon, started on a temporary
// resource with the storage-utility stand-in as the service, backs up a generated tree of a throwaway user
// (100 folders of 1,000 files, 0.5 to 4 KiB each) over the client link, then restores the folder into a new
// one through a search of the server; beside each, in the same round, `cp -a` of the same tree (for the
// restore, of the server's copy back). Each round is a new daemon, user, tree and server, and the order of
// the daemon and `cp -a` alternates between rounds. Times run from the request to the completion message.
// Prints every round, then the median and spread (min..max) of the ratios; goals: backup at most 2x and
// restore at most 1.5x of `cp -a`. A round whose run fails prints the failure and no figure.
// Runs only as root (the daemon is root's service and refuses anything else).
//   scripts/bench WholeRoadBench [--rounds=N] [--files-per-folder=N]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;

struct Figures {
  double backup = 0, backupCopy = 0, restore = 0, restoreCopy = 0;
  double daemonCpuBackup = 0, daemonCpuRestore = 0;
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User and system seconds a process has used so far.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Regular files below a folder.
std::size_t countFiles(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) ++n;
  return n;
}

void writePlist(const std::string& path, const platform::PlistValue& value, unsigned mode, uid_t uid,
                gid_t gid) {
  fs::create_directories(fs::path(path).parent_path());
  if (!platform::PropertyList::writeFile(path, value, mode)) throw std::runtime_error("cannot write " + path);
  if (::chown(path.c_str(), uid, gid) != 0) throw std::runtime_error("cannot own " + path);
}

// One round: its own resource, user, tree, stand-in server and daemon.
class Round {
 public:
  explicit Round(int filesPerFolder) : filesPerFolder_(filesPerFolder) {
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) throw std::runtime_error("needs a throwaway local user: " + whyNot);
    ::chmod(root_.path().c_str(), 0755);
    run("bash " + quoted(std::string(VELMOR_BENCH_SOURCE_DIR) + "/scripts/make-resource") + " " +
        quoted(root_.path()) + " > /dev/null");
    const std::string resource = root_.file("bundle/Localizable.plist");
    auto values = platform::PropertyList::readDictionary(resource);
    if (!values) throw std::runtime_error("cannot read " + resource);
    (*values)["ExecuterPathZTS"] = testsupport::StandInUtility::program();
    writePlist(resource, platform::PlistValue(*values), 0644, 0, 0);
    // The walk's politeness pauses are a setting of their own; the road is measured without them.
    writePlist(root_.file("etc/velmor/settings.plist"),
               platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}}, 0644,
               0, 0);
    writePlist(root_.file("var/lib/velmor/users/acct/UserInfo.plist"), platform::PlistDict{{"dedup", "off"}},
               0644, 0, 0);
    writePlist(root_.file("var/lib/velmor/MultiplePCState.plist"),
               platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "BenchMac"}}}},
               0644, 0, 0);
    const uid_t uid = profile_->uid();
    const gid_t gid = profile_->gid();
    for (const char* folder : {".config", ".config/velmor", ".config/velmor/acct", ".local", ".local/share",
                               ".local/share/velmor", ".local/share/velmor/acct"}) {
      fs::create_directories(home(folder));
      if (::chown(home(folder).c_str(), uid, gid) != 0)
        throw std::runtime_error("cannot own " + home(folder));
    }
    writePlist(
        home(".config/velmor/acct/LoginDetails.plist"),
        platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}},
        0600, uid, gid);
    writePlist(home(".local/share/velmor/acct/BackupSet.plist"),
               platform::PlistValue(platform::PlistArray{home("tree")}), 0600, uid, gid);
    standIn_.shareWith(uid, gid);
    makeTree();
  }
  ~Round() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::size_t files() const { return static_cast<std::size_t>(kFolders) * filesPerFolder_; }

  void startDaemon() {
    pid_ = testsupport::spawnDaemon(root_.file("bundle"), root_.file("daemon.out"), std::nullopt,
                                    profile_->name());
    const std::uint16_t port = testsupport::waitForDaemonPort(root_.file("run/velmor/ClientLinkPort.plist"));
    if (port == 0)
      throw std::runtime_error("the daemon published no port:\n" +
                               testsupport::TempDir::read(root_.file("daemon.out")));
    app_ = std::make_unique<testsupport::DaemonClient>(port);
    if (!app_->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}))
      throw std::runtime_error("the daemon took no message");
  }

  // The daemon's backup of the tree; seconds, and its CPU seconds in *cpu.
  double backup(double* cpu) {
    const Json done = operate({{"operationType", 0}, {"operationDetailedType", 0}}, cpu);
    expectCount(done, "the backup");
    return lastSeconds_;
  }
  // The daemon's restore of the whole folder into a new one; checked against the tree afterwards.
  double restore(double* cpu) {
    const Json folder = {{"FileName", "/BenchMac" + home("tree")}, {"FileType", "Folder"}};
    const Json done =
        operate({{"operationType", 2},
                 {"operationDetailedType", 2},
                 {"operationData",
                  {{"restoreLocation", home("restored")}, {"restoreSetSize", Json::array({folder})}}}},
                cpu);
    expectCount(done, "the restore");
    const double seconds = lastSeconds_;
    run("diff -rq " + quoted(home("tree")) + " " + quoted(home("restored") + "/tree") + " > /dev/null");
    return seconds;
  }
  double copyTree() { return copy(home("tree"), root_.file("copy-of-tree")); }
  double copyServerBack() {
    return copy(standIn_.stored("acct", "/BenchMac" + home("tree")), root_.file("copy-back"));
  }

 private:
  std::string home(const std::string& rest) const { return profile_->home() + "/" + rest; }

  // 0.5 to 4 KiB a file, the user's own, as the user's programs leave them.
  void makeTree() {
    const uid_t uid = profile_->uid();
    const gid_t gid = profile_->gid();
    const std::string tree = home("tree");
    fs::create_directories(tree);
    if (::chown(tree.c_str(), uid, gid) != 0) throw std::runtime_error("cannot own " + tree);
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    for (int d = 0; d < kFolders; ++d) {
      const std::string folder = tree + "/folder-" + std::to_string(d);
      fs::create_directory(folder);
      if (::chown(folder.c_str(), uid, gid) != 0) throw std::runtime_error("cannot own " + folder);
      for (int f = 0; f < filesPerFolder_; ++f) {
        const int index = d * filesPerFolder_ + f;
        const std::size_t size = 512 + static_cast<std::size_t>(index * 2654435761u % 3585);
        const std::string path = folder + "/file-" + std::to_string(index) + ".txt";
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        if (::chown(path.c_str(), uid, gid) != 0) throw std::runtime_error("cannot own " + path);
      }
    }
  }

  double copy(const std::string& from, const std::string& to) {
    const auto start = Clock::now();
    run("cp -a " + quoted(from) + " " + quoted(to));
    const double seconds = since(start);
    fs::remove_all(to);
    return seconds;
  }

  Json operate(Json request, double* cpu) {
    request.update({{"userName", "acct"},
                    {"profileName", profile_->name()},
                    {"operationStartType", 0},
                    {"serverType", 0},
                    {"actionType", 0}});
    const double cpuBefore = cpuSeconds(pid_);
    const auto start = Clock::now();
    if (!app_->sendMessage("clientCoreOperation", request))
      throw std::runtime_error("the request was not sent");
    for (;;) {
      const auto message = app_->read(std::chrono::seconds(600));
      if (!message) throw std::runtime_error("no completion message within 600 s");
      if ((*message)["type"] != "operationProgress" || (*message)["progressType"] != 6) continue;
      lastSeconds_ = since(start);
      *cpu = cpuSeconds(pid_) - cpuBefore;
      // The slot is let go right after the completion message; the next request waits for that.
      const std::string removed = "Completed and removed from controller for user: acct";
      const auto trace = [&] {
        return testsupport::TempDir::read(root_.file("var/log/velmor/InteractiveTrace.log"));
      };
      for (int i = 0; i < 3000 && countOf(trace(), removed) <= operations_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ++operations_;
      return (*message)["operationData"];
    }
  }

  static int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  void expectCount(const Json& data, const char* what) const {
    const Json stats = data.value("statsData", Json::object());
    const std::string success = stats.value("fileCountSuccessForEngine", std::string());
    if (data.value("completionStatus", -1) != 0 || success != std::to_string(files()))
      throw std::runtime_error(std::string(what) + " did not succeed for every file: " + data.dump());
  }

  const int filesPerFolder_;
  testsupport::TempDir root_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  testsupport::StandInUtility standIn_;
  std::unique_ptr<testsupport::DaemonClient> app_;
  pid_t pid_ = 0;
  int operations_ = 0;
  double lastSeconds_ = 0;
};

struct Spread {
  double median, min, max;
};
Spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int filesPerFolder = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("--files-per-folder=", 0) == 0) {
      filesPerFolder = std::max(1, std::atoi(arg.c_str() + 19));
    } else {
      std::fprintf(stderr, "WholeRoadBench: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "WholeRoadBench: VelmorDaemon runs only as root; run the benchmark as root\n");
    return 1;
  }
  setenv("VELMOR_TEST_BINARY_DIR", VELMOR_BENCH_BINARY_DIR, 1);

  std::vector<Figures> figures;
  for (int r = 0; r < rounds; ++r) {
    try {
      Round round(filesPerFolder);
      round.startDaemon();
      Figures f;
      // The daemon goes first in even rounds, `cp -a` in odd ones.
      const bool daemonFirst = r % 2 == 0;
      if (!daemonFirst) f.backupCopy = round.copyTree();
      f.backup = round.backup(&f.daemonCpuBackup);
      if (daemonFirst) f.backupCopy = round.copyTree();
      if (!daemonFirst) f.restoreCopy = round.copyServerBack();
      f.restore = round.restore(&f.daemonCpuRestore);
      if (daemonFirst) f.restoreCopy = round.copyServerBack();
      std::printf(
          "round %d (%zu files): backup %.2f s, cp -a %.2f s (%.2fx), daemon CPU %.2f s; "
          "restore %.2f s, cp -a %.2f s (%.2fx), daemon CPU %.2f s\n",
          r + 1, round.files(), f.backup, f.backupCopy, f.backup / f.backupCopy, f.daemonCpuBackup, f.restore,
          f.restoreCopy, f.restore / f.restoreCopy, f.daemonCpuRestore);
      std::fflush(stdout);
      figures.push_back(f);
    } catch (const std::exception& e) {
      std::printf("round %d failed: %s\n", r + 1, e.what());
      return 1;
    }
  }
  std::vector<double> backupRatios, restoreRatios, backups, restores;
  for (const Figures& f : figures) {
    backupRatios.push_back(f.backup / f.backupCopy);
    restoreRatios.push_back(f.restore / f.restoreCopy);
    backups.push_back(f.backup);
    restores.push_back(f.restore);
  }
  const Spread b = spreadOf(backupRatios), rs = spreadOf(restoreRatios);
  const Spread bt = spreadOf(backups), rt = spreadOf(restores);
  std::printf(
      "backup:  %.2fx of cp -a, median (spread %.2f..%.2f), n=%d; %.1f s (%.1f..%.1f); goal at most 2x: %s\n",
      b.median, b.min, b.max, rounds, bt.median, bt.min, bt.max, b.median <= 2 ? "met" : "not met");
  std::printf(
      "restore: %.2fx of cp -a, median (spread %.2f..%.2f), n=%d; %.1f s (%.1f..%.1f); goal at most 1.5x: "
      "%s\n",
      rs.median, rs.min, rs.max, rounds, rt.median, rt.min, rt.max, rs.median <= 1.5 ? "met" : "not met");
  return 0;
}
