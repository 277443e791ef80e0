// Test access to the storage-utility stand-in: its program path, a temporary "server" folder given to it
// through the environment, an optional script that shapes its runs, and the record of each run. One per
// test; not thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace testsupport {

class StandInUtility {
 public:
  // Owner and mode of a secret file as the run found it.
  struct SecretFile {
    std::string option;  // "--password-file" or "--pvt-key"
    bool missing = false;
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;
  };

  // What one run was given, as the stand-in recorded it.
  struct Call {
    std::string command;
    std::optional<uid_t> uid;  // the user the run ran as
    std::optional<gid_t> gid;
    std::optional<pid_t> pid;  // the run's process, for a test that ends it by another hand
    std::vector<std::string> arguments;
    std::string inputList;             // the --files-from file, byte for byte
    std::vector<std::string> secrets;  // "--password-file=mode:600 content:..." etc.
    std::vector<SecretFile> secretFiles;
    std::vector<std::string> environment;  // "RSYNC_PASSWORD=..." etc.
    std::vector<std::string> events;       // "held", "resumed", "limit 50", "waiting", "cancelled", "exit 0"

    bool hasEvent(const std::string& event) const {
      for (const auto& e : events)
        if (e == event) return true;
      return false;
    }
  };

  StandInUtility() {
    setenv("VELMOR_STANDIN_SERVER", server().c_str(), 1);
    unsetenv("VELMOR_STANDIN_SCRIPT");
  }
  ~StandInUtility() {
    unsetenv("VELMOR_STANDIN_SERVER");
    unsetenv("VELMOR_STANDIN_SCRIPT");
  }
  StandInUtility(const StandInUtility&) = delete;
  StandInUtility& operator=(const StandInUtility&) = delete;

  // The stand-in program, built beside the tests.
  static std::string program() {
    const char* binary = std::getenv("VELMOR_TEST_BINARY_DIR");
    return std::string(binary ? binary : ".") +
           "/tests/support/storage-utility-standin/velmor-storage-standin";
  }

  std::string server() const { return dir_.file("server"); }
  // Where an upload of user to "<user>@host::<module><serverPath>" keeps a listed file.
  std::string stored(const std::string& user, const std::string& path,
                     const std::string& module = "home") const {
    return server() + "/" + user + "/" + module + path;
  }
  // Version n (from 1) of a file stored at stored(user, path, module).
  std::string version(const std::string& user, const std::string& path, int n,
                      const std::string& module = "home") const {
    return server() + "/.versions/" + user + "/" + module + path + "/" + std::to_string(n);
  }
  // Where a trashed file lies; a restore with --trash reads it there.
  std::string trashed(const std::string& user, const std::string& path,
                      const std::string& module = "home") const {
    return server() + "/.trash/" + user + "/" + module + path;
  }

  // The account's change history that a sync check (--app-index64) reads: a change of a file ("F") or a
  // folder ("D") at that index, the server index's re-creation time, the device registered for the account.
  void addServerChange(const std::string& user, long long index, const std::string& restype,
                       const std::string& path) const {
    std::filesystem::create_directories(server() + "/.index/" + user);
    std::ofstream(server() + "/.index/" + user + "/changes", std::ios::app)
        << index << " " << restype << " " << path << "\n";
  }
  void setServerIndexFacts(const std::string& user, const std::string& recreateTime,
                           const std::string& deviceId = "") const {
    dir_.write("server/.index/" + user + "/recreate-time", recreateTime + "\n");
    if (!deviceId.empty()) dir_.write("server/.index/" + user + "/device-id", deviceId + "\n");
  }

  // Content the server holds for a dedup check ("--dedup-check"), by checksum, and the links such checks
  // made ("<checksum> <path>" lines).
  void addStoredContent(const std::string& user, const std::string& checksum) const {
    dir_.write("server/.content/" + user + "/" + checksum, checksum);
  }
  std::string contentLinks(const std::string& user) const {
    return TempDir::read(server() + "/.content/" + user + "/links");
  }

  // Directives, one a line ("error ...", "2: exit 3", ...); the program's header lists them.
  void setScript(const std::string& text) {
    const std::string path = dir_.write("script.txt", text);
    setenv("VELMOR_STANDIN_SCRIPT", path.c_str(), 1);
  }

  // For runs as another user: the server folder becomes that user's, and the folder holding it and the
  // script may be passed through (not listed) by others.
  void shareWith(uid_t uid, gid_t gid) const {
    namespace fs = std::filesystem;
    fs::create_directories(server());
    ::chmod(dir_.path().c_str(), 0711);
    [[maybe_unused]] const int result = ::chown(server().c_str(), uid, gid);
    for (const auto& entry : fs::recursive_directory_iterator(server()))
      [[maybe_unused]] const int each = ::lchown(entry.path().c_str(), uid, gid);
  }

  std::optional<Call> call(int number) const {
    std::ifstream in(server() + "/.calls/call-" + std::to_string(number) + ".txt", std::ios::binary);
    if (!in) return std::nullopt;
    Call call;
    for (std::string line; std::getline(in, line);) {
      auto value = [&line](std::string_view prefix) { return line.substr(prefix.size()); };
      if (line.rfind("command=", 0) == 0)
        call.command = value("command=");
      else if (line.rfind("uid=", 0) == 0)
        call.uid = static_cast<uid_t>(std::stoul(value("uid=")));
      else if (line.rfind("gid=", 0) == 0)
        call.gid = static_cast<gid_t>(std::stoul(value("gid=")));
      else if (line.rfind("pid=", 0) == 0)
        call.pid = static_cast<pid_t>(std::stol(value("pid=")));
      else if (line.rfind("arg=", 0) == 0)
        call.arguments.push_back(value("arg="));
      else if (line.rfind("input-list=", 0) == 0)
        call.inputList = unescape(value("input-list="));
      else if (line.rfind("secret-file=", 0) == 0)
        call.secretFiles.push_back(secretFile(value("secret-file=")));
      else if (line.rfind("secret", 0) == 0)
        call.secrets.push_back(value("secret"));
      else if (line.rfind("env:", 0) == 0)
        call.environment.push_back(value("env:"));
      else if (line.rfind("event=", 0) == 0)
        call.events.push_back(value("event="));
    }
    return call;
  }
  int callCount() const {
    int n = 0;
    while (call(n + 1)) ++n;
    return n;
  }

  // Waits until run `number` has recorded the event; false when it has not within the limit (a bound
  // against a test hanging, not a measure of speed).
  bool waitForEvent(int number, const std::string& event,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (const auto c = call(number); c && c->hasEvent(event)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  const TempDir& dir() const { return dir_; }

 private:
  static std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
        out += '\n';
        ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  // "--pvt-key uid:1000 gid:1000 mode:600" or "--pvt-key missing".
  static SecretFile secretFile(const std::string& text) {
    SecretFile file;
    std::istringstream in(text);
    in >> file.option;
    for (std::string field; in >> field;) {
      if (field == "missing")
        file.missing = true;
      else if (field.rfind("uid:", 0) == 0)
        file.uid = static_cast<uid_t>(std::stoul(field.substr(4)));
      else if (field.rfind("gid:", 0) == 0)
        file.gid = static_cast<gid_t>(std::stoul(field.substr(4)));
      else if (field.rfind("mode:", 0) == 0)
        file.mode = static_cast<unsigned>(std::stoul(field.substr(5), nullptr, 8));
    }
    return file;
  }

  TempDir dir_;
};

}  // namespace testsupport
