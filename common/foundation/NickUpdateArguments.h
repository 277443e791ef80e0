// The two arguments of a computer rename that describe this installation to the server: the system's
// name and version ("--os=Linux <version>") and the installation's location (setting "NickUpdateLocation",
// "Home" by default). The daemon's and the application's renames pass the same. A value; safe from any
// thread.
#pragma once

#include <string>

namespace velmor {

struct NickUpdateArguments {
  std::string os;
  std::string location;

  static NickUpdateArguments current();
};

}  // namespace velmor
