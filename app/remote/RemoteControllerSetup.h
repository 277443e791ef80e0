// What the shell gives every remote-operation controller before its first request: the storage utility
// of the account's kind (the resource keys "ExecuterPathZTS" or "ExecuterPath") and, for storage-service
// accounts, the proxy settings file (file id 94). Main thread.
#pragma once

#include <string>

#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/User.h"

namespace velmor::app {

template <class Controller>
void setUserAndProxyToObject(Controller& controller) {
  const bool storageService = User::sharedUser().isZTSUser();
  if constexpr (requires { controller.setProxyObjectWithSettingsFile(std::string()); }) {
    if (storageService)
      controller.setProxyObjectWithSettingsFile(VDSupportFileManager::vdFileManager().pathForApplicationFile(94));
  }
  controller.setExecutorPath(DKLocalizedString(storageService ? "ExecuterPathZTS" : "ExecuterPath"));
}

}  // namespace velmor::app
