// The store's token renewal finds the profile's session by account: the WebSocket route's records name the
// account in the console's form, which must still name the session's user.
#include <gtest/gtest.h>

#include "common/foundation/DKUtilitySystem.h"
#include "daemon/remote/DaemonConsoleStoreHost.h"

namespace velmor::daemon {
namespace {

TEST(DaemonConsoleStoreHostTest, ARenewalNamesTheUserInEitherForm) {
  struct Case {
    const char* what;
    std::string userName, account;
    bool names;
  };
  const std::vector<Case> cases = {
      {"the plain name", "acct", "acct", true},
      {"the plain name in another case", "Acct", "acct", true},
      {"the console's form", "Acct", velmor::DKUtility::modifyDunmeerUserName("acct"), true},
      {"another account's console form", "acct", velmor::DKUtility::modifyDunmeerUserName("other"), false},
      {"another account", "acct", "other", false},
      {"a prefix of the console's form", "acct", "acct_", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DaemonConsoleStoreHost::namesAccount(c.userName, c.account), c.names);
  }
}

}  // namespace
}  // namespace velmor::daemon
