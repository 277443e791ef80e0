#include "daemon/legacy/RsyncQuotaTrimming.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "common/foundation/SSLTunnelConfiguration.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "platform/Format.h"
#include "platform/Process.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

std::vector<std::string> splitAtCarriageReturns(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\r', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

bool isEntry(const std::string& entry) { return !entry.empty() && entry != " " && entry != "\n"; }

}  // namespace

std::string RsyncQuotaTrimming::fullListName(int engine) {
  return engine == 1 ? "ApplicationFilePathInteractiveBackupListA.txt"
                     : "ApplicationFilePathInteractiveBackupListB.txt";
}
std::string RsyncQuotaTrimming::incrementalListName(int engine) {
  return engine == 1 ? "ApplicationFilePathInteractiveBackupIncListA.txt"
                     : "ApplicationFilePathInteractiveBackupIncListB.txt";
}
std::string RsyncQuotaTrimming::sizeName(int engine) {
  return engine == 1 ? "ApplicationFilePathInteractiveBackupSizeA.txt"
                     : "ApplicationFilePathInteractiveBackupSizeB.txt";
}

std::vector<std::string> RsyncQuotaTrimming::sizePassArguments(int engine) const {
  return {m_.executor_,
          "-v",
          "-t",
          engine == 1 ? "-j" : "-J",
          "--compress",
          "--inplace",
          platform::format("--port=%d", static_cast<int>(m_.tunnelPort())),
          "--timeout=90",
          "--block-size=30720",
          "--progress",
          "--relative",
          "--files-from=" + m_.sourceFile(engine),
          "--",  // the target begins with the account's name, which may begin with "-"
          "/",
          SSLTunnelConfiguration::moduleThroughTunnel(m_.user_.UserName()) + "/" + m_.destination_};
}

void RsyncQuotaTrimming::calculateBackupDataSizeForEngine(int engine) {
  const std::string folder = m_.workFolder();
  if (folder.empty()) return;
  for (const std::string& name : {fullListName(engine), sizeName(engine), incrementalListName(engine)}) {
    platform::SecureFile::remove(folder + name);
    platform::SecureFile::writeAtomically(folder + name, "", 0600, m_.owner());
  }
  // The pass reads the files its list names: root runs it only as the profile's user, never without one.
  if (::geteuid() == 0 && m_.profile_.name.empty()) {
    EngineTrace::interactive("The backup size pass has no profile user to run as; it is not run", false);
    return;
  }
  if (!std::filesystem::exists(m_.sourceFile(engine))) return;
  const auto args = sizePassArguments(engine);
  platform::Process child(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
  child.setInheritEnvironment(false);
  child.setEnvironment(m_.rsyncEnvironment());
  // The pass writes its three files where it works: the run's own folder.
  child.setWorkingDirectory(folder);
  if (::geteuid() == 0 && m_.profile_.uid != 0) child.setUser(m_.profile_.name);
  const auto result = child.run();
  if (!result.succeeded()) EngineTrace::interactive("The backup size pass did not end cleanly", false);
}

double RsyncQuotaTrimming::getBackupsetSize(int engine) const {
  const std::string text = platform::SecureFile::readOwned(m_.workFolder() + sizeName(engine),
                                                           platform::SecureFile::kSmallFileBytes, m_.owner())
                               .value_or("");
  if (text.empty() || text == "0") return 0;
  return std::strtod(text.c_str(), nullptr) / 1048576.0;
}

std::vector<std::string> RsyncQuotaTrimming::keptPaths(const std::string& fullList,
                                                       const std::string& incrementalList,
                                                       double& availableMB) {
  std::vector<std::string> kept;
  for (const auto& entry : splitAtCarriageReturns(incrementalList))
    if (isEntry(entry)) kept.push_back(entry);
  for (auto entry : splitAtCarriageReturns(fullList)) {
    if (!isEntry(entry)) continue;
    if (!entry.starts_with('/')) entry = "/" + entry;
    struct stat info {};
    if (::stat(entry.c_str(), &info) != 0) continue;
    const double sizeMB = std::floor(static_cast<double>(info.st_size) / 1048576.0);
    if (availableMB - sizeMB < 0) continue;
    availableMB -= sizeMB;
    kept.push_back(entry);
  }
  return kept;
}

void RsyncQuotaTrimming::updateTransferFilesForEngine(int engine, double& availableMB) {
  const std::string folder = m_.workFolder();
  const auto kept =
      keptPaths(platform::SecureFile::readOwned(folder + fullListName(engine),
                                                platform::SecureFile::kListFileBytes, m_.owner())
                    .value_or(""),
                platform::SecureFile::readOwned(folder + incrementalListName(engine),
                                                platform::SecureFile::kListFileBytes, m_.owner())
                    .value_or(""),
                availableMB);
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) text += (i ? "\n" : "") + kept[i];
  platform::SecureFile::writeAtomically(m_.sourceFile(engine), text, 0600, m_.owner());
}

void RsyncQuotaTrimming::checkforBackupQuotaLimitForEngine(int engine) {
  if (m_.user_.isBusinessUser()) return;
  calculateBackupDataSizeForEngine(engine);
  const double size = getBackupsetSize(engine);
  double& available = m_.totalAvailableQuota_;
  if (std::round(available) > size) {
    available -= size;
  } else if (size > available) {
    updateTransferFilesForEngine(engine, available);
    m_.noBackup2GBLimit_ = true;
  } else {
    available -= size;
    m_.noBackup2GBLimit_ = true;
  }
}

}  // namespace velmor::daemon
