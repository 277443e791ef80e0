/*
 * Moves extended attributes through small property lists on disk and sends those lists to the
 * server. Storing writes one list per entry, backupFile gathers the list names into "source.txt"
 * and starts the upload, and after a restore the reset step reads, deletes and applies the lists.
 * Storing has to finish before backupFile, which sees only the lists present when it is called.
 * Settings and runner are copied under the mutex, so an upload runs without holding it, and a
 * counter with a condition variable lets waitForUploads see when the background uploads are done.
 */
#include "common/apphelpers/VDXattrBackupManager.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <thread>

#include "common/foundation/VDXattrWrapper.h"
#include "common/logging/Backup.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace detail_xattrlists {

// Used both to build list names and to recognise them. Lists written with another suffix would be
// taken for ordinary entries by the reset step.
constexpr std::string_view kListSuffix = ".idxlist";
// A list holds one entry and its children's attributes: bounded like any file read from a user's folder.
constexpr std::size_t kMaxListBytes = 16u << 20;

// The length test has to come first: for a name shorter than the 8 characters of the suffix, the
// unsigned subtraction would wrap and compare would throw. For ".__a.idxlist" (12 characters) the
// comparison starts at 4. Only the ending counts, so "x.idxlist" is a list too.
bool isList(const std::string& name) {
  return name.size() >= kListSuffix.size() && name.compare(name.size() - kListSuffix.size(), kListSuffix.size(), kListSuffix) == 0;
}

// The names directly inside a folder (no link followed to reach it); empty when it cannot be listed.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return names;
  std::error_code error;
  // The error_code overloads keep a failing folder from throwing. An error in the middle ends the
  // loop and the names found so far are returned, so the result can be partial; its order is
  // unspecified.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  return names;
}

// lstat reports a link as a link, so a link to a folder is no folder here and its children are
// neither saved nor restored.
bool isRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Values are stored as plist data, not as text, because an attribute may hold arbitrary bytes,
// including zeros.
platform::PlistValue attributesValue(const VDXattrWrapper::AttributeSet& set) {
  platform::PlistDict dict;
  for (const auto& [name, value] : set) dict[name] = platform::PlistValue(platform::PlistData{std::vector<std::uint8_t>(value.begin(), value.end())});
  return platform::PlistValue(dict);
}

VDXattrWrapper::AttributeSet attributeSetOf(const platform::PlistValue& value) {
  VDXattrWrapper::AttributeSet set;
  if (const platform::PlistDict* dict = value.asDict()) {
    for (const auto& [name, bytes] : *dict) {
      // The list comes from a user's folder and may have been edited, so the names are checked
      // again on the way in. A refused name or a value that is not data is skipped alone; the
      // others still apply.
      if (!VDXattrWrapper::isSavedName(name)) continue;
      if (const auto* data = bytes.asData()) set[name] = std::string(data->bytes.begin(), data->bytes.end());
    }
  }
  return set;
}

}  // namespace detail_xattrlists

// The detached upload threads use this object, so waitForUploads has to return before static
// objects are destroyed at exit.
VDXattrBackupManager& VDXattrBackupManager::SharedVDXattrBackupManager() {
  static VDXattrBackupManager shared;
  return shared;
}

// For the folder "/b" and the entry "a.txt" the result is "/b/.__a.txt.idxlist". Storing and
// resetting both build the name here, which is how they find the same file.
std::string VDXattrBackupManager::attributeListPath(const std::string& folder, const std::string& entry) {
  return folder + "/.__" + entry + std::string(detail_xattrlists::kListSuffix);
}

void VDXattrBackupManager::storeXattributesForTimeMachine(const std::string& backupFolder, const std::string& inFile) {
  // entriesOf returns the complete set of names before the first list is written, so lists written
  // into this same folder do not join the loop.
  for (const std::string& entry : detail_xattrlists::entriesOf(backupFolder)) {
    const std::string entryPath = platform::Paths::join(backupFolder, entry);
    platform::PlistDict list;
    list[entry] = detail_xattrlists::attributesValue(VDXattrWrapper::allXattributes(entryPath, false));
    // Goes one level down and no further: items deeper than the direct children are not in the
    // list.
    if (detail_xattrlists::isRealFolder(entryPath))
      for (const std::string& child : detail_xattrlists::entriesOf(entryPath))
        list[child] = detail_xattrlists::attributesValue(
            VDXattrWrapper::allXattributes(platform::Paths::join(entryPath, child), false));
    platform::PropertyList::writeFile(attributeListPath(inFile, entry), platform::PlistValue(list), 0600);
  }
}

