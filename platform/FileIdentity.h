// Lends the calling thread another user's file-system identity (fsuid, fsgid and supplementary groups), so
// the kernel checks every open, stat and listing of that thread as that user's, while the process and its
// other threads stay as they are. The identity goes back to what it was when the object goes.
// Make and destroy it on one thread; a thread started while it is held inherits the lent identity, so hold
// it only around the file calls themselves.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

class FileIdentity {
 public:
  // Whose identity to lend.
  struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
    // The user's ids and groups from the password and group databases; nullopt for an unknown user.
    static std::optional<User> forName(std::string_view name);
    bool operator==(const User&) const = default;
  };

  // Acts as the user from now on; error() says whether that worked. When the thread already has exactly
  // this identity nothing is changed. Without the privilege to switch, nothing is changed and error() is
  // EPERM.
  explicit FileIdentity(const User& user);
  // Puts back the thread's earlier identity. A failure to do so ends the process: the thread must never go
  // on with rights that are not its own.
  ~FileIdentity();
  FileIdentity(const FileIdentity&) = delete;
  FileIdentity& operator=(const FileIdentity&) = delete;

  // 0 when the thread now acts as the user; otherwise the errno value, and the thread is unchanged.
  int error() const { return error_; }
  bool ok() const { return error_ == 0; }

  // The calling thread's identity now (for checks and tests).
  static User current();

 private:
  User saved_;
  bool switched_ = false;
  int error_ = 0;
  std::thread::id thread_;
};

}  // namespace platform
