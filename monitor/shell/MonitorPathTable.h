// The monitor's table of path ids (`pathForApplicationFile:`): each id names a resource key, and the
// result is that key's value as is, standardized, or formatted. A placeholder meant for the caller is kept
// by formatting with "%@" itself. Ids without a key give the empty text. Stateless apart from its sources.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmor::monitor {

class MonitorPathTable {
 public:
  struct Sources {
    // A resource key's value; DKLocalizedString when empty.
    std::function<std::string(std::string_view)> value;
    // The signed-in account's user name ("VelmorUsername"), and the home folder.
    std::function<std::string()> accountUserName;
    std::function<std::string()> homeFolder;
  };

  explicit MonitorPathTable(Sources sources = {});

  std::string pathForApplicationFile(int id) const;
  std::string applicationName() const;
  // The monitor takes the older product's branches throughout.
  static bool isVelmorApplication() { return false; }

 private:
  Sources sources_;
};

}  // namespace velmor::monitor
