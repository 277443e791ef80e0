// The registry's environment for tests and fuzz harnesses of the daemon core: the console user "alice",
// no home folders, the machine "machine", every resource key answered with itself and no last-login
// details. Callers change the members they need. Header-only, so programs without the test support
// library can use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/UserDS.h"

namespace testsupport {

inline velmor::daemon::UserDS::Environment fakeRegistryEnvironment() {
  velmor::daemon::UserDS::Environment env;
  env.consoleUserName = [] { return std::optional<std::string>("alice"); };
  env.homeDirectoryForUser = [](std::string_view) { return std::optional<std::string>(); };
  env.machineName = [] { return std::string("machine"); };
  env.configValue = [](std::string_view key) { return std::string(key); };
  env.lastLoginDetailsPath = [](std::string_view) { return std::string(); };
  return env;
}

}  // namespace testsupport
