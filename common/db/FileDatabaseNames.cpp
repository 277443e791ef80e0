/*
 * Converts between absolute paths and the quoted names stored in the folder and file rows. The
 * quotes are part of the stored text, and a folder name ends in a slash inside them, so joining
 * the insides of a folder name and a file name gives the full path back. Paths are split as views
 * into the caller's text, which must outlive them; the string forms copy the result.
 */
#include "common/db/FileDatabaseNames.h"

#include "platform/Paths.h"

namespace velmor {

std::string FileDatabaseNames::folderName(std::string_view folder) {
  // Empty counts as the root too: parentPathView returns empty for a name without a slash, so the
  // parent folder of "a" becomes "'/'".
  if (folder == "/" || folder.empty()) return "'/'";
  return "'" + std::string(folder) + "/'";
}

std::string FileDatabaseNames::parentFolderName(std::string_view fullPath) {
  return folderName(parentPath(fullPath));
}

std::string FileDatabaseNames::fileName(std::string_view fullPath) {
  const std::string_view last = lastComponentView(fullPath);
  std::string name;
  name.reserve(last.size() + 2);
  name += '\'';
  name += last;
  name += '\'';
  return name;
}

std::string FileDatabaseNames::trimFirstLastCharacters(std::string_view name) {
  if (name.size() < 2) return {};
  return std::string(name.substr(1, name.size() - 2));
}

// For example "'/docs/'" and "'a.txt'" give "/docs/a.txt", and the root "'/'" with "'a'" gives
// "/a".
std::string FileDatabaseNames::fullPath(std::string_view folderName, std::string_view fileName) {
  const auto inner = [](std::string_view name) {
    return name.size() < 2 ? std::string_view() : name.substr(1, name.size() - 2);
  };
  const std::string_view folder = inner(folderName);
  const std::string_view file = inner(fileName);
  std::string path;
  path.reserve(folder.size() + file.size());
  path.append(folder).append(file);
  return path;
}

std::string FileDatabaseNames::backupSetLabel(std::string_view profileName) {
  return "Default Backupset_" + std::string(profileName);
}

std::string FileDatabaseNames::escapeLike(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // The escape character is escaped as well, so that a backslash in the value stays literal:
    // a_b\c becomes a\_b\\c.
    if (c == '%' || c == '_' || c == kLikeEscape) out.push_back(kLikeEscape);
    out.push_back(c);
  }
  return out;
}

std::string FileDatabaseNames::parentPath(std::string_view path) { return std::string(parentPathView(path)); }

std::string_view FileDatabaseNames::parentPathView(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileDatabaseNames::lastComponent(std::string_view path) {
  return std::string(lastComponentView(path));
}

std::string_view FileDatabaseNames::lastComponentView(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  // Nothing follows the slash of "/", so the root gives an empty component.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool FileDatabaseNames::isRoot(std::string_view path) {
  // "~" would become a home folder: only absolute spellings can name the root.
  return !path.empty() && path.front() == '/' && platform::Paths::standardize(path) == "/";
}

}  // namespace velmor
