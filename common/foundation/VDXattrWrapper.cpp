#include "common/foundation/VDXattrWrapper.h"

#include <sys/xattr.h>

#include <cerrno>

#include "common/foundation/TextDecoding.h"

namespace velmor {

namespace {

ssize_t listNames(const std::string& path, bool follow, char* buffer, std::size_t size) {
  return follow ? ::listxattr(path.c_str(), buffer, size) : ::llistxattr(path.c_str(), buffer, size);
}

ssize_t readValue(const std::string& path, const std::string& key, bool follow, void* buffer,
                  std::size_t size) {
  return follow ? ::getxattr(path.c_str(), key.c_str(), buffer, size)
                : ::lgetxattr(path.c_str(), key.c_str(), buffer, size);
}

}  // namespace

bool VDXattrWrapper::isSavedName(std::string_view key) {
  constexpr std::string_view prefix = "user.";
  return key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix &&
         key.find('/') == std::string_view::npos && key.find('\0') == std::string_view::npos &&
         TextDecoding::isUtf8(key);
}

std::vector<std::string> VDXattrWrapper::allKeysAtPath(const std::string& path, bool traverseLink) {
  // The list may grow between the two calls: one more try with the new size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t size = listNames(path, traverseLink, nullptr, 0);
    if (size <= 0 || static_cast<std::size_t>(size) > kMaxListSize) return {};
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const ssize_t read = listNames(path, traverseLink, buffer.data(), buffer.size());
    if (read < 0) {
      if (errno == ERANGE) continue;
      return {};
    }
    buffer.resize(static_cast<std::size_t>(read));
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < buffer.size()) {
      const auto end = buffer.find('\0', start);
      const std::string name =
          buffer.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!name.empty() && TextDecoding::isUtf8(name)) names.push_back(name);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return names;
  }
  return {};
}

std::optional<std::string> VDXattrWrapper::dataForKey(std::string_view key, const std::string& path,
                                                      bool traverseLink) {
  const std::string name(key);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t size = readValue(path, name, traverseLink, nullptr, 0);
    if (size < 0 || static_cast<std::size_t>(size) > kMaxValueSize) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    if (size == 0) return value;
    const ssize_t read = readValue(path, name, traverseLink, value.data(), value.size());
    if (read < 0) {
      if (errno == ERANGE) continue;
      return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(read));
    return value;
  }
  return std::nullopt;
}

bool VDXattrWrapper::setData(std::string_view value, std::string_view key, const std::string& path,
                             bool traverseLink) {
  if (!isSavedName(key) || value.size() > kMaxValueSize) return false;
  const std::string name(key);
  const int result = traverseLink ? ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0)
                                  : ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
  return result == 0;
}

VDXattrWrapper::AttributeSet VDXattrWrapper::allXattributes(const std::string& path, bool traverseLink) {
  AttributeSet attributes;
  for (const auto& name : allKeysAtPath(path, traverseLink)) {
    if (!isSavedName(name)) continue;
    if (auto value = dataForKey(name, path, traverseLink)) attributes.emplace(name, std::move(*value));
  }
  return attributes;
}

void VDXattrWrapper::setAllXattributes(const std::optional<AttributeSet>& attributes, const std::string& path,
                                       bool traverseLink) {
  if (!attributes) return;
  for (const auto& [name, value] : *attributes) setData(value, name, path, traverseLink);
}

bool VDXattrWrapper::isTemporaryFile(const std::string& path, bool traverseLink) {
  for (const auto& [name, value] : allXattributes(path, traverseLink))
    if (value.find(kCopyingMark) != std::string::npos) return true;
  return false;
}

bool VDXattrWrapper::removeXAttribute(std::string_view key, const std::string& path, bool traverseLink) {
  if (!isSavedName(key)) return false;
  const std::string name(key);
  return (traverseLink ? ::removexattr(path.c_str(), name.c_str())
                       : ::lremovexattr(path.c_str(), name.c_str())) == 0;
}

}  // namespace velmor
