// The path of a page of the service's online help for this platform: the help folder the program's
// resource names ("HelpCenterFolder"), then the page's file name. Hosts stay with the callers. Safe to call
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

class HelpPages {
 public:
  // The folder used when the resource names none.
  static constexpr std::string_view kDefaultFolder = "/help-center/linux";

  // "<folder>/<page>", the page a file name such as "default.htm".
  static std::string path(std::string_view page);
};

}  // namespace velmor
