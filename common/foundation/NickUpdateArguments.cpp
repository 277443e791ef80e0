#include "common/foundation/NickUpdateArguments.h"

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"

namespace velmor {

NickUpdateArguments NickUpdateArguments::current() {
  return {"--os=Linux " + DKUtility::MacOSVersionWithBugfix(),
          "--location=" + Settings::shared().text("NickUpdateLocation", "Home")};
}

}  // namespace velmor
