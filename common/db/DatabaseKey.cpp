#include "common/db/DatabaseKey.h"

#include "common/foundation/Settings.h"

namespace velmor {

std::string DatabaseKey::value() { return Settings::shared().text(kSettingName, kDefaultValue); }

}  // namespace velmor
