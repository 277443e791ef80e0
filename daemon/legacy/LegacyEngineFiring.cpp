#include "daemon/legacy/LegacyEngineFiring.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/apphelpers/VelmorProcessLib.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "platform/Paths.h"

extern char** environ;

namespace velmor::daemon {

namespace legacy_firing_detail {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) out += (i > from ? "\n" : "") + parts[i];
  return out;
}

constexpr std::string_view kSecretOptions[] = {"--password-file=", "--pvt-key="};

}  // namespace legacy_firing_detail

using namespace legacy_firing_detail;

LegacyEngineFiring::UtilityRun LegacyEngineFiring::utilityRunOf(const LegacyFiringValues& v) {
  if (v.isRestore) return UtilityRun::restore;
  if (v.isLocalBackup) return v.isDedupAccount ? UtilityRun::localDedupBackup : UtilityRun::localBackup;
  return v.isDedupAccount ? UtilityRun::onlineDedupBackup : UtilityRun::onlineBackup;
}

std::vector<std::string> LegacyEngineFiring::utilityArguments(const LegacyFiringValues& v) {
  const std::string out = "--o=" + v.outputFile;
  const std::string err = "--e=" + v.errorFile;
  const std::string temp = "--temp=" + v.temporaryFolder;
  const std::string bw = "--bw-file=" + v.bandwidthFile;
  const std::string key = "--pvt-key=" + v.keyFile;
  const std::string password = "--password-file=" + v.passwordFile;
  const std::string cancel = "--chk-cancel=" + v.cancelFile;
  const std::string list = "--files-from=" + v.inputFile;
  // One "--def-local=": the key's kind is said once.
  const std::string defLocal = std::string("--def-local=") + (v.defaultKey ? "1" : "0");
  const std::string encode = v.encodeNames ? "--encode" : "";
  const std::string portable = "--portable-dest=" + v.destinationPath + "/";

  const UtilityRun run = utilityRunOf(v);
  std::vector<std::string> a;
  if (run == UtilityRun::restore) {
    const bool marker = v.sourceRoot && *v.sourceRoot == kNoRootMarker;
    const std::string relative = marker ? "--no-relative" : "--relative";
    const std::string source = !v.sourceRoot || marker ? "/" : *v.sourceRoot;
    a = {v.executable, out, err, relative, "--type", "--add-progress", "--xml-output", "--encode", temp,
         v.portArgument, "--timeout=900", v.proxyArgument, key, password, cancel, list,
         lowered(v.recordUserName) + "@" + v.recordServer + "::dunmeer/" + source, v.restoreDestination};
    // No empty argument for a missing proxy, and no key option for the service-managed key.
    std::erase_if(a, [&](const std::string& s) { return s.empty() || (v.defaultKey && s == key); });
    return a;
  }

  std::string remote = lowered(v.userName) + "@" + v.serverName + "::dunmeer";
  if (!v.isLocalBackup) remote += "/";
  if (v.multipleMacEnabled && !v.destinationPath.empty() && !v.inputFileEmpty &&
      (!v.isDedupAccount || v.isLocalBackup))
    remote += v.destinationPath + "/";

  switch (run) {
    case UtilityRun::onlineBackup:
    case UtilityRun::onlineDedupBackup:
      a = {v.executable, out, err, "--relative", "--add-progress", "--xml-output", encode, "--timeout=900", temp,
           v.portArgument, bw, v.proxyArgument};
      if (!v.defaultKey) a.push_back(key);
      a.insert(a.end(), {cancel, list, "/", remote});
      if (run == UtilityRun::onlineDedupBackup) {
        if (v.dedupStatus) a.push_back("--seekid");
        a.push_back("--nick-name=" + v.nickName);
        a.push_back("--device-id=" + v.deviceId);
      }
      break;
    case UtilityRun::localBackup:
    case UtilityRun::localDedupBackup:
      a = {v.executable, out, err, defLocal, bw, v.proxyArgument, "--relative", "--no-versions", "--encode",
           "--enc-opt", "--add-progress", "--xml-output", "--portable", portable, temp, v.portArgument, key,
           password};
      if (run == UtilityRun::localBackup) a.push_back(cancel);
      a.insert(a.end(), {list, "/", remote});
      // A local run names no proxy, and the key's kind only once its checksums are validated.
      std::erase_if(a, [&](const std::string& s) {
        return s.starts_with("--proxy=") || (!v.checksumsValidated && s == defLocal);
      });
      break;
    case UtilityRun::restore:
      break;
  }
  if (!v.encodeNames) std::erase_if(a, [](const std::string& s) { return s.empty(); });
  return a;
}

