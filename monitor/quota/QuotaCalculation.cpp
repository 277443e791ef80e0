/*
 * Runs the storage utility's quota command for one account and reports either three figure texts
 * or a failure. calculate() gathers the account's details and secrets, writes the secret files,
 * and starts a Run that carries everything belonging to that one execution. When the utility ends,
 * Run removes the files and calls finished(), which has resultOf() read the output and then calls
 * onSuccess or onFailure. running_ is set from the start of calculate() until just before either
 * callback, so a callback may begin the next calculation.
 */
#include "monitor/quota/QuotaCalculation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <utility>

#include "common/apphelpers/QuotaHandlerData.h"
#include "common/apphelpers/UtilityStringEncoder.h"
#include "common/apphelpers/VDCommandDelegate.h"
#include "common/apphelpers/VDCommandExcecuter.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/logging/UtilitySecretFiles.h"

namespace velmor::monitor {
namespace calculation_detail {

// A missing key reads as empty text, so callers cannot tell it from a stored empty value.
std::string textOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

// The user's own folder of mode 0700, made when missing; false for a link or another owner's folder.
bool privateFolder(const std::string& path) {
  std::error_code ignored;
  // The error can be ignored because the check below judges what is really there, whether just
  // made or already present.
  std::filesystem::create_directories(path, ignored);
  struct stat info {};
  // lstat looks at the link itself, where stat would follow it and accept the folder it points to.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  return (info.st_mode & 0777) == 0700 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace calculation_detail

// One execution with the secret files it needs. Keeping them together ties the files' life to the
// run: dropping the Run drops its files too.
struct QuotaCalculation::Run : app::VDCommandDelegate {
  std::unique_ptr<UtilitySecretFiles> secrets;
  app::VDCommandExcecuter runner;
  std::function<void(const std::string&, const std::string&)> done;
  void ztsTaskFinished(app::VDCommandExcecuter& finished) override {
    secrets.reset();  // the secret files go as soon as the utility has ended
    // The callback is moved to a local first, so a new calculate() made from inside it can clear
    // done without destroying the function being executed.
    if (auto call = std::move(done)) call(finished.outStr(), finished.errorStr());
  }
};

QuotaCalculation::QuotaCalculation(Options options) : options_(std::move(options)) {}

QuotaCalculation::~QuotaCalculation() {
  // The callback captures this; clearing it keeps a run that ends later from calling into a
  // destroyed object.
  if (run_) run_->done = nullptr;
}

std::vector<std::string> QuotaCalculation::arguments(const platform::PlistDict& details, const std::string& port,
                                                     const std::string& passwordFile, const std::string& keyFile,
                                                     const std::string& proxyArgument) {
  std::string user = calculation_detail::textOf(details, "VelmorUsername");
  // Lowers ASCII letters only, independent of the locale; other bytes stay as they are.
  for (char& c : user)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::vector<std::string> out{"--get-quota", "--timeout=30", "--port=" + port, "--password-file=" + passwordFile,
                               "--pvt-key=" + keyFile, "--xml-output", "--encode"};
  if (!proxyArgument.empty()) out.push_back(proxyArgument);
  // The remote source comes last, after the options: user "User1" on server "s1" gives
  // "user1@s1::home/".
  out.push_back(user + "@" + calculation_detail::textOf(details, "serverName") + "::home/");
  return out;
}

std::optional<QuotaCalculation::Result> QuotaCalculation::resultOf(const std::string& output, const std::string& error,
                                                                   std::optional<std::string>& failure) {
  failure.reset();
  // Both streams are searched before any parsing, so figures printed beside an error are not used.
  for (const std::string* text : {&output, &error})
    if (text->find("ERROR") != std::string::npos || text->find("error") != std::string::npos) {
      failure = output;
      return std::nullopt;
    }
  // No output and no error word: failure stays nullopt, and onFailure gets no text to show.
  if (output.empty()) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(output);
  // For example, the lines <a x="1" and y="2"> become the single line <a x="1" y="2">, and joining
  // goes on until the collected line ends with ">".
  for (std::string line; std::getline(in, line);) {
    // A "<" line cut before its ">" goes on with the next one, joined by a blank.
    if (!lines.empty() && lines.back().starts_with("<") && !lines.back().ends_with(">"))
      lines.back() += " " + line;
    else
      lines.push_back(line);
  }
  Result result;
  for (const auto& line : lines) {
    // Fresh for each line, so a value from one line cannot pass for another's. Lines that do not
    // parse are skipped, later values replace earlier ones, and a figure that was never found
    // stays an empty text in a result that still counts as success.
    app::QuotaHandlerData data;
    if (DKSYNCParser::ParseLineStr(line, data, 5, SyncParserBuild::application) != 0) continue;
    if (data.totalQuota()) result.totalquota = *data.totalQuota();
    if (data.usedQuota()) result.usedquota = *data.usedQuota();
    if (data.totalFilesCount()) result.filecount = *data.totalFilesCount();
  }
  return result;
}

void QuotaCalculation::fail(const std::optional<std::string>& error) {
  running_ = false;
  if (options_.onFailure) options_.onFailure(error);
}

void QuotaCalculation::finished(const std::string& output, const std::string& error) {
  running_ = false;
  std::optional<std::string> failure;
  const auto result = resultOf(output, error, failure);
  if (!result) {
    if (options_.onFailure) options_.onFailure(failure);
    return;
  }
  if (options_.onSuccess) options_.onSuccess(*result);
}

// True does not mean that the utility runs: once the details are found, a failed start also
// returns true, with onFailure already called before the return. Only a call made while another
// calculation is running returns false without any callback.
bool QuotaCalculation::calculate(const std::string& account) {
  auto trace = [this](const std::string& line) {
    if (options_.trace) options_.trace(line);
  };
  if (running_) return false;
  // Set before the host's functions are called, so a calculate() made from one of them is refused.
  running_ = true;
  if (run_) run_->done = nullptr;
  run_.reset();
  const auto details = options_.loginDetails ? options_.loginDetails(account) : std::nullopt;
  if (!details) {
    fail(std::nullopt);
    return false;
  }
  auto zts = details->find("isZTS");
  if (zts == details->end() || !zts->second.boolValue(false)) {
    fail(std::nullopt);
    return true;
  }
  auto password = options_.encodedPassword ? options_.encodedPassword(*details) : std::nullopt;
  // The clear password is asked for only when no encoded one is stored.
  const auto clearPassword = password || !options_.clearPassword ? std::nullopt : options_.clearPassword(*details);
  const auto key = options_.privateKey ? options_.privateKey(*details) : std::nullopt;
  if (!password && !clearPassword) {
    trace("Quota calculation: no password stored for the account\n");
    fail(std::nullopt);
    return true;
  }
  if (!calculation_detail::privateFolder(options_.runFolder)) {
    trace("Quota calculation: the run folder could not be made\n");
    fail(std::nullopt);
    return true;
  }
  if (!password) {
    password = app::UtilityStringEncoder({options_.executable, options_.runFolder, options_.encodePrefix,
                                          options_.encodeTimeout, options_.trace})
                   .encode(*clearPassword, true);
    if (password->empty()) trace("Quota calculation: the password could not be encoded\n");
  }
  auto run = std::make_shared<Run>();
  run->secrets = std::make_unique<UtilitySecretFiles>(options_.runFolder);
  std::string error;
  // The key is written only after the password file succeeded, so the single test of keyFile
  // covers both failures and error still holds the text of the one that happened. A missing
  // private key is no failure: its file is written empty.
  const auto passwordFile = run->secrets->write("password", *password, error);
  const auto keyFile = passwordFile ? run->secrets->write("key", key.value_or(std::string()), error) : std::nullopt;
  if (!keyFile) {
    trace("Quota calculation: the secret files could not be made: " + error + "\n");
    fail(std::nullopt);
    return true;
  }
  run->runner.setCommandString(options_.executable);
  run->runner.setCommandArguments(arguments(*details, options_.port ? options_.port() : std::string(), *passwordFile,
                                            *keyFile, options_.proxyArgument ? options_.proxyArgument() : std::string()));
  if (options_.proxyEnvironment) run->runner.setEnvironment(options_.proxyEnvironment());
  // Callback and delegate are set before the start, as the end may be reported any time after it.
  run->done = [this](const std::string& output, const std::string& err) { finished(output, err); };
  run->runner.setDelegate(run);
  if (!run->runner.performAsynchronousExecutionFor(app::ExecuterType::plain, std::nullopt)) {
    // Removes the files before onFailure is called, instead of leaving them until run goes out of
    // scope.
    run->secrets.reset();
    trace("Quota calculation: the storage utility could not start\n");
    fail(std::nullopt);
    return true;
  }
  // Keeps the run alive after this function returns; the next calculate() lets go of it.
  run_ = std::move(run);
  return true;
}

}  // namespace velmor::monitor
