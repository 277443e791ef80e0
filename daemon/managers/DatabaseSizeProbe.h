// Asks the storage utility how large the account's server database is ("--db-type2") and whether that is
// above the threshold the application keeps in a property list ("defaultDBSize"); a database above it is
// searched with the "--search-criteria=2" lists. Every doubt (no answer, error text, no threshold) answers
// no. One probe at a time per object: run it from one thread; terminate() is safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/VDCommandExcecuter.h"

namespace velmor::daemon {

class DatabaseSizeProbe {
 public:
  struct Input {
    std::string executable;
    // Paths of the 0600 files holding the encoded password and private key.
    std::string passwordFile;
    std::string keyFile;
    std::string port;
    std::string proxy;
    std::map<std::string, std::string> proxyEnvironment;
    std::string userName;
    std::string server;
    // The user the utility runs as.
    std::optional<std::string> runAsUser;
    std::string thresholdFile;
  };
  using Trace = std::function<void(std::string_view line)>;

  explicit DatabaseSizeProbe(Trace trace) : trace_(std::move(trace)) {}

  // Runs the utility and waits for it.
  bool isDBSizeMoreThanThresholdForZTSUser(const Input& input);
  // size above the file's "defaultDBSize" (equal is not above); no when the file or the value is missing.
  static bool isDBSizeMoreThanThresholdValue(double size, const std::string& thresholdFile);
  // The list the probe runs, element 0 the executable.
  static std::vector<std::string> arguments(const Input& input);

  // Ends a probe that is running; it then answers no.
  void terminate();

 private:
  Trace trace_;
  std::mutex mutex_;
  std::shared_ptr<VDCommandExcecuter> running_;
  bool terminated_ = false;
};

}  // namespace velmor::daemon
