// The path rules of the Restore tab's tree: paths have no leading "/", the root is the empty path, and one
// path lies inside another only across a "/" ("a/bc" is not inside "a/b"). Names compare exactly.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace velmor::app::remotepath {

// The folder's path and the name joined with "/"; the name alone under the root.
inline std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

inline std::string withoutTrailingSlash(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

inline std::string lastComponent(const std::string& path) {
  const std::string trimmed = withoutTrailingSlash(path);
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// path lies below folder ("folder/..."); every non-empty path lies below the root.
inline bool isBelow(const std::string& path, const std::string& folder) {
  if (folder.empty()) return !path.empty();
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

inline bool isSameOrBelow(const std::string& path, const std::string& folder) {
  return path == folder || isBelow(path, folder);
}

inline std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace velmor::app::remotepath
