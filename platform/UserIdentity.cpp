/*
 * Looks a user up by name with getpwnam_r and getgrouplist, growing each buffer when the answer
 * does not fit, and turns the calling process into that user. forUser() does the allocating work,
 * so adopt() needs only the stored ids and system calls.
 */
#include "platform/UserIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

std::error_code UserIdentity::forUser(std::string_view userName, UserIdentity& out) {
  const std::string name(userName);
  if (name.empty() || name.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0) return {rc, std::generic_category()};
  if (found == nullptr) return std::make_error_code(std::errc::invalid_argument);
  out.uid_ = entry.pw_uid;
  out.gid_ = entry.pw_gid;
  int count = 32;
  out.groups_.resize(count);
  // getgrouplist returns -1 when the array is too small and sets count to the number needed; count
  // must hold the new capacity before the next try.
  while (::getgrouplist(entry.pw_name, entry.pw_gid, out.groups_.data(), &count) < 0) {
    out.groups_.resize(static_cast<std::size_t>(count) + 32);
    count = static_cast<int>(out.groups_.size());
  }
  out.groups_.resize(count);
  out.needsSwitch_ = !(::geteuid() != 0 && out.uid_ == ::geteuid());
  return {};
}

int UserIdentity::adopt() const noexcept {
  if (::setgroups(groups_.size(), groups_.data()) != 0) return errno;
  if (::setresgid(gid_, gid_, gid_) != 0) return errno;
  if (::setresuid(uid_, uid_, uid_) != 0) return errno;
  return 0;
}

}  // namespace platform
