/*
 * Creates, checks, moves and removes a database's files on disk, and answers questions about the
 * file system and folder they lie in. prepareFolder() decides who owns what is made and leaves the
 * answer in owner_; prepareDatabaseFile() reads it, so the folder has to be prepared first. A
 * database and its "-wal" and "-shm" companions are treated as a unit: the main file goes first,
 * and a failure there leaves the companions untouched.
 */
#include "common/db/FileDatabaseFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "common/db/FileDatabaseNames.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace {

// File system types as statfs() gives them in f_type; walAllowed() refuses write-ahead logging on
// these.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kNfsMagic = 0x6969;
constexpr long kSmbMagic = 0x517b;
constexpr long kCifsMagic = 0xff534d42;
constexpr long kSmb2Magic = 0xfe534d42;

// errno is read only after a failure, because a successful unlink() does not reset it.
int unlinkFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

FileDatabaseFiles::FileDatabaseFiles(std::string profileName)
    : profileName_(std::move(profileName)), remover_(unlinkFile) {}

// Walks down from "/" and creates each missing component with mode 0700. Folders already there
// keep their mode and owner, and a failure halfway leaves the ones made so far in place.
bool FileDatabaseFiles::prepareFolder(const std::string& folder, std::string* error) {
  const std::string target = platform::Paths::standardize(folder);
  if (target.empty() || target.front() != '/') {
    setError(error, "not an absolute folder: " + folder);
    return false;
  }
  // Inside the profile user's home, root works on that user's behalf: the user owns what is made.
  owner_.reset();
  // Stays empty when the target lies outside the user's home; the link check below is then off and
  // no owner is set. A home of "/" does not count, since every absolute path would lie inside it.
  std::string home;
  if (auto userHome = platform::Paths::homeDirectoryForUser(profileName_);
      userHome && *userHome != "/" && platform::Paths::isInside(target, *userHome)) {
    home = *userHome;
    // Only root can give a file to another user; a process running as the user already creates
    // files under the right owner.
    if (::geteuid() == 0) owner_ = platform::Paths::idsForUser(profileName_);
  }
  std::optional<platform::SecureFile::Owner> owner;
  if (owner_) owner = platform::SecureFile::Owner{owner_->first, owner_->second};

  std::string current = "/";
  std::size_t start = 1;
  // For "/a/b" (size 4) start goes 1, 3, 5: "a" ends at 2, "b" at 4, and 5 ends the loop. An empty
  // name, as from "/" alone, is skipped.
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    const std::string name = target.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    const std::string next = platform::Paths::join(current, name);
    struct stat st {};
    // lstat() looks at a link itself, so a dangling link counts as present. Links above the home,
    // and the home itself being one, are accepted.
    if (::lstat(next.c_str(), &st) == 0) {
      // A link the user planted under the home could send root's files anywhere.
      if (S_ISLNK(st.st_mode) && !home.empty() && next != home && platform::Paths::isInside(next, home)) {
        setError(error, "symbolic link on the way to the database folder: " + next);
        return false;
      }
      current = next;
      continue;
    }
    if (auto status = platform::SecureFile::createFolderInFolder(current, name, 0700, owner); !status) {
      setError(error, "cannot create " + next + ": " + status.message());
      return false;
    }
    current = next;
  }
  return true;
}

bool FileDatabaseFiles::prepareDatabaseFile(const std::string& path, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      setError(error, "not a plain file: " + path);
      return false;
    }
    // With a second hard link, writes to the database would also change the file seen under the
    // other name.
    if (st.st_nlink > 1) {
      setError(error, "file has other links: " + path);
      return false;
    }
    return true;
  }
  // Without an earlier prepareFolder() that set an owner, none is passed on.
  std::optional<platform::SecureFile::Owner> owner;
  if (owner_) owner = platform::SecureFile::Owner{owner_->first, owner_->second};
  platform::SecureFile::Status status;
  auto fd = platform::SecureFile::createInFolder(FileDatabaseNames::parentPath(path),
                                                 FileDatabaseNames::lastComponent(path), 0600, owner, &status);
  if (!fd) {
    setError(error, "cannot create " + path + ": " + status.message());
    return false;
  }
  return true;
}

bool FileDatabaseFiles::exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int FileDatabaseFiles::removeDatabase(const std::string& path) {
  if (!exists(path)) return 0;
  if (const int error = remover_(path); error != 0) return error;
  // A stale write-ahead log left beside a new file would be replayed into it.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    if (exists(companion)) remover_(companion);
  }
  return 0;
}

// rename() replaces a file already at the target without asking and cannot cross file systems, so
// the caller checks the target first.
bool FileDatabaseFiles::moveDatabase(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // The log holds committed rows not yet in the main file: it moves with it.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = from + suffix;
    if (exists(companion)) ::rename(companion.c_str(), (to + suffix).c_str());
  }
  return true;
}

// Asks about the parent folder, so it works before the database file exists. When statfs() fails
// the answer is true.
bool FileDatabaseFiles::walAllowed(const std::string& path) {
  struct statfs fs {};
  if (::statfs(FileDatabaseNames::parentPath(path).c_str(), &fs) != 0) return true;
  const long type = static_cast<long>(fs.f_type);
  return type != kMsdosMagic && type != kNfsMagic && type != kSmbMagic && type != kCifsMagic &&
         type != kSmb2Magic;
}

FileDatabaseFiles::FolderAttributes FileDatabaseFiles::folderAttributes(const std::string& folder) {
  FolderAttributes attributes;
  struct stat st {};
  time_t when = ::time(nullptr);
  if (::stat(folder.c_str(), &st) == 0) {
    when = st.st_mtime;
    attributes.size = static_cast<std::int64_t>(st.st_size);
  }
  struct tm local {};
  ::localtime_r(&when, &local);
  // The longest usual result, such as "2024-05-01 13:02:03 +0200", takes 25 characters and the
  // closing zero.
  char text[64];
  ::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  attributes.modificationDate = text;
  return attributes;
}

// An empty function brings unlinkFile back, so remover_ can be called without a test for
// emptiness.
void FileDatabaseFiles::setRemoverForTesting(Remover remover) {
  remover_ = remover ? std::move(remover) : Remover(unlinkFile);
}

}  // namespace velmor
