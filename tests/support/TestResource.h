// Points the bundle at a Localizable.plist written into a temporary folder for one test, and back at
// nothing when it goes. Not thread-safe: one per test at a time.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "common/foundation/Settings.h"
#include "platform/Bundle.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class TestResource {
 public:
  // A resource holding these keys and values.
  explicit TestResource(const platform::PlistDict& values)
      : TestResource(std::optional<std::string>(platform::PropertyList::toXml(platform::PlistValue(values)))) {}
  // A resource file with exactly this text, or (nullopt) a resource folder without the file.
  explicit TestResource(std::optional<std::string> text) {
    const std::string bundle = dir_.file("bundle");
    if (text) dir_.write("bundle/Localizable.plist", *text);
    else dir_.write("bundle/.keep", "");
    setenv("VELMOR_BUNDLE_DIR", bundle.c_str(), 1);
    reload();
  }
  ~TestResource() {
    unsetenv("VELMOR_BUNDLE_DIR");
    reload();
  }
  TestResource(const TestResource&) = delete;
  TestResource& operator=(const TestResource&) = delete;

  const TempDir& dir() const { return dir_; }

 private:
  static void reload() {
    platform::Bundle::main().reloadForTesting();
    velmor::Settings::shared().reloadForTesting();
  }
  TempDir dir_;
};

}  // namespace testsupport
