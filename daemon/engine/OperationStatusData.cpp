/*
 * Converts an operation's counters and error record to JSON objects and back. The writing side
 * builds the objects from the models, with the error added for the failed state alone; the reading
 * side fills fresh models field by field. The two sides share nothing but the key texts, and a key
 * spelled differently on one side raises no error: the field just reads as its default.
 */
#include "daemon/engine/OperationStatusData.h"

#include <algorithm>

#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

namespace status_data_detail {

// Reads a count without throwing, whatever the JSON holds. find on a value that is no object
// returns end(), so a null or an array reads 0 as a missing key does.
std::uint64_t countIn(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return 0;
  // Tested before the integer case, because is_number_integer is true for unsigned values too.
  // Read as int64, a count above the signed maximum would turn negative and be clamped to 0.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer())
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, found->get<std::int64_t>()));
  if (found->is_number_float()) {
    const double value = found->get<double>();
    // Casting a double outside the target's range is undefined, hence the bounds: 1.8e19 lies just
    // under 2^64, and NaN fails both comparisons. 12.9 becomes 12, -3.5 becomes 0.
    return value > 0 && value < 1.8e19 ? static_cast<std::uint64_t>(value) : 0;
  }
  return 0;
}

}  // namespace status_data_detail

// States and statuses use 2 and 3 in opposite senses, so a state must pass through here and never
// be handed on as a status. A state unknown to this method yields 0 as well.
int OperationStatusData::completionStatusForState(int operationState) {
  if (operationState == VelmorOperationDataModel::kStateFailed) return 2;
  if (operationState == VelmorOperationDataModel::kStateCancelled) return 3;
  return 0;
}

// A counter added here needs its line in statsFromData too, or it is lost on the way back.
nlohmann::json OperationStatusData::statsData(const VelmorCoreOperationStatsModel& s) {
  return {
      {"fileCountConsideredForEngine", s.fileCountConsideredForEngine()},
      {"fileCountSuccessForEngine", s.fileCountSuccessForEngine()},
      {"fileCountSyncForEngine", s.fileCountSyncForEngine()},
      {"fileCountFailureForEngine", s.fileCountFailureForEngine()},
      {"totalBackedUpFileSizeForEngine", s.totalBackedUpFileSizeForEngine()},
      {"totalSyncFileSizeForEngine", s.totalSyncFileSizeForEngine()},
      {"fileCountSyncFetchedFromDB", s.fileCountSyncFetchedFromDB()},
      {"totalBackedUpSizeConsideredForEngine", s.totalBackedUpSizeConsideredForEngine()},
      {"totalQuotaSize", s.totalQuotaSize()},
      {"fileCountSpecialErrorForEngine", s.fileCountSpecialErrorForEngine()},
      {"DidFailureCountMismatchOccur", s.didFailureCountMismatchOccur()},
      {"permissionDeniedErrorForFiles", s.permissionDeniedErrorForFiles()},
  };
}

// The failure type travels as its number, so the numeric values of the enum are part of the
// format.
nlohmann::json OperationStatusData::errorData(const VelmorOperationErrorDataModel& e) {
  return {
      {"errorCode", e.errorCode()},
      {"errorDescription", e.errorDescription()},
      {"errorFileName", e.errorFileName()},
      {"FailureType", static_cast<std::int32_t>(e.FailureType())},
  };
}

nlohmann::json OperationStatusData::forState(int operationState, const VelmorCoreOperationStatsModel& stats,
                                             const VelmorOperationErrorDataModel& error) {
  nlohmann::json data = {{"statsData", statsData(stats)}};
  // After a cancelled or completed run the key is absent, not null, so readers have to look for it
  // first.
  if (operationState == VelmorOperationDataModel::kStateFailed) data["errorData"] = errorData(error);
  return data;
}

VelmorCoreOperationStatsModel OperationStatusData::statsFromData(const nlohmann::json& s) {
  VelmorCoreOperationStatsModel stats;
  stats.setFileCountConsideredForEngine(status_data_detail::countIn(s, "fileCountConsideredForEngine"));
  stats.setFileCountSuccessForEngine(status_data_detail::countIn(s, "fileCountSuccessForEngine"));
  stats.setFileCountSyncForEngine(status_data_detail::countIn(s, "fileCountSyncForEngine"));
  stats.setFileCountFailureForEngine(status_data_detail::countIn(s, "fileCountFailureForEngine"));
  stats.setTotalBackedUpFileSizeForEngine(status_data_detail::countIn(s, "totalBackedUpFileSizeForEngine"));
  stats.setTotalSyncFileSizeForEngine(status_data_detail::countIn(s, "totalSyncFileSizeForEngine"));
  stats.setFileCountSyncFetchedFromDB(status_data_detail::countIn(s, "fileCountSyncFetchedFromDB"));
  stats.setTotalBackedUpSizeConsideredForEngine(
      status_data_detail::countIn(s, "totalBackedUpSizeConsideredForEngine"));
  // Kept apart from countIn because the quota is a double: its fraction survives, and a negative
  // value is not raised to 0.
  const auto quota = s.find("totalQuotaSize");
  stats.setTotalQuotaSize(quota != s.end() && quota->is_number() ? quota->get<double>() : 0);
  stats.setFileCountSpecialErrorForEngine(status_data_detail::countIn(s, "fileCountSpecialErrorForEngine"));
  const auto mismatch = s.find("DidFailureCountMismatchOccur");
  // get<bool> throws on another type, so the type is tested first; a number 1 therefore reads as
  // false.
  stats.setDidFailureCountMismatchOccur(mismatch != s.end() && mismatch->is_boolean() &&
                                        mismatch->get<bool>());
  stats.setPermissionDeniedErrorForFiles(status_data_detail::countIn(s, "permissionDeniedErrorForFiles"));
  return stats;
}

VelmorOperationErrorDataModel OperationStatusData::errorFromData(const nlohmann::json& e) {
  VelmorOperationErrorDataModel error;
  error.setErrorCode(static_cast<std::int64_t>(status_data_detail::countIn(e, "errorCode")));
  if (const auto text = e.find("errorDescription"); text != e.end() && text->is_string())
    error.setErrorDescription(text->get<std::string>());
  if (const auto text = e.find("errorFileName"); text != e.end() && text->is_string())
    error.setErrorFileName(text->get<std::string>());
  const auto type = status_data_detail::countIn(e, "FailureType");
  // The range is checked while the value is still a plain number: 4 is cast, 5 becomes none.
  error.setFailureType(type <= 4 ? static_cast<OperationFailureType>(type) : OperationFailureType::none);
  return error;
}

}  // namespace velmor::daemon