std::string LegacyEngineFiring::bandwidthLimit(int percentage) {
  const int bounded = std::clamp(percentage, 0, 100);
  // Whole hundredths: 327.65 per percent, rounded up.
  const long long rate = (static_cast<long long>(bounded) * 32765 + 99) / 100;
  return "--bwlimit=" + std::to_string(rate);
}

std::vector<std::string> LegacyEngineFiring::rsyncArguments(int engine, const LegacyFiringValues& v) {
  // The operands come after "--": the server's operand begins with the account's name, maybe with "-".
  const std::string port = "--port=" + std::to_string(v.tunnelPort);
  const std::string errorLog = "--errlog-from=" + v.errorFile;
  const std::string list = "--files-from=" + v.inputFile;
  if (v.isRestore) {
    const std::string root = v.sourceRoot.value_or("");
    // Through the tunnel: its local end on this computer.
    const std::string user = engine == 1 ? lowered(v.recordUserName) : v.recordUserName;
    const std::string folder = engine == 1 ? "/" + root : root + "/";
    const std::string remote = SSLTunnelConfiguration::moduleThroughTunnel(user) + folder;
    return {v.executable, "--compress", "-v", "-t", "--timeout=900", port, errorLog, "--progress",
            "--block-size=30720", list, "--chk-cancel=" + v.cancelFile, "--", remote, v.restoreDestination};
  }
  std::string remote = SSLTunnelConfiguration::moduleThroughTunnel(v.userName);
  if (v.multipleMacEnabled && !v.destinationPath.empty()) remote += "/" + v.destinationPath;
  return {v.executable, "--relative", "-z", "--compress", "-v", "-t", "--inplace",
          bandwidthLimit(v.throttlePercentage), "--timeout=900", port, errorLog, "--progress",
          "--block-size=30720", list, "--", "/", remote};
}

std::string LegacyEngineFiring::tracedCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    std::string shown = argument;
    for (const std::string_view option : kSecretOptions)
      if (argument.starts_with(option)) shown = std::string(option) + "****";
    line += (line.empty() ? "" : " ") + shown;
  }
  return line;
}

std::optional<std::string> LegacyEngineFiring::setSourceFileContents(const std::string& list, const std::string& inputFile,
                                                                     bool restoreWithoutMirror,
                                                                     std::optional<platform::SecureFile::Owner> owner) {
  const auto text = platform::SecureFile::readOwned(list, platform::SecureFile::kListFileBytes, owner);
  if (!text) return std::nullopt;
  std::string body = *text;
  std::string root;
  if (restoreWithoutMirror) {
    const auto parts = lines(*text);
    root = parts.front();
    body = joined(parts, 1);
  }
  platform::SecureFile::remove(inputFile);
  if (!platform::SecureFile::writeAtomically(inputFile, body, 0600, owner)) return std::nullopt;
  platform::SecureFile::remove(list);
  return root;
}

std::optional<std::string> LegacyEngineFiring::setRestoreSourceFileContents(
    const std::string& list, const std::string& inputFile, bool storageService,
    std::optional<platform::SecureFile::Owner> owner) {
  const auto text = platform::SecureFile::readOwned(list, platform::SecureFile::kListFileBytes, owner);
  if (!text) return std::nullopt;
  auto parts = lines(*text);
  const std::string root = parts.front();
  parts.erase(parts.begin());
  if (storageService)
    for (std::string& line : parts) line = root + "/" + line;
  platform::SecureFile::remove(inputFile);
  if (!platform::SecureFile::writeAtomically(inputFile, joined(parts), 0600, owner)) return std::nullopt;
  return storageService ? std::string("/") : root;
}

std::map<std::string, std::string> LegacyEngineFiring::childEnvironment(const std::map<std::string, std::string>& keys) {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) environment[text.substr(0, eq)] = text.substr(eq + 1);
  }
  environment["SHELL"] = "/bin/sh";
  for (const auto& [name, value] : keys) environment[name] = value;
  return environment;
}

bool LegacyEngineFiring::start(VelmorProcessLib& runner, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environmentKeys,
                               const std::string& profileUser, const std::string& inputFile,
                               const std::string& outputFile, const std::string& errorTextFile) {
  if (arguments.empty() || ::access(inputFile.c_str(), F_OK) != 0) return false;
  runner.setEnvironment(childEnvironment(environmentKeys));
  if (!outputFile.empty()) runner.setOutDataText(outputFile);
  if (!errorTextFile.empty()) runner.setErrorDataText(errorTextFile);
  if (!profileUser.empty() && ::geteuid() == 0) runner.setUser(profileUser);
  runner.setArguments(arguments);
  runner.startProcess();
  return true;
}

}  // namespace velmor::daemon
