#include "platform/FileIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

// The raw calls change the calling thread's credentials alone; the C library's setgroups would change
// every thread of the process. 32-bit x86 has separate calls for 32-bit ids.
#if defined(SYS_setfsuid32)
constexpr long kSetFsUid = SYS_setfsuid32;
constexpr long kSetFsGid = SYS_setfsgid32;
constexpr long kSetGroups = SYS_setgroups32;
constexpr long kGetGroups = SYS_getgroups32;
#else
constexpr long kSetFsUid = SYS_setfsuid;
constexpr long kSetFsGid = SYS_setfsgid;
constexpr long kSetGroups = SYS_setgroups;
constexpr long kGetGroups = SYS_getgroups;
#endif

// setfsuid and setfsgid answer the value held before the call; an invalid id changes nothing, so asking
// with -1 reads the current one.
uid_t fsuidNow() { return static_cast<uid_t>(::syscall(kSetFsUid, static_cast<uid_t>(-1))); }
gid_t fsgidNow() { return static_cast<gid_t>(::syscall(kSetFsGid, static_cast<gid_t>(-1))); }

std::vector<gid_t> groupsNow() {
  for (;;) {
    const long count = ::syscall(kGetGroups, 0, nullptr);
    if (count <= 0) return {};
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const long got = ::syscall(kGetGroups, count, groups.data());
    if (got >= 0) {
      groups.resize(static_cast<std::size_t>(got));
      return groups;
    }
    if (errno != EINVAL) return {};  // EINVAL: the list grew in between; ask again
  }
}

int setGroups(const std::vector<gid_t>& groups) {
  return ::syscall(kSetGroups, groups.size(), groups.data()) == 0 ? 0 : errno;
}

bool sameGroups(std::vector<gid_t> a, std::vector<gid_t> b) {
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  std::sort(b.begin(), b.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return a == b;
}

[[noreturn]] void cannotRestore(const char* what) {
  std::fprintf(stderr, "FileIdentity: cannot restore the thread's %s; stopping\n", what);
  std::abort();
}

}  // namespace

std::optional<FileIdentity::User> FileIdentity::User::forName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string user(name);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  User out;
  out.uid = entry.pw_uid;
  out.gid = entry.pw_gid;
  int count = 32;
  out.groups.resize(static_cast<std::size_t>(count));
  while (::getgrouplist(entry.pw_name, entry.pw_gid, out.groups.data(), &count) < 0) {
    // count now says how many there are; grow at least twofold so the loop always ends.
    const std::size_t wanted = std::max(static_cast<std::size_t>(count), out.groups.size() * 2);
    if (wanted > 65536) return std::nullopt;
    out.groups.resize(wanted);
    count = static_cast<int>(wanted);
  }
  out.groups.resize(static_cast<std::size_t>(count));
  return out;
}

FileIdentity::User FileIdentity::current() { return User{fsuidNow(), fsgidNow(), groupsNow()}; }

FileIdentity::FileIdentity(const User& user) : saved_(current()), thread_(std::this_thread::get_id()) {
  if (saved_.uid == user.uid && saved_.gid == user.gid && sameGroups(saved_.groups, user.groups)) return;

  // Groups and gid first: once the fsuid is not 0 the kernel has dropped the file capabilities, and the
  // steps are undone in the opposite order.
  if (const int e = setGroups(user.groups)) {
    error_ = e;
    return;
  }
  ::syscall(kSetFsGid, user.gid);
  if (fsgidNow() != user.gid) {
    if (setGroups(saved_.groups) != 0) cannotRestore("groups");
    error_ = EPERM;
    return;
  }
  ::syscall(kSetFsUid, user.uid);
  if (fsuidNow() != user.uid) {
    ::syscall(kSetFsGid, saved_.gid);
    if (fsgidNow() != saved_.gid) cannotRestore("gid");
    if (setGroups(saved_.groups) != 0) cannotRestore("groups");
    error_ = EPERM;
    return;
  }
  switched_ = true;
}

FileIdentity::~FileIdentity() {
  if (!switched_) return;
  // Credentials belong to a thread: putting them back on another one would leave this one switched.
  if (std::this_thread::get_id() != thread_) cannotRestore("identity from another thread");
  ::syscall(kSetFsUid, saved_.uid);
  if (fsuidNow() != saved_.uid) cannotRestore("uid");
  ::syscall(kSetFsGid, saved_.gid);
  if (fsgidNow() != saved_.gid) cannotRestore("gid");
  if (setGroups(saved_.groups) != 0) cannotRestore("groups");
}

}  // namespace platform
