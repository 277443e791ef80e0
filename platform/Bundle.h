// The running program's bundle: its folder of resources and the key-value resource "Localizable.plist".
// The resource folder is VELMOR_BUNDLE_DIR when set (tests, development), else the folder "resources/<program>"
// next to the executable, else /usr/share/velmor/<program>. A root process trusts only resources owned by root
// and writable by no one else: it ignores another VELMOR_BUNDLE_DIR and refuses another Localizable.plist.
// The resource is read once on first use. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"

namespace platform {

class Bundle {
 public:
  // The process's bundle; the program name chooses the resource folder ("daemon", "app", "monitor", ...).
  static Bundle& main();
  // Call once early in main() before any lookup; tests may call it again to reset.
  static void setProgramName(std::string_view program);

  // Folder that holds the resources.
  std::string resourceDirectory() const;
  // Path of a resource file (name and extension), or empty when it does not exist.
  std::string pathForResource(std::string_view name, std::string_view extension) const;

  // Value of a key of Localizable.plist (numbers and booleans as text); nullopt when the key or the resource
  // is missing. A present but malformed or untrusted resource is logged once to stderr and acts as empty.
  std::optional<std::string> localizedValue(std::string_view key) const;
  // The texts of a key whose value is an array (other elements are left out); nullopt when the key is
  // missing or holds no array.
  std::optional<std::vector<std::string>> localizedStrings(std::string_view key) const;

  // Forgets the loaded resource so the next lookup reads it again (tests only).
  void reloadForTesting();

 private:
  Bundle() = default;
};

}  // namespace platform
