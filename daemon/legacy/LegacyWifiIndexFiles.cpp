/*
 * Walks an index folder for finished and unfinished index files, lists the unfinished ones in a
 * property list, and makes stub files that hold a source's size and date instead of its content.
 * walk does the searching for both rename methods and adds unfinished paths to pending_, which
 * writePendingList writes, so a walk has to come first. The stubs use none of that state. The file
 * work runs with the profile user's rights through WifiFilesAsProfile.
 */
#include "daemon/legacy/LegacyWifiIndexFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <ctime>
#include <optional>

#include "common/foundation/DKLocalizedString.h"
#include "daemon/engine/EngineTrace.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace legacy_wifi_detail {

// The profile user's file rights on this thread while it lives (nothing changes without a profile).
class WifiFilesAsProfile {
 public:
  explicit WifiFilesAsProfile(const OperationProfile& profile) {
    if (profile.name.empty()) return;
    if (const auto user = platform::FileIdentity::User::forName(profile.name)) identity_.emplace(*user);
  }
  // False means the change of rights failed; callers then give up before touching a file.
  bool ok() const { return !identity_ || identity_->ok(); }

 private:
  std::optional<platform::FileIdentity> identity_;
};

bool wifiNameHolds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The name without its last extension; the same name when it has none.
std::string wifiWithoutLastExtension(const std::string& name) {
  // wifi_3.dkt gives wifi_3 and a.b.c gives a.b; a name whose only dot comes first, such as .dkt,
  // stays whole instead of becoming empty.
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace legacy_wifi_detail

using namespace legacy_wifi_detail;

std::string LegacyWifiIndexFiles::batchFolder(const std::string& indexFolder, int userType,
                                              const std::string& serverRoot) {
  const std::string volumes = platform::Paths::volumesRoot();
  std::string folder = platform::Paths::standardize(indexFolder);
  // A folder outside the volumes root is put below it. Types 1 and 2 then get one level more:
  // folder index and server root srv end in index/srv, while type 0 stops at index.
  if (!platform::Paths::isInside(folder, volumes)) folder = platform::Paths::join(volumes, folder);
  if ((userType == 1 || userType == 2) && !serverRoot.empty()) folder = platform::Paths::join(folder, serverRoot);
  return folder;
}

std::string LegacyWifiIndexFiles::wifiBase(const std::string& drive, const std::string& account) {
  return platform::Paths::standardize(drive + "/" + DKLocalizedString("ApplicationName") + "Local/WIFI/" + account);
}

// Goes through the tree with a stack of open folders instead of recursion. The answer is true when
// some entry name, file or folder, holds "progress", whatever the key; the key decides which
// entries are remembered or renamed. False also comes back when the rights or the top folder
// cannot be had.
bool LegacyWifiIndexFiles::walk(const std::string& folder, const std::string& key, bool rename) {
  WifiFilesAsProfile as(profile_);
  if (!as.ok()) return false;
  bool progressSeen = false;
  // Each folder is opened through its parent, never through a link; renames stay inside it.
  std::vector<std::pair<std::string, int>> pending;
  const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return false;
  pending.emplace_back(platform::Paths::standardize(folder), top);
  while (!pending.empty()) {
    auto [path, fd] = pending.back();
    pending.pop_back();
    // On success the stream owns fd and closedir closes it; on failure fd still belongs to this
    // code and is closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    // Renames wait until the folder is read to its end, since changing a folder while readdir runs
    // may show entries twice or skip them.
    std::vector<std::string> toRename;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string full = path + "/" + name;
      if (S_ISDIR(st.st_mode)) {
        const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) pending.emplace_back(full, child);
      }
      const bool progress = wifiNameHolds(name, "progress");
      progressSeen = progressSeen || progress;
      if (!wifiNameHolds(name, key)) continue;
      if (progress)
        pending_.insert(full);
      else if (rename)
        toRename.push_back(name);
    }
    for (const auto& name : toRename) {
      const std::string target = wifiWithoutLastExtension(name);
      if (target == name) continue;
      // A taken name stays as it is: the next walk finds the file again.
      struct stat taken {};
      // Checked first because renameat would replace an existing file without a word.
      if (::fstatat(::dirfd(dir), target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat(::dirfd(dir), name.c_str(), ::dirfd(dir), target.c_str()) != 0)
        EngineTrace::interactive("A finished index file could not be renamed: " + path + "/" + name, true);
    }
    ::closedir(dir);
  }
  return progressSeen;
}

void LegacyWifiIndexFiles::renameDktFileWithIndex(const std::string& folder, const std::string& index) {
  walk(folder, "wifi_" + index, true);
}

