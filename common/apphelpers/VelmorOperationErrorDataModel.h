// One error of a core operation: a code, a user-facing description, the file concerned and the failure
// type. The plain record only; its code and description tables come with the error classification.
// A plain value; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace velmor {

// How an error affects the operation.
enum class OperationFailureType : std::int32_t { none = 0, critical = 1, retryable = 2, skip = 3, failure = 4 };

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

  bool operator==(const VelmorOperationErrorDataModel&) const = default;

 private:
  std::int64_t errorCode_ = kNoCode;
  std::string errorDescription_;
  std::string errorFileName_;
  OperationFailureType failureType_ = OperationFailureType::none;
};

}  // namespace velmor
