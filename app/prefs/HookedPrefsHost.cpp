/*
 * Posts a named notice to the given center, or the default one when none was given; empty names
 * are dropped.
 */
#include "app/prefs/HookedPrefsHost.h"

#include "platform/DistributedNotificationCenter.h"

namespace velmor::app {

void HookedPrefsHost::postDistributed(const std::string& name, const platform::PlistDict& userInfo) {
  if (name.empty()) return;
  (center_ ? *center_ : platform::DistributedNotificationCenter::defaultCenter()).post(name, userInfo);
}

}  // namespace velmor::app
