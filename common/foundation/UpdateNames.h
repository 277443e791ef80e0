// The names an update travels under, shared by the monitor that downloads it and the daemon that installs
// it: a setup name is one plain file-name word, and the image is such a name ending in ".deb". Stateless;
// safe from any thread.
#pragma once

#include <string_view>

namespace velmor {

class UpdateNames {
 public:
  // A letter or digit, then up to 63 of letters, digits, ".", "_" and "-".
  static bool isPlainName(std::string_view name);
  // A plain name ending in ".deb" whose stem (the image's folder) is a plain name too.
  static bool isImageName(std::string_view name);
};

}  // namespace velmor
