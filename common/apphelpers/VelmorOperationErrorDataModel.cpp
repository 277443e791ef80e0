#include "common/apphelpers/VelmorOperationErrorDataModel.h"

#include <initializer_list>
#include <optional>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor {

namespace detail_error_model {

bool containsAnyCase(std::string_view text, std::string_view key) {
  return DKUtility::isStringContainsKeyStringCaseInsesitive(text, key);
}

bool containsAnyOf(std::string_view text, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (containsAnyCase(text, key)) return true;
  }
  return false;
}

struct CriticalRow {
  std::initializer_list<std::string_view> keys;
  std::int64_t code;
  std::string_view description;
};

const CriticalRow kCriticalRows[] = {
    {{"account has been cancelled"}, 1001, "Reason: Account has been cancelled."},
    {{"Invalid device id", "failed to get the device information"},
     1007,
     "Reason: Failed to get the device information."},
    {{"account has been expired"}, 1001, "Reason: Account has been expired."},
    {{"password mismatch"}, 1005, "Reason: Password mismatch."},
    {{"encryption verification failed"}, 1008, "Reason: Encryption verification failed."},
    {{"some files could not be transferred due to quota over limit", "skipped-over limit"},
     1009,
     "Reason: Quota exceeded. For further backups, upgrade your account."},
    {{"account is under maintenance"}, 1004, "Reason: Account is under maintenance."},
    {{"account has been blocked"}, 1006, "Reason: Account has been blocked."},
    {{"No space left on device", "not enough free space on device"},
     1010,
     "Reason: Not enough free space on device."},
    {{"unauthorized user"}, 1011, "Reason: Unexpected error."},
    {{"protocol version mismatch"}, 1003, "Reason: Protocol version mismatch."},
};

struct DescriptionRow {
  std::initializer_list<std::string_view> keys;
  std::string_view description;
};

const DescriptionRow kNetworkRows[] = {
    {{"Network is unreachable"}, "Reason: Network is unreachable"},
    {{"Network is down"}, "Reason: Network is down"},
    {{"Operation timed out"}, "Reason: Operation timed out"},
    {{"connection refused"}, "Reason: Connection refused"},
};

// Texts of the restore search that make a search failure critical.
constexpr std::string_view kSyncCheckCriticalKeys[] = {"Invalid device id", "failed to get the device information"};
constexpr std::string_view kSearchCriticalKeys[] = {"Invalid device id",
                                                    "failed to get the device information",
                                                    "encryption verification failed",
                                                    "account has been blocked",
                                                    "unauthorized user",
                                                    "password mismatch"};

}  // namespace detail_error_model

void VelmorOperationErrorDataModel::erroCodeAndDescriptionForCriticalError(std::string_view text) {
  for (const auto& row : detail_error_model::kCriticalRows) {
    if (detail_error_model::containsAnyOf(text, row.keys)) {
      errorCode_ = row.code;
      errorDescription_ = std::string(row.description);
      return;
    }
  }
}

void VelmorOperationErrorDataModel::errorDescriptionForKnownErrors(std::string_view text) {
  struct Row {
    std::initializer_list<std::string_view> keys;
    std::string_view description;
    std::optional<std::int64_t> code;
    // The kept update: code and failure type only when the utility says it will try again.
    bool updateRetained = false;
  };
  static const Row kRows[] = {
      {{"Path not Found"}, "Reason: Path not Found", kPathNotFoundCode},
      {{"No such file or directory"}, "Reason : File / Folder does not exist", kFileMissingCode},
      {{"file name too long"}, "Reason: File path too long", std::nullopt},
      {{"device or resource busy", "mount device busy"},
       "Reason: Read error, file possibly open for access",
       std::nullopt},
      {{"error in file write"}, "Reason: error in file write", std::nullopt},
      {{"some files could not be transferred"}, "Reason: some files could not be transferred", std::nullopt},
      {{"device is not connected"}, "Reason: Device is not connected", std::nullopt},
      {{"failed verification -- update"}, "Reason: update retained", std::nullopt, true},
      {{"syntax or usage error"}, "Reason : Command compatibility issue with syntax error.", std::nullopt},
      {{"Permission denied"}, "Reason: permission denied", std::nullopt},
      {{"operation not permitted"}, "Reason: Missing permission", std::nullopt},
  };
  for (const Row& row : kRows) {
    if (!detail_error_model::containsAnyOf(text, row.keys)) continue;
    errorDescription_ = std::string(row.description);
    if (row.code) errorCode_ = *row.code;
    if (row.updateRetained && updateVerificationFailed(text)) {
      errorCode_ = kUpdateRetainedCode;
      failureType_ = OperationFailureType::failure;
    }
    return;
  }
}

void VelmorOperationErrorDataModel::errorDescriptionForNetworkErros(std::string_view text) {
  for (const auto& row : detail_error_model::kNetworkRows) {
    if (detail_error_model::containsAnyOf(text, row.keys)) {
      errorDescription_ = std::string(row.description);
      return;
    }
  }
}

void VelmorOperationErrorDataModel::errorDescriptionForSearchFailureErrors(std::string_view text) {
  for (const std::string_view key : detail_error_model::kSearchCriticalKeys) {
    if (detail_error_model::containsAnyCase(text, key)) {
      failureType_ = OperationFailureType::critical;
      erroCodeAndDescriptionForCriticalError(text);
      return;
    }
  }
  if (detail_error_model::containsAnyCase(text, "connection timed out")) {
    errorDescription_ = "Reason: Network is unreachable";
    return;
  }
  errorDescriptionForNetworkErros(text);
}

void VelmorOperationErrorDataModel::errorDescriptionForSyncCheckErrors(std::string_view text) {
  for (const std::string_view key : detail_error_model::kSyncCheckCriticalKeys) {
    if (detail_error_model::containsAnyCase(text, key)) {
      failureType_ = OperationFailureType::critical;
      erroCodeAndDescriptionForCriticalError(text);
      return;
    }
  }
}

bool VelmorOperationErrorDataModel::updateVerificationFailed(std::string_view text) {
  return DKUtility::isStringContainsKeyString(text,
                                              "failed verification -- update retained (will try again)");
}

}  // namespace velmor
