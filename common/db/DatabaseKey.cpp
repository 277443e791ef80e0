/*
 * Looks the database key up in the shared settings anew on each call.
 */
#include "common/db/DatabaseKey.h"

#include "common/foundation/Settings.h"

namespace velmor {

std::optional<std::string> DatabaseKey::value() {
  auto key = Settings::shared().text(kSettingName);
  if (!key || key->empty()) return std::nullopt;
  return key;
}

}  // namespace velmor
