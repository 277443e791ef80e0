// The status window's on-demand quota calculation of a storage-service account: the storage utility's
// quota command runs in the background with the account's encoded password and private key as 0600 files
// of a 0700 folder of the user's run folder (their paths alone in the arguments; the files go when the run
// ends), and its option-5 lines give the total, used and file-count texts. An account without a stored
// encoded password has its clear password encoded first by the utility's string encoding (in the storage
// service's form, through files of the same folder, before the run starts); an encoding that gives nothing
// leaves the password file empty. One calculation at a time. Every start that fails ends in onFailure, so
// the window's spinner stops. Main thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class QuotaCalculation {
 public:
  struct Result {
    std::string totalquota, usedquota, filecount;
    bool operator==(const Result&) const = default;
  };
  struct Options {
    std::string executable;  // ExecuterPathZTS
    std::string runFolder;   // the user's run folder (made 0700 when missing)
    std::function<std::optional<platform::PlistDict>(const std::string& account)> loginDetails;
    // The encoded password and private key of the details; nullopt when there is none.
    std::function<std::optional<std::string>(const platform::PlistDict& details)> encodedPassword;
    std::function<std::optional<std::string>(const platform::PlistDict& details)> privateKey;
    // The clear password of the details, encoded when no encoded one is stored; nullopt when there is none.
    std::function<std::optional<std::string>(const platform::PlistDict& details)> clearPassword;
    std::string encodePrefix;  // StringEncodePrefix
    std::chrono::milliseconds encodeTimeout = std::chrono::seconds(30);
    std::function<std::string()> port;
    std::function<std::string()> proxyArgument;
    std::function<std::map<std::string, std::string>()> proxyEnvironment;
    std::function<void(const Result&)> onSuccess;
    std::function<void(const std::optional<std::string>& error)> onFailure;
    std::function<void(const std::string&)> trace;
  };

  explicit QuotaCalculation(Options options);
  ~QuotaCalculation();

  // `calculateQuotaForNormalUserWithUserName:`: false when none was started (one runs, or no details).
  bool calculate(const std::string& account);
  bool running() const { return running_; }

  // The arguments of a run.
  static std::vector<std::string> arguments(const platform::PlistDict& details, const std::string& port,
                                            const std::string& passwordFile, const std::string& keyFile,
                                            const std::string& proxyArgument);
  // The end of a run: the figures, or the failure's text (nullopt: nothing to say).
  static std::optional<Result> resultOf(const std::string& output, const std::string& error,
                                        std::optional<std::string>& failure);

 private:
  struct Run;
  void finished(const std::string& output, const std::string& error);
  void fail(const std::optional<std::string>& error);

  Options options_;
  bool running_ = false;
  std::shared_ptr<Run> run_;
};

}  // namespace velmor::monitor
