/*
 * Names, recognises, reads and deletes the property lists a single request keeps beside the
 * account's shared files. beside builds such a name, and isOwnFile accepts a path from the
 * request's data only when it has that form, in the same folder and inside the home. ownFiles and
 * restoreSet both rely on that check, and remove deletes only what ownFiles returned. The naming
 * and the check therefore have to change together.
 */
#include "daemon/engine/RestoreRequestFiles.h"

#include <sys/stat.h>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace restore_request_files_detail {

// Passed to ConfiguredPath::forKey letter for letter, so the uneven capitals must stay.
constexpr const char* kSharedKeys[] = {"RestoresetPath",        "RestoreSetSizePath",        "RestoresetPathSnapShot",
                                       "RestoresetSizePathSnapShot", "LocalRestoresetPath", "LocalRestoreSetSizePath"};

std::string stemOf(const std::string& shared) {
  std::string stem = platform::Paths::lastComponent(shared);
  // 6 is the length of ".plist": "Set.plist" gives "Set", and a name without that ending stays
  // whole.
  if (stem.ends_with(".plist")) stem.resize(stem.size() - 6);
  return stem;
}

// The path is a request's own file beside one of the account's shared files.
bool isOwnFile(const std::string& path, const OperationProfile& profile, const std::string& account) {
  // Expects a path the caller has standardized, because the folders are compared as text below.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
  const std::string folder = platform::Paths::parent(path);
  const std::string name = platform::Paths::lastComponent(path);
  if (name.find('/') != std::string::npos || !name.ends_with(".plist")) return false;
  for (const char* key : kSharedKeys) {
    const auto shared = ConfiguredPath::forKey(key, {profile.home, account});
    if (!shared) continue;
    const std::string standard = platform::Paths::standardize(*shared);
    // The dash keeps the shared file itself out: for "Set.plist" the prefix is "Set-", so
    // "Set.plist" does not match. The length test asks for at least one character between dash and
    // ending: "Set-7.plist" has 11 and passes, "Set-.plist" has 10 and does not.
    const std::string prefix = stemOf(standard) + "-";
    if (platform::Paths::parent(standard) == folder && name.size() > prefix.size() + 6 && name.starts_with(prefix) &&
        platform::Paths::isInside(folder, profile.home))
      return true;
  }
  return false;
}

// A missing key, a value that is no string and data that is no object all give an empty text,
// which the callers treat as no path.
std::string text(const nlohmann::json& data, const char* key) {
  const auto it = data.is_object() ? data.find(key) : data.end();
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace restore_request_files_detail

std::string RestoreRequestFiles::beside(const std::string& shared, const std::string& unique) {
  return platform::Paths::join(platform::Paths::parent(shared),
                               restore_request_files_detail::stemOf(shared) + "-" + unique + ".plist");
}

std::vector<std::string> RestoreRequestFiles::ownFiles(const CoreOperationRequest& request,
                                                       const OperationProfile& profile) {
  using namespace restore_request_files_detail;
  std::vector<std::string> files;
  const std::string account = request.userName();
  // The account name takes part in finding the shared paths, so an invalid one yields no files at
  // all.
  if (!velmor::isValidAccountName(account)) return files;
  for (const char* key : {"restoreSetPath", "restoreSetSizePath"}) {
    const std::string path = text(request.operationData(), key);
    if (path.empty() || path.front() != '/') continue;
    const std::string standard = platform::Paths::standardize(path);
    // The standardized text is handed on, so the path that was checked is also the one remove
    // uses.
    if (isOwnFile(standard, profile, account)) files.push_back(standard);
  }
  return files;
}

std::optional<std::vector<std::string>> RestoreRequestFiles::restoreSet(const CoreOperationRequest& request,
                                                                        const OperationProfile& profile) {
  const std::string path = restore_request_files_detail::text(request.operationData(), "restoreSetPath");
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string standard = platform::Paths::standardize(path);
  if (!restore_request_files_detail::isOwnFile(standard, profile, request.userName())) return std::nullopt;
  const auto set = platform::ProfileFiles::readDictionary({profile.home, profile.uid, profile.gid}, standard);
  if (!set) return std::nullopt;
  std::vector<std::string> paths;
  // The keys of the dictionary are the paths; the values are not used. An empty dictionary gives
  // an empty list, which is different from the nullopt of a refused or unreadable file.
  for (const auto& [entry, _] : *set) paths.push_back(entry);
  return paths;
}

void RestoreRequestFiles::remove(const CoreOperationRequest& request) {
  const auto profile = OperationProfile::forName(request.profileName());
  if (!profile) return;
  const auto files = ownFiles(request, *profile);
  if (files.empty()) return;
  platform::FileIdentity::User user{profile->uid, profile->gid, {}};
  // The looked-up user is taken only when its uid agrees with the profile's; otherwise the
  // profile's own uid and gid serve.
  if (auto known = platform::FileIdentity::User::forName(profile->name); known && known->uid == profile->uid)
    user = *known;
  // As the user: no link planted in the home makes root remove another file.
  const platform::FileIdentity identity(user);
  // Without the user's identity nothing is deleted, rather than deleting as root. The identity
  // object has to outlive the loop below.
  if (!identity.ok()) return;
  for (const std::string& file : files) {
    struct stat info {};
    // lstat looks at the name itself, so a link, a folder or a file already gone is passed over
    // without an error.
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) platform::SecureFile::remove(file);
  }
}

}  // namespace velmor::daemon
