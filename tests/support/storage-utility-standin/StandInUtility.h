// Test access to the storage-utility stand-in: its program path, a temporary "server" folder given to it
// through the environment, an optional failure script, and the record of each run. One per test; not
// thread-safe.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace testsupport {

class StandInUtility {
 public:
  // What one run was given, as the stand-in recorded it.
  struct Call {
    std::string command;
    std::vector<std::string> arguments;
    std::string inputList;                          // the --files-from file, byte for byte
    std::vector<std::string> secrets;               // "--password-file=mode:600 content:..." etc.
    std::vector<std::string> environment;           // "RSYNC_PASSWORD=..." etc.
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
    return std::string(binary ? binary : ".") + "/tests/support/storage-utility-standin/velmor-storage-standin";
  }

  std::string server() const { return dir_.file("server"); }
  // Where an upload of user to "home<serverPath>" keeps a listed file.
  std::string stored(const std::string& user, const std::string& path) const {
    return server() + "/" + user + "/home" + path;
  }

  // Failure directives, one a line ("error ...", "2: exit 3", ...).
  void setScript(const std::string& text) {
    const std::string path = dir_.write("script.txt", text);
    setenv("VELMOR_STANDIN_SCRIPT", path.c_str(), 1);
  }

  std::optional<Call> call(int number) const {
    std::ifstream in(server() + "/.calls/call-" + std::to_string(number) + ".txt", std::ios::binary);
    if (!in) return std::nullopt;
    Call call;
    for (std::string line; std::getline(in, line);) {
      auto value = [&line](std::string_view prefix) { return line.substr(prefix.size()); };
      if (line.rfind("command=", 0) == 0) call.command = value("command=");
      else if (line.rfind("arg=", 0) == 0) call.arguments.push_back(value("arg="));
      else if (line.rfind("input-list=", 0) == 0) call.inputList = unescape(value("input-list="));
      else if (line.rfind("secret", 0) == 0) call.secrets.push_back(value("secret"));
      else if (line.rfind("env:", 0) == 0) call.environment.push_back(value("env:"));
    }
    return call;
  }
  int callCount() const {
    int n = 0;
    while (call(n + 1)) ++n;
    return n;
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

  TempDir dir_;
};

}  // namespace testsupport
