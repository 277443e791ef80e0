#include "daemon/legacy/LegacyQuotaTrim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "common/foundation/AccountNames.h"
#include "common/foundation/QuotaCache.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/legacy/RsyncQuotaTrimming.h"
#include "platform/FileIdentity.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace legacy_quota_detail {

// A file of the pass's, read without a link and with a bound; empty when there is none.
std::string readPassFile(const std::string& path) {
  const platform::SecureFile::Fd fd = platform::SecureFile::openForReading(path);
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > LegacyQuotaTrim::kFileLimit)
    return {};
  return platform::SecureFile::readAll(fd.get(), LegacyQuotaTrim::kFileLimit).value_or("");
}

// A stored figure: a number, a plain number's text (as some refreshes store it) or the scrambled text.
double figure(const platform::PlistDict& details, const char* key) {
  const auto found = details.find(key);
  if (found == details.end()) return 0;
  const double value = QuotaCache::quotaNumber(&found->second);
  return std::isfinite(value) ? value : 0;
}

}  // namespace legacy_quota_detail

using namespace legacy_quota_detail;

std::optional<double> LegacyQuotaTrim::availableMegabytes(const std::string& account) {
  if (!isValidAccountName(account)) return std::nullopt;
  const auto path = ConfiguredPath::forKey("UserDetailsPath", {account});
  const auto details = path ? platform::PropertyList::readDictionary(*path) : std::nullopt;
  if (!details || details->find("TOTALQUOTASIZE") == details->end()) return std::nullopt;
  const double used = std::max(0.0, figure(*details, "USEDQUOTASIZE"));
  return std::max(0.0, figure(*details, "TOTALQUOTASIZE") - used);
}

std::vector<std::string> LegacyQuotaTrim::sizePassArguments(int engine, const Job& job, const std::string& input) {
  // The target names the destination once: a doubled "/" counts once and a final "/" is dropped.
  std::string target = SSLTunnelConfiguration::moduleThroughTunnel(job.userName) + "/" + job.destination;
  for (std::size_t at; (at = target.find("//")) != std::string::npos;) target.erase(at, 1);
  while (target.ends_with('/')) target.pop_back();
  return {job.executable,
          "-v",
          "-t",
          engine == 1 ? "-j" : "-J",
          "--compress",
          "--inplace",
          "--port=" + std::to_string(job.tunnelPort),
          "--timeout=90",
          "--block-size=30720",
          "--progress",
          "--relative",
          "--files-from=" + input,
          "--",  // the target begins with the account's name, which may begin with "-"
          "/",
          target};
}

LegacyQuotaTrim::Outcome LegacyQuotaTrim::checkforBackupQuotaLimitForEngine(int engine, const Job& job,
                                                                           const std::string& input,
                                                                           double& availableMB) {
  Outcome outcome;
  const std::string folder = job.folder.ends_with('/') ? job.folder : job.folder + "/";
  const std::string full = folder + RsyncQuotaTrimming::fullListName(engine);
  const std::string incremental = folder + RsyncQuotaTrimming::incrementalListName(engine);
  const std::string size = folder + RsyncQuotaTrimming::sizeName(engine);
  for (const std::string& file : {full, size, incremental}) {
    platform::SecureFile::remove(file);
    platform::SecureFile::writeAtomically(file, "", 0600, job.owner);
  }
  struct stat st {};
  // The pass reads the files its list names: root runs it only as the job's user, never without one.
  if (::geteuid() == 0 && job.profile.empty()) {
    DKBackupProgressLogger::progressLogger().logScheduleTrace(
        "The backup size pass has no user of the job's to run as; it is not run", true);
  } else if (::stat(input.c_str(), &st) == 0) {
    const auto args = sizePassArguments(engine, job, input);
    std::string traced;
    for (std::size_t i = 0; i < args.size(); ++i)
      traced += (i ? " " : "") + ((i == 0 || i == 11) ? "\"" + args[i] + "\"" : args[i]);
    DKBackupProgressLogger::progressLogger().logScheduleTrace(traced, true);
    platform::Process pass(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
    pass.setEnvironment(job.environment);
    pass.setWorkingDirectory(job.folder);
    if (::geteuid() == 0 && job.owner.uid != 0) pass.setUser(job.profile);
    pass.run();
  }
  const std::string sizeText = readPassFile(size);
  const double bytes = sizeText.empty() ? 0 : std::strtod(sizeText.c_str(), nullptr);
  outcome.sizeMB = std::isfinite(bytes) && bytes > 0 ? bytes * 9.5367431640625e-7 : 0;
  const double rounded = std::round(availableMB);
  if (rounded > outcome.sizeMB) {
    availableMB -= outcome.sizeMB;
    return outcome;
  }
  outcome.limitReached = true;
  if (outcome.sizeMB <= rounded) {
    availableMB -= outcome.sizeMB;
    return outcome;
  }
  // Over the quota: the candidates are measured as the profile user sees them.
  std::vector<std::string> kept;
  {
    std::optional<platform::FileIdentity> identity;
    if (::geteuid() == 0 && job.owner.uid != 0)
      if (const auto user = platform::FileIdentity::User::forName(job.profile)) identity.emplace(*user);
    if (identity && !identity->ok()) return outcome;
    kept = RsyncQuotaTrimming::keptPaths(readPassFile(full), readPassFile(incremental), availableMB);
  }
  std::string text;
  for (const std::string& entry : kept) {
    // A name holding a line feed would become two entries of the engine's list.
    if (entry.find('\n') != std::string::npos) continue;
    text += (text.empty() ? "" : "\n") + entry;
  }
  platform::SecureFile::writeAtomically(input, text, 0600, job.owner);
  outcome.trimmed = true;
  return outcome;
}

}  // namespace velmor::daemon
