// One error of a core operation: a code, a user-facing description, the file concerned and the failure
// type; and the fixed tables that turn the storage utility's error text into codes and descriptions. Every
// table test is a case-insensitive substring test, tried in table order; the first matching row decides.
// A plain value; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmor {

// How an error affects the operation.
enum class OperationFailureType : std::int32_t {
  none = 0,
  critical = 1,
  retryable = 2,
  skip = 3,
  failure = 4
};

class VelmorOperationErrorDataModel {
 public:
  // Codes for missing files and paths; 1001 and 1003 to 1012 name account and service conditions.
  static constexpr std::int64_t kNoCode = 0;
  static constexpr std::int64_t kFileMissingCode = 3001;
  static constexpr std::int64_t kPathNotFoundCode = 3002;
  static constexpr std::int64_t kUpdateRetainedCode = 1012;

  std::int64_t errorCode() const { return errorCode_; }
  void setErrorCode(std::int64_t code) { errorCode_ = code; }
  const std::string& errorDescription() const { return errorDescription_; }
  void setErrorDescription(std::string description) { errorDescription_ = std::move(description); }
  // A path, in square brackets where it was taken from error text that way.
  const std::string& errorFileName() const { return errorFileName_; }
  void setErrorFileName(std::string name) { errorFileName_ = std::move(name); }
  OperationFailureType FailureType() const { return failureType_; }
  void setFailureType(OperationFailureType type) { failureType_ = type; }

  // Code and description from the critical table; unchanged when no row matches.
  void erroCodeAndDescriptionForCriticalError(std::string_view text);
  // Description, and for some rows code and failure type, from the known-error table. A row without a code
  // leaves code and failure type as they were.
  void errorDescriptionForKnownErrors(std::string_view text);
  // Description from the network table; other texts leave it as it was.
  void errorDescriptionForNetworkErros(std::string_view text);
  // The restore search's reading: a sign-in or device fault is critical, a timed-out connection reads as an
  // unreachable network, anything else goes through the network table.
  void errorDescriptionForSearchFailureErrors(std::string_view text);
  // The utility kept an update that failed verification and will try again (exact letter case).
  // The sync check's reading: a device fault is critical (its code and description from the critical
  // table); any other text leaves the model as it is.
  void errorDescriptionForSyncCheckErrors(std::string_view text);
  static bool updateVerificationFailed(std::string_view text);

  bool operator==(const VelmorOperationErrorDataModel&) const = default;

 private:
  std::int64_t errorCode_ = kNoCode;
  std::string errorDescription_;
  std::string errorFileName_;
  OperationFailureType failureType_ = OperationFailureType::none;
};

}  // namespace velmor
