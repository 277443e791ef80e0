#include "common/logging/OldLogFolders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/Paths.h"

namespace velmor {
namespace oldlogfoldersdetail {

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A rename that leaves an existing file at the target alone.
bool moveWithoutReplacing(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Deletes the folder when nothing but ".DS_Store" is in it.
void removeWhenEmpty(const std::string& folder) {
  const auto names = listing(folder);
  if (names.size() > 1 || (names.size() == 1 && names.front() != ".DS_Store")) return;
  if (!names.empty() && !isRegularFile(folder + "/.DS_Store")) return;
  if (!names.empty()) ::unlink((folder + "/.DS_Store").c_str());
  ::rmdir(folder.c_str());
}

}  // namespace oldlogfoldersdetail


std::string OldLogFolders::systemWideTwin(const std::string& path, const std::string& systemRoot) {
  const std::size_t at = path.find("/Library");
  return at == std::string::npos ? std::string() : systemRoot + path.substr(at);
}

void OldLogFolders::MoveOldLogsAtPath(const std::string& path, const std::string& systemRoot) {
  const std::string folder = platform::Paths::standardize(path);
  const auto entries = oldlogfoldersdetail::listing(folder);
  for (const char* operation : {"Backup", "Restore", "Delete", "Automatic_Sync", "Rename", "Schedule", "LOGXML",
                                "Archive Cleanup", "Sync"})
    MoveLogFiles(entries, operation, folder, systemRoot);
  if (const std::string twin = systemWideTwin(folder, systemRoot); !twin.empty() && twin != folder && oldlogfoldersdetail::isFolder(twin))
    oldlogfoldersdetail::removeWhenEmpty(twin);
}

void OldLogFolders::MoveLogFiles(const std::vector<std::string>& entries, const std::string& operation,
                                 const std::string& path, const std::string& systemRoot) {
  const std::string targetName =
      operation == "Automatic_Sync" ? "Archive Cleanup" : operation == "Schedule" ? "Backup" : operation;
  const std::string target = path + "/" + targetName;
  if (!oldlogfoldersdetail::isFolder(target)) ::mkdir(target.c_str(), 0700);
  if (!oldlogfoldersdetail::isFolder(target)) return;
  for (const std::string& name : entries) {
    if (!name.starts_with(operation)) continue;
    const std::string entry = path + "/" + name;
    if (oldlogfoldersdetail::isRegularFile(entry)) {
      const std::string newName = name.substr(operation.size());
      if (platform::Paths::isSingleComponent(newName)) oldlogfoldersdetail::moveWithoutReplacing(entry, target + "/" + newName);
      continue;
    }
    if (!oldlogfoldersdetail::isFolder(entry)) continue;
    const std::string twin = systemWideTwin(entry, systemRoot);
    if (twin.empty() || twin == entry || !oldlogfoldersdetail::isFolder(twin)) continue;
    bool allMoved = true;
    for (const std::string& file : oldlogfoldersdetail::listing(twin)) {
      const std::string from = twin + "/" + file;
      if (!oldlogfoldersdetail::isRegularFile(from)) continue;
      allMoved = oldlogfoldersdetail::moveWithoutReplacing(from, target + "/" + file) && allMoved;
    }
    if (allMoved) oldlogfoldersdetail::removeWhenEmpty(twin);
  }
}

bool OldLogFolders::createLogsFolders(const std::string& folder) {
  bool ok = true;
  for (const char* name : {"Backup", "Restore", "Delete", "Archive Cleanup", "Rename", "LOGXML"}) {
    std::error_code error;
    std::filesystem::create_directories(folder + "/" + name, error);
    ok = ok && oldlogfoldersdetail::isFolder(folder + "/" + name);
  }
  return ok;
}

}  // namespace velmor
