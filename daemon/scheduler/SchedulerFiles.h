// The files the scheduler reads and writes, as the root daemon may: a profile's own files through the
// reader that never follows a link a user planted, root's machine-wide files directly, paths only from
// resource keys and only for account and profile names that are plain names. And the schedule trace.
// Stateless; safe to call from any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class SchedulerFiles {
 public:
  // One line of the schedule trace, written at once.
  static void trace(std::string_view line);

  // The key's path with the texts filled in; nullopt for a missing key, a name that is no plain name, or a
  // result that is not absolute. Texts are checked as account or profile names unless they are absolute
  // paths (home folders).
  static std::optional<std::string> path(std::string_view key,
                                         std::initializer_list<std::string_view> texts = {});

  // The local user of a profile name; nullopt for an unknown or malformed one.
  static std::optional<OperationProfile> profile(std::string_view name);

  // A dictionary file of the profile (in its home); nullopt when missing, refused or not a dictionary.
  static std::optional<platform::PlistDict> profileDictionary(const OperationProfile& profile,
                                                              const std::string& path);
  // A text file of the profile.
  static std::optional<std::string> profileText(const OperationProfile& profile, const std::string& path);
  // A machine-wide dictionary file, never through a link at the path.
  static std::optional<platform::PlistDict> rootDictionary(const std::string& path);
  static std::optional<std::string> rootText(const std::string& path);
  // Writes a machine-wide dictionary file atomically (root's, mode 0644 unless given).
  static bool writeRootDictionary(const std::string& path, const platform::PlistDict& value,
                                  unsigned mode = 0644);

  // Writes a machine-wide file that users' programs write too: root's, group "velmor", mode 0660.
  static bool writeSharedDictionary(const std::string& path, const platform::PlistDict& value);

  // The account's dictionary in the profile's "ApplicationUserDefault" list; nullopt when missing.
  static std::optional<platform::PlistDict> accountDefaults(const OperationProfile& profile,
                                                            std::string_view account);
  // Whether anything stands at the path (a link counts).
  static bool exists(const std::string& path);
};

}  // namespace velmor::daemon