void VDXattrBackupManager::resetXattributesForTimeMachine(const std::string& restoredFolder) {
  for (const std::string& entry : detail_xattrlists::entriesOf(restoredFolder)) {
    // The lists lie beside the entries they describe; without this test the loop would look for a
    // list of each list.
    if (detail_xattrlists::isList(entry)) continue;
    const std::string listPath = attributeListPath(restoredFolder, entry);
    platform::SecureFile::Status status;
    const auto text = platform::SecureFile::readAll(listPath, detail_xattrlists::kMaxListBytes, &status);
    // A list above the size limit (EFBIG) goes on to be removed but is not applied. After other
    // read failures, such as an entry that has no list, nothing is touched.
    if (!text && status.error != EFBIG) continue;
    // Removal comes before parsing, so a malformed list does not stay behind among the restored
    // files. It also means that a list serves one run only.
    platform::SecureFile::remove(listPath);
    if (!text) continue;
    const auto list = platform::PropertyList::parse(*text);
    // saved points into list, which therefore has to stay alive until the end of this pass.
    const platform::PlistDict* saved = list ? list->asDict() : nullptr;
    if (!saved || saved->empty()) continue;

    const std::string entryPath = platform::Paths::join(restoredFolder, entry);
    if (const auto own = saved->find(entry); own != saved->end())
      VDXattrWrapper::setAllXattributes(detail_xattrlists::attributeSetOf(own->second), entryPath, false);
    // With the saved names "docs", "a" and "b" and a folder "docs" that now holds "a" and "c", "a"
    // gets its attributes back, "c" is left as it is and "b" is ignored.
    if (!detail_xattrlists::isRealFolder(entryPath)) continue;
    // Only children that are there: a saved name never becomes a path by itself.
    for (const std::string& child : detail_xattrlists::entriesOf(entryPath))
      if (const auto found = saved->find(child); found != saved->end())
        VDXattrWrapper::setAllXattributes(detail_xattrlists::attributeSetOf(found->second),
                                          platform::Paths::join(entryPath, child), false);
  }
}

// Like the setters below, takes the mutex because an upload may be copying the settings on another
// thread. A new value counts from the next upload; one already started keeps its copy.
void VDXattrBackupManager::SetUserName(std::string value) {
  std::lock_guard lock(mutex_);
  settings_.userName = std::move(value);
}
void VDXattrBackupManager::SetPassword(std::string value) {
  std::lock_guard lock(mutex_);
  settings_.password = std::move(value);
}
void VDXattrBackupManager::SetServerIP(std::string value) {
  std::lock_guard lock(mutex_);
  settings_.serverIP = std::move(value);
}
void VDXattrBackupManager::SetPortStr(std::string value) {
  std::lock_guard lock(mutex_);
  settings_.port = std::move(value);
}
void VDXattrBackupManager::SetExecutorPath(std::string value) {
  std::lock_guard lock(mutex_);
  settings_.executorPath = std::move(value);
}
void VDXattrBackupManager::SetPrivateKeyPath(std::string value) {
  std::lock_guard lock(mutex_);
  settings_.privateKeyPath = std::move(value);
}
void VDXattrBackupManager::SetZTSUser(bool value) {
  std::lock_guard lock(mutex_);
  settings_.isZTSUser = value;
}
void VDXattrBackupManager::SetDefaultKeyFlag(bool value) {
  std::lock_guard lock(mutex_);
  settings_.isDefaultKey = value;
}
void VDXattrBackupManager::setMIsLocalBackup(bool value) {
  std::lock_guard lock(mutex_);
  settings_.isLocalBackup = value;
}
// An empty runner brings back the default, since upload tests whether the function is set.
void VDXattrBackupManager::setUploadRunnerForTesting(UploadRunner runner) {
  std::lock_guard lock(mutex_);
  runner_ = std::move(runner);
}