// Asking has an effect: finished files are renamed and unfinished ones remembered on the way.
bool LegacyWifiIndexFiles::isWifiDKTRenamingLeft(const std::string& folder) { return walk(folder, "wifi_", true); }

// Once the small files have started, a list is written even with nothing pending; it then holds
// one empty string. False covers both nothing to write and a failure.
bool LegacyWifiIndexFiles::writePendingList(const std::string& listFolder, bool smallFilesStarted) const {
  if (pending_.empty() && !smallFilesStarted) return false;
  platform::PlistArray list;
  if (pending_.empty())
    list.emplace_back(std::string());
  else
    for (const auto& path : pending_) list.emplace_back(path);
  WifiFilesAsProfile as(profile_);
  if (!as.ok()) return false;
  // The folder itself must be a real folder; the list goes in whole, owned by the profile's user.
  const platform::SecureFile::Fd folder = platform::SecureFile::openFolder(listFolder);
  if (!folder) return false;
  // Written with the user's own rights, the list is the user's file.
  const auto status = platform::SecureFile::writeAtomically(platform::Paths::join(listFolder, kPendingListName),
                                                            platform::PropertyList::toXml(platform::PlistValue(list)),
                                                            0644);
  return status.ok();
}

// Mirrors a source's full path below root: root /V/w/t and source /U/a.txt give the stub
// /V/w/t/U/a.txt. A refused source gets its reason and the loop goes on; when the rights cannot be
// taken on, the result comes back with no stubs and no reasons.
LegacyWifiIndexFiles::StubResult LegacyWifiIndexFiles::createTempFolderStructureForWifi(
    const std::string& root, const std::string& wifiBaseFolder, const std::vector<std::string>& sources) const {
  StubResult result;
  const std::string base = platform::Paths::standardize(wifiBaseFolder);
  const std::string top = root.empty() ? root : platform::Paths::standardize(root);
  // An empty root would make each stub the source's own path; a root outside the base writes elsewhere.
  if (top.empty() || top.front() != '/' || base.empty() || base.front() != '/' || !platform::Paths::isInside(top, base)) {
    for (const auto& source : sources) result.refused.push_back(source + ": the stub root is not below the Wi-Fi base");
    return result;
  }
  WifiFilesAsProfile as(profile_);
  if (!as.ok()) return result;
  for (const auto& source : sources) {
    const std::string path = platform::Paths::standardize(source);
    if (path.empty() || path.front() != '/' || path == "/") {
      result.refused.push_back(source + ": not an absolute file path");
      continue;
    }
    struct stat st {};
    // lstat does not follow a link, so a source that is itself a link is refused even when it
    // leads to a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      result.refused.push_back(source + ": no regular file");
      continue;
    }
    const std::string stub = top + path;
    const std::string parent = platform::Paths::parent(stub);
    std::error_code ec;
    // The error code is left unread: if the folder is missing, realpath below fails and the source
    // is refused.
    std::filesystem::create_directories(parent, ec);
    // The stub's folder must still lie below the root once links are resolved.
    char resolved[PATH_MAX];
    char resolvedTop[PATH_MAX];
    if (!::realpath(parent.c_str(), resolved) || !::realpath(top.c_str(), resolvedTop) ||
        !platform::Paths::isInside(resolved, resolvedTop)) {
      result.refused.push_back(source + ": the stub folder leaves the stub root");
      continue;
    }
    const platform::SecureFile::Fd folder = platform::SecureFile::openFolder(resolved);
    if (!folder) {
      result.refused.push_back(source + ": the stub folder cannot be opened");
      continue;
    }
    // Seconds and nanoseconds become one number: 100 s and 500,000,000 ns give 100.5. A time of 0
    // or earlier is replaced by the present time.
    const double modified = st.st_mtim.tv_sec > 0 ? static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9
                                                  : static_cast<double>(std::time(nullptr));
    const std::string bytes = platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{
        {"Filesize", static_cast<std::int64_t>(st.st_size)}, {"FileModificationDate", modified}}));
    // O_EXCL keeps an existing file from being overwritten; that case shows up as EEXIST below.
    const platform::UniqueFd out(::openat(folder.get(), platform::Paths::lastComponent(stub).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
      result.refused.push_back(source + (errno == EEXIST ? ": a file is there already" : ": the stub cannot be made"));
      continue;
    }
    if (::write(out.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      result.refused.push_back(source + ": the stub could not be written");
      continue;
    }
    ++result.written;
  }
  return result;
}

}  // namespace velmor::daemon
