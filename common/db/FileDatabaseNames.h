// The name forms stored in the file database: folder rows "'<folder>/'" (the root "'/'"), file rows
// "'<last component>'", the backup-set label, and LIKE escaping. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

class FileDatabaseNames {
 public:
  // Escape character declared with ESCAPE in every LIKE built from a value.
  static constexpr char kLikeEscape = '\\';

  // "'/'" for "/", else "'" + folder + "/'" (folder without its trailing slash).
  static std::string folderName(std::string_view folder);
  // Folder row name of the folder that holds the file at fullPath.
  static std::string parentFolderName(std::string_view fullPath);
  // "'" + last path component + "'".
  static std::string fileName(std::string_view fullPath);
  // The full path rebuilt from a folder row name and a file row name.
  static std::string fullPath(std::string_view folderName, std::string_view fileName);
  // Strips the first and the last character (the quotes) of a stored name.
  static std::string trimFirstLastCharacters(std::string_view name);

  // "Default Backupset_" + profile: the label of every row, whatever the backup type.
  static std::string backupSetLabel(std::string_view profileName);

  // The value with "%", "_" and the escape character escaped, to match only itself inside a LIKE pattern.
  static std::string escapeLike(std::string_view value);

  // Parent folder and last component of an absolute path ("/a" -> "/" and "a").
  static std::string parentPath(std::string_view path);
  // The same as a view into path ("/" a literal's).
  static std::string_view parentPathView(std::string_view path);
  static std::string lastComponent(std::string_view path);
  // The same as a view into path.
  static std::string_view lastComponentView(std::string_view path);
  // True for "/" in any spelling ("//", "/./", "/a/.."): the root holds the whole backup set, so a removal
  // naming it is never taken as a removal of every row below it.
  static bool isRoot(std::string_view path);
};

}  // namespace velmor
