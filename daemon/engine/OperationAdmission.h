// The checks a start request passes before it may take a slot or wait for one: plain account and profile
// names of a local user, numbers that name a known operation, a known account type, and login details of the
// account in the profile's own home, and an account the profile may use on this machine (MachineAccounts,
// which records the use). A request that fails is refused whole, before anything else is recorded. Safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/engine/CoreOperationRequest.h"

namespace velmor::daemon {

class OperationAdmission {
 public:
  // nullopt when the request may start; otherwise why not, as the end of the sentence "Cannot start
  // operation with details : ... , as <reason>".
  static std::optional<std::string> refusalReason(const CoreOperationRequest& request);

  // Whether the detailed type is one of the operation type's: online backup 0 and 1, local backup 8, online
  // restore 2-7, local restore 6, 7, 10 and 11. 9 is the model's alone and never requested.
  static bool detailedTypeBelongsTo(std::int64_t operationType, std::int64_t detailedType);

  // The profile's login details for the account: "LoginDetailsFilePath" of the resource formatted with the
  // profile's home folder and the account, standardized; empty when it names no absolute path.
  static std::string loginDetailsPath(const std::string& home, const std::string& account);
};

}  // namespace velmor::daemon
