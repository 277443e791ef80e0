// Which local profiles use which accounts on this machine, kept by root in one root-only file (resource key
// "MachineAccountsFilePath"): for each account, the profiles that used it here, each with its user's uid and
// whether a sign-in of that profile was verified with the account service (its own stored password opened
// the account). Login details prove nothing, since a user writes them alone; so only a verified profile can
// hold an account: the first verified one whose user still exists with that uid, in the order they were
// verified. Only the holder's sign-ins change the account's machine-wide files (its cancelled and adopted
// markers, its plan, kind and storage-service marks, the older route's switch), only the holder's operations
// fall back to the machine-wide private key of the account, only the holder's changes go into the account's
// record database, and only the holder's login details keep the account's kind; any other profile that names
// the account changes nothing of it, whoever used it first. A profile uses at most
// "MaxAccountsPerProfile" accounts here (a setting, 16 by default): a use beyond that is refused, so no
// user's invented account names make root keep state without bound.
// The process's record is shared(); tests make their own over a file of their own. Safe from any thread:
// one lock guards the table, which is read from its file once and written back atomically on each change.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

class MachineAccounts {
 public:
  static constexpr std::size_t kDefaultMaxAccountsPerProfile = 16;

  // A profile as the record knows it: the local user's name and uid when it first used the account.
  struct Profile {
    std::string name;
    uid_t uid = 0;
    bool operator==(const Profile&) const = default;
  };
  // A profile's use of an account as recorded.
  struct Entry {
    Profile profile;
    bool verified = false;
  };
  enum class Use {
    known,    // the profile used the account before
    added,    // first use, now recorded
    refused,  // the profile has its most accounts already (or a name is not plain)
  };
  // The uid a local user has now; nullopt for no such user.
  using UidOf = std::function<std::optional<uid_t>(std::string_view user)>;

  // An empty path keeps the record in memory only.
  MachineAccounts(std::string path, std::size_t maxAccountsPerProfile, UidOf uidOf);

  // The process's record: the resource's file, the setting's cap, the password database's uids.
  static MachineAccounts& shared();

  std::size_t maxAccountsPerProfile() const { return max_; }

  // Records that the profile uses the account (plain names).
  Use use(const Profile& profile, std::string_view account);
  // Records that the account service accepted a sign-in of the profile to the account (its use recorded
  // first, under the same cap); whether the profile holds the account now (false when the use is refused).
  bool verified(const Profile& profile, std::string_view account);
  // The profile that holds the account; nullopt while no verified profile's user exists with its uid.
  std::optional<Profile> holder(std::string_view account) const;
  // The profile holds the account.
  bool holds(const Profile& profile, std::string_view account) const;
  // The profile may speak for the account's machine-wide state: it holds the account. While nobody holds
  // it, nobody may.
  bool mayChangeMachineState(const Profile& profile, std::string_view account) const;

 private:
  // Per account: its verified profiles first, in the order of their verification, then the others.
  using Table = std::map<std::string, std::vector<Entry>, std::less<>>;
  // Requires: mutex_ held.
  const Table& table() const;
  Use useLocked(const Profile& profile, std::string_view account);
  std::optional<Profile> holderLocked(std::string_view account) const;
  bool save() const;

  const std::string path_;
  const std::size_t max_;
  const UidOf uidOf_;
  mutable std::mutex mutex_;
  mutable std::optional<Table> table_;  // read on first use
};

}  // namespace velmor::daemon