// The names are written without their folder, which travels separately as RELATIVE_PATH. Two lists
// give ".__a.idxlist", a newline and ".__b.idxlist", with no newline at the end; a folder without
// lists gives an empty file and the upload still starts.
void VDXattrBackupManager::backupFile(const std::string& listFolder, const std::string& serverFolder) {
  std::string list;
  for (const std::string& name : detail_xattrlists::entriesOf(listFolder)) {
    if (!detail_xattrlists::isList(name)) continue;
    if (!list.empty()) list += '\n';
    list += name;
  }
  const std::string sourceFile = platform::Paths::join(listFolder, "source.txt");
  platform::SecureFile::writeAtomically(sourceFile, list, 0600);
  const std::map<std::string, std::string> request = {
      {"BACKUP_SOURCE_FILE", sourceFile}, {"DESTINATION_PATH", serverFolder}, {"RELATIVE_PATH", listFolder}};
  Settings settings;
  UploadRunner runner;
  {
    std::lock_guard lock(mutex_);
    settings = settings_;
    runner = runner_;
    // Counted here and not inside the thread: otherwise waitForUploads, called right after this
    // method, could still see zero and return too early.
    ++uploadsRunning_;
  }
  // The closure owns its settings, runner and request, because the thread outlives this call and
  // its locals.
  std::thread([this, settings = std::move(settings), runner = std::move(runner), request] {
    upload(settings, runner, request);
    // Taken only after the upload, so the setters are not blocked during a transfer, and held
    // through notify_all so that the count and the signal change together.
    std::lock_guard lock(mutex_);
    --uploadsRunning_;
    uploadsChanged_.notify_all();
  }).detach();
}

// Runs on the caller's thread and is not counted, so waitForUploads does not wait for it.
bool VDXattrBackupManager::backupXattributeList(const std::map<std::string, std::string>& request) {
  Settings settings;
  UploadRunner runner;
  {
    std::lock_guard lock(mutex_);
    settings = settings_;
    runner = runner_;
  }
  return upload(settings, runner, request);
}

bool VDXattrBackupManager::upload(const Settings& settings, const UploadRunner& runner,
                                  const std::map<std::string, std::string>& request) {
  auto field = [&request](const char* key) {
    const auto found = request.find(key);
    return found == request.end() ? std::string() : found->second;
  };
  const std::string sourceFile = field("BACKUP_SOURCE_FILE");
  const std::string serverFolder = field("DESTINATION_PATH");
  const std::string folder = platform::Paths::standardize(field("RELATIVE_PATH"));
  // A missing field arrives as an empty text. The source file and the folder are required; an
  // empty destination is passed on as it is.
  if (sourceFile.empty() || folder.empty()) return false;
  const std::string errorFile = platform::Paths::join(folder, "error.rtf");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    platform::SecureFile::writeAtomically(errorFile, "", 0600);
    // Each attempt builds a new uploader, so nothing held in the object of a failed run carries
    // over. Attempts follow one another without a pause, and the first result of 0 ends them.
    auto uploader = Backup::initWith(settings.executorPath, settings.userName, settings.password, settings.port,
                                     settings.serverIP, errorFile, folder + "/", serverFolder, false, settings.isZTSUser,
                                     settings.isDefaultKey, settings.privateKeyPath, settings.isLocalBackup);
    uploader->setUploadLogFlag(false);
    uploader->setThumbnailUploadFlag(false);
    const int result = runner ? runner(*uploader, sourceFile, serverFolder) : uploader->BackupData(sourceFile, serverFolder);
    if (result == 0) return true;
  }
  return false;
}

void VDXattrBackupManager::waitForUploads() {
  std::unique_lock lock(mutex_);
  // wait releases the mutex while it sleeps, which lets the finishing threads lower the count. The
  // condition covers spurious wake-ups and returns at once when nothing runs.
  uploadsChanged_.wait(lock, [this] { return uploadsRunning_ == 0; });
}

}  // namespace velmor::app
