#include "common/foundation/SettingsFiles.h"

#include <sys/stat.h>

#include <filesystem>

namespace velmor {

platform::LockedPlist::Options SettingsFiles::options(Kind kind, bool createWhenMissing) {
  platform::LockedPlist::Options options;
  options.mode = kind == Kind::user ? 0600 : 0660;
  options.sharedGroup = kind == Kind::machine;
  options.createWhenMissing = createWhenMissing;
  return options;
}

std::string SettingsFiles::configured(std::string path) {
  return path.starts_with('/') ? path : std::string();
}

std::optional<platform::PlistDict> SettingsFiles::read(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return platform::LockedPlist::read(path);
}

platform::PlistDict SettingsFiles::entryOf(const platform::PlistDict& root, const std::string& account) {
  const auto it = root.find(account);
  if (it == root.end() || !it->second.asDict()) return {};
  return *it->second.asDict();
}

platform::PlistDict SettingsFiles::readEntry(const std::string& path, const std::string& account) {
  const auto root = read(path);
  return root ? entryOf(*root, account) : platform::PlistDict{};
}

bool SettingsFiles::updateEntry(
    const std::string& path, const std::string& account, Kind kind,
    const std::function<void(platform::PlistDict& entry, platform::PlistDict& root)>& change,
    bool createWhenMissing) {
  if (path.empty() || account.empty()) return false;
  if (kind == Kind::user) makeUserFolder(path);
  return platform::LockedPlist::update(
      path,
      [&](platform::PlistDict& root) {
        platform::PlistDict entry = entryOf(root, account);
        change(entry, root);
        root[account] = platform::PlistValue(std::move(entry));
      },
      options(kind, createWhenMissing));
}

const platform::PlistValue* SettingsFiles::find(const platform::PlistDict& dict, const std::string& key) {
  const auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

void SettingsFiles::makeUserFolder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (folder.empty() || std::filesystem::exists(folder, error)) return;
  std::filesystem::create_directories(folder, error);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
}

bool SettingsFiles::exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

int SettingsFiles::intOf(const platform::PlistDict& dict, const std::string& key, int fallback) {
  const platform::PlistValue* value = find(dict, key);
  return value ? static_cast<int>(value->intValue(fallback)) : fallback;
}

bool SettingsFiles::boolOf(const platform::PlistDict& dict, const std::string& key, bool fallback) {
  const platform::PlistValue* value = find(dict, key);
  return value ? value->boolValue(fallback) : fallback;
}

std::string SettingsFiles::textOf(const platform::PlistDict& dict, const std::string& key) {
  const platform::PlistValue* value = find(dict, key);
  return value ? value->stringValue() : std::string();
}

}  // namespace velmor
