// Reads files that live in a profile's home folder (login details, settings, lists the user's programs
// write) as the root daemon may: below the home no link is ever followed, on the way or at the file; only a
// regular file with one name, owned by the profile's user (or, where the caller allows it, by root), of a
// bounded size, opened without blocking on a FIFO. So a link or hard link the user planted can never make
// root read another profile's file in its place, and a FIFO, device or huge file cannot stall or flood the
// daemon. A file outside the home is opened without following a link at the file itself. Stateless; safe to
// call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ProfileFileReader {
 public:
  // The files read here are small settings and lists.
  static constexpr std::size_t kMaxBytes = 1u << 20;

  // Who may own a file the daemon trusts: the user's own programs write most of them; some are written by
  // the daemon itself for the user.
  enum class Owners { UserOnly, UserOrRoot };

  // True when path (absolute) is such a file, without reading it; error as for readText.
  static bool isOwnedRegularFile(const OperationProfile& profile, const std::string& path,
                                 Owners owners = Owners::UserOrRoot, int* error = nullptr);
  // The bytes of the file at path (absolute); nullopt when it is missing, refused or unreadable, with the
  // errno in error when given (ENOENT for a missing file, ELOOP for a link, EPERM for a wrong owner or a
  // second name, EFBIG for a large file, EINVAL for something other than a regular file or path).
  static std::optional<std::string> readText(const OperationProfile& profile, const std::string& path,
                                             Owners owners = Owners::UserOrRoot, int* error = nullptr);
  // The property list of that file; nullopt as above or when it does not parse (error EILSEQ).
  static std::optional<platform::PlistValue> readPropertyList(const OperationProfile& profile,
                                                              const std::string& path,
                                                              Owners owners = Owners::UserOrRoot,
                                                              int* error = nullptr);
  // The root dictionary of that file; nullopt as above or when the root is no dictionary.
  static std::optional<platform::PlistDict> readDictionary(const OperationProfile& profile,
                                                           const std::string& path,
                                                           Owners owners = Owners::UserOrRoot,
                                                           int* error = nullptr);
};

}  // namespace velmor::daemon
