// Small readers the scheduler controller's sources share: a file's presence, a text of a property list
// and the account part of an owner label. Main thread.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/PropertyList.h"

namespace velmor::monitor::scheduler_detail {

inline bool fileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

inline std::string textIn(const platform::PlistDict& dict, const std::string& key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

// "account: local user" gives "account"; a label without ": " is the account itself.
inline std::string accountPart(const std::string& label) {
  const auto cut = label.find(": ");
  return cut == std::string::npos ? label : label.substr(0, cut);
}

}  // namespace velmor::monitor::scheduler_detail
