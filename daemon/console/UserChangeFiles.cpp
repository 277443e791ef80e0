/*
 * Moves change files from a user's folder to the record folder in two passes. The first, under the
 * user's identity, reads each file into memory; the second writes the bytes to a ".dkt.progress"
 * copy, checks that copy as a database and renames it to ".dkt", then takes the user's identity
 * again to remove or rename the source. The source goes only after its copy has the final name, so
 * a failure before that leaves it for another poll.
 */
#include "daemon/console/UserChangeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/db/Database.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace user_change_files {

constexpr int kReadOnly = 1;

// The names of the finished change files in the open folder, in name order (the order they were written).
std::vector<std::string> finishedNames(int folder) {
  std::vector<std::string> names;
  // closedir() also closes the descriptor given to fdopendir(), so a duplicate is listed and the
  // caller's stays open for the later openat() and renameat() calls.
  const int listing = ::dup(folder);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The suffix test also passes over files already renamed to ".dkt.rejected", so a rejected
    // file is not tried again.
    if (name.size() > 4 && name.front() != '.' && name.ends_with(".dkt")) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes of a regular file of the user with one name, opened without following a link.
std::optional<std::string> readOwnFile(int folder, const std::string& name, uid_t uid, std::string& why) {
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer. The facts are then
  // taken from the open descriptor, so they describe the very file that is read.
  platform::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat facts {};
  if (!fd || ::fstat(fd.get(), &facts) != 0) {
    why = "it does not open as a file";
    return std::nullopt;
  }
  if (!S_ISREG(facts.st_mode) || facts.st_uid != uid || facts.st_nlink != 1) {
    why = "it is not a file of the user's own";
    return std::nullopt;
  }
  if (static_cast<std::size_t>(facts.st_size) > UserChangeFiles::kMaxBytes) {
    why = "it is too large";
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "it cannot be read";
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The size is tested again because the file can grow after fstat().
    if (bytes.size() > UserChangeFiles::kMaxBytes) {
      why = "it is too large";
      return std::nullopt;
    }
  }
  return bytes;
}

// A new file of the record folder holding the bytes, made exclusively; its path, or empty.
std::string writeCopy(const std::string& recordFolder, const std::string& stem, const std::string& bytes) {
  // O_EXCL makes a taken name fail with EEXIST, and the next number is tried:
  // "a_u1000.dkt.progress", then "a_u1000_1.dkt.progress". Any other error ends the search at
  // once.
  for (int n = 0; n < 1000; ++n) {
    const std::string path = recordFolder + "/" + stem + (n ? "_" + std::to_string(n) : "") + ".dkt.progress";
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!fd) {
      if (errno == EEXIST) continue;
      return {};
    }
    // write() may accept only part of the bytes, so the loop goes on from where it stopped; a copy
    // that cannot be completed is removed.
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::unlink(path.c_str());
        return {};
      }
      done += static_cast<std::size_t>(w);
    }
    return path;
  }
  return {};
}

// The copy finished under a name no other change file has.
std::string finish(const std::string& progress) {
  const std::string stem = progress.substr(0, progress.size() - std::string_view(".dkt.progress").size());
  for (int n = 0; n < 1000; ++n) {
    const std::string target = stem + (n ? "_r" + std::to_string(n) : "") + ".dkt";
    // RENAME_NOREPLACE refuses to overwrite a change file already waiting under that name;
    // "a_u1000.dkt" then becomes "a_u1000_r1.dkt". The final name appears in one step, on a copy
    // already written and checked.
    if (::renameat2(AT_FDCWD, progress.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) break;
  }
  ::unlink(progress.c_str());
  return {};
}

}  // namespace user_change_files

namespace ucf = user_change_files;

bool UserChangeFiles::isChangeFile(const std::string& path) {
  Database db(path);
  db.setLogsErrors(false);
  if (!db.openWithFlags(ucf::kReadOnly) || !db.tableExists("FILE_TABLE_TEMP")) return false;
  // LIMIT 0 yields the column count without reading a row.
  const auto rs = db.executeQuery("SELECT * FROM FILE_TABLE_TEMP LIMIT 0");
  return rs && rs->columnCount() == 9;
}

UserChangeFiles::Result UserChangeFiles::take(const platform::FileIdentity::User& user, const std::string& folder,
                                              const std::string& recordFolder, const Trace& trace) {
  Result result;
  struct Found {
    std::string name;
    std::optional<std::string> bytes;
    std::string why;
  };
  std::vector<Found> found;
  platform::UniqueFd changes;
  {
    platform::FileIdentity asUser(user);
    if (!asUser.ok()) {
      trace("The change files of uid " + std::to_string(user.uid) + " were not read: no identity of the user");
      return result;
    }
    // The descriptor is declared outside this block because the second pass still needs it, while
    // the user's identity is held only inside.
    changes = platform::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!changes) return result;
    for (const std::string& name : ucf::finishedNames(changes.get())) {
      Found file{name, std::nullopt, {}};
      file.bytes = ucf::readOwnFile(changes.get(), name, user.uid, file.why);
      found.push_back(std::move(file));
    }
  }
  for (Found& file : found) {
    std::string copy;
    if (file.bytes) {
      // The uid keeps equal names of different users apart: "0001.dkt" of uid 1000 gets the stem
      // "0001_u1000".
      const std::string stem = file.name.substr(0, file.name.size() - 4) + "_u" + std::to_string(user.uid);
      const std::string progress = ucf::writeCopy(recordFolder, stem, *file.bytes);
      if (progress.empty()) {
        trace("The change file " + folder + "/" + file.name + " was not taken: no copy could be made");
        continue;  // stays for the next poll
      }
      // The check runs on the copy, not on the user's file, so what was checked is what gets
      // merged.
      if (isChangeFile(progress)) {
        copy = ucf::finish(progress);
      } else {
        ::unlink(progress.c_str());
        file.why = "it is no change file";
      }
      // An empty reason here means a valid file whose copy could not get its final name; it is not
      // rejected but stays for another try.
      if (copy.empty() && file.why.empty()) continue;
    }
    platform::FileIdentity asUser(user);
    if (!asUser.ok()) break;
    if (!copy.empty()) {
      ::unlinkat(changes.get(), file.name.c_str(), 0);
      result.taken.push_back(copy);
    } else {
      ::renameat(changes.get(), file.name.c_str(), changes.get(), (file.name + ".rejected").c_str());
      trace("The change file " + folder + "/" + file.name + " was rejected (" + file.why + "); it is kept as " +
            file.name + ".rejected");
      result.rejected.push_back(file.name);
    }
  }
  return result;
}

}  // namespace velmor::daemon
