// While it lives, the test process reads the resource and settings of a daemon child under test (the
// shipped database key among them), so it can open what the daemon wrote; the process's own are back after.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/Settings.h"
#include "platform/Bundle.h"

namespace testsupport {

class DaemonSettingsView {
 public:
  explicit DaemonSettingsView(const std::string& bundle) {
    for (const char* name : {"VELMOR_BUNDLE_DIR", "VELMOR_SETTINGS_FILE"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    ::setenv("VELMOR_BUNDLE_DIR", bundle.c_str(), 1);
    ::unsetenv("VELMOR_SETTINGS_FILE");
    reload();
  }
  ~DaemonSettingsView() {
    ::unsetenv("VELMOR_BUNDLE_DIR");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    reload();
  }
  DaemonSettingsView(const DaemonSettingsView&) = delete;
  DaemonSettingsView& operator=(const DaemonSettingsView&) = delete;

 private:
  static void reload() {
    platform::Bundle::main().reloadForTesting();
    velmor::Settings::shared().reloadForTesting();
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace testsupport
