#include "monitor/update/UpdateHandOff.h"

#include "monitor/status/MonitorUserFiles.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {

std::string UpdateHandOff::requestPath(const std::string& updateFolder) {
  return platform::Paths::join(updateFolder, kRequestName);
}

bool UpdateHandOff::writeRequest(const std::string& updateFolder, bool silent) {
  if (updateFolder.empty()) return false;
  const platform::PlistDict request{{"InstallType", std::string(silent ? "SilentInstall" : "Default")}};
  return MonitorUserFiles::write(requestPath(updateFolder), platform::PropertyList::toXml(platform::PlistValue(request)));
}

}  // namespace velmor::monitor
