// File-system path facts: home folders from the password database, standardizing a path, the volumes root.
// Stateless apart from the volumes root setting; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

class Paths {
 public:
  // Home folder of a user from the password database; nullopt for an unknown user.
  static std::optional<std::string> homeDirectoryForUser(std::string_view user);
  // Home folder of the user the process runs as.
  static std::string homeDirectory();
  // uid and gid of a user; nullopt for an unknown user.
  static std::optional<std::pair<uid_t, gid_t>> idsForUser(std::string_view user);

  // Standardizes a path: "~" and "~user" become home folders, doubled "/" and "/./" collapse, ".." is
  // resolved in absolute paths, and a trailing "/" is removed (but "/" stays "/").
  static std::string standardize(std::string_view path);
  // The same without home folders: a leading "~" stays a name like any other. For paths from outside,
  // which must never turn into someone's home.
  static std::string standardizeWithoutHomes(std::string_view path);

  // Joins a folder and a relative path with exactly one "/".
  static std::string join(std::string_view folder, std::string_view name);
  // True when path is folder itself or lies below it, by whole components ("/Docs2" is not in "/Docs").
  static bool isInside(std::string_view path, std::string_view folder);
  // Last component and parent folder.
  static std::string lastComponent(std::string_view path);
  static std::string parent(std::string_view path);
  // True for a name that is one component: not empty, not "." or "..", no "/" and no NUL.
  static bool isSingleComponent(std::string_view name);
  // True when one of the path's components is "..".
  static bool hasDotDotComponent(std::string_view path);

  // Where removable and network volumes are mounted, one folder per volume name ("/media" by default,
  // the resource key "VolumesRoot" when the bundle has it).
  static std::string volumesRoot();
};

}  // namespace platform
