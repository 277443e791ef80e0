#include "app/link/MainControllerActions.h"

#include <sys/stat.h>

#include "common/apphelpers/DKLogger.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::app {

std::string MainControllerActions::pathForApplicationFile(int fileId) const {
  return VDSupportFileManager::vdFileManager().pathForApplicationFile(fileId);
}

std::string MainControllerActions::homeFolder() const { return platform::Paths::homeDirectory(); }

std::string MainControllerActions::remoteDetailsFolder() const {
  const std::string account = signedInAccountName();
  const std::string form = velmor::DKLocalizedString("RemoteDetailsFolderPath");
  if (account.empty() || form.empty() || form == "RemoteDetailsFolderPath") return {};
  std::string path = platform::format(form, account);
  if (path.rfind("~/", 0) == 0) path = platform::Paths::join(homeFolder(), path.substr(2));
  return platform::Paths::standardize(path);
}

bool MainControllerActions::isOnMountedVolume(const std::string& path) const {
  const std::string root = platform::Paths::standardize(platform::Paths::volumesRoot());
  if (!platform::Paths::isInside(path, root) || path == root) return false;
  std::string rest = path.substr(root.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  const std::string volume = platform::Paths::join(root, rest.substr(0, rest.find('/')));
  struct stat volumeInfo {}, rootInfo {};
  if (::stat(volume.c_str(), &volumeInfo) != 0 || ::stat(root.c_str(), &rootInfo) != 0) return false;
  return S_ISDIR(volumeInfo.st_mode) && volumeInfo.st_dev != rootInfo.st_dev;
}

void MainControllerActions::trace(const std::string& line) { DKLogger::logAppInterfaceTrace(line); }

}  // namespace velmor::app
