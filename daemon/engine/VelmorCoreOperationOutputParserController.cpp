#include "daemon/engine/VelmorCoreOperationOutputParserController.h"

#include <charconv>
#include <utility>

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/FileTransferData.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

namespace detail_output_parser {

// Lines of other forms are traced this long at most: the rest is the utility's (or a user's) text.
constexpr std::size_t kTracedLineLength = 512;

// At least `count` characters (UTF-8 lead bytes), counted only as far as needed.
bool hasAtLeastCharacters(std::string_view line, std::size_t count) {
  if (line.size() < count) return false;
  std::size_t seen = 0;
  for (const char c : line) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++seen >= count) return true;
  }
  return false;
}

// A column read as a number: leading blanks (the utility pads its counters) and a plus sign are passed
// over; text that holds no number is 0.
double numberOf(const std::optional<std::string>& field) {
  if (!field) return 0;
  std::string_view text = *field;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  return error == std::errc() ? value : 0;
}

// A byte count from a column: negative and non-finite readings are 0.
std::uint64_t byteCountOf(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string traced(std::string_view line) {
  if (line.size() <= kTracedLineLength) return std::string(line);
  return std::string(line.substr(0, kTracedLineLength)) + "...";
}

}  // namespace detail_output_parser

VelmorCoreOperationOutputParserController::VelmorCoreOperationOutputParserController(
    VelmorCoreOperationOutputParserProtocol* delegate, Trace trace)
    : opDelegate_(delegate), trace_(std::move(trace)) {}

std::string VelmorCoreOperationOutputParserController::fileTransferMode(std::string_view transferType,
                                                                        std::int32_t engineOperationType) {
  using detail_output_parser::startsWith;
  const bool restore = engineOperationType == 2 || engineOperationType == 3;
  if (startsWith(transferType, "FULL") || startsWith(transferType, "Full Backup"))
    return restore ? "[Full Restore]" : "[Full Backup]";
  if (startsWith(transferType, "INCREMENTAL") || startsWith(transferType, "Incremental Backup"))
    return restore ? "[Incremental Restore]" : "[Incremental Backup]";
  return std::string(kSyncFileMode);
}

void VelmorCoreOperationOutputParserController::parseOutputForEngine(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    if (shouldStopParsing()) return;
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++linesSeen_;
    parseLine(text.substr(start, end - start));
    start = end + 1;
  }
}

void VelmorCoreOperationOutputParserController::parseLine(std::string_view line) {
  using namespace detail_output_parser;
  const std::int32_t type = opDelegate_->engineOperationType();
  // A file left out is reported whatever the length of its path; the length rule is for progress lines.
  if (startsWith(line, kSkippingNonRegularPrefix)) {
    opDelegate_->addSkippingNonRegularFileLine(line);
    return;
  }
  if (!hasAtLeastCharacters(line, kMinimumLineCharacters)) return;

  FileTransferData record;
  if (DKSYNCParser::ParseLineStr(line, record, 0) != DKSYNCParser::kParsed) {
    if (trace_) {
      const std::string name = VelmorOperationDataModel::traceNameForOperationType(type).value_or("");
      trace_("[" + name + "] parsing failed FOR = " + traced(line));
    }
    return;
  }
  if (!record.fname() || *record.fname() == "(null)") return;

  VelmorCoreOperationProgressModel& model = progressModel_;
  model.setTotalQuotaSize(0);
  std::string path = type == 0 ? "/" + *record.fname() : *record.fname();
  model.setFileTransferedStatus("Inprogress");
  std::string mode = fileTransferMode(record.trf_type().value_or(""), type);
  const double size = numberOf(record.size());
  model.setFilesize(size);
  model.setTransferSpeed(record.rate_trf().value_or(""));

  std::optional<bool> syncFile;
  const bool counted =
      opDelegate_->containsFileInSyncList(path) || opDelegate_->containsFileInBackupList(path);
  if (numberOf(record.per()) == 100) {
    if (!counted) syncFile = mode == kSyncFileMode;
    model.setFileTransferedStatus("Done");
    if (type == 1) {
      if (record.enc_name()) model.setEncFilename(*record.enc_name());
      if (record.mpc()) model.setMpcName(*record.mpc());
      if (record.folder_id()) model.setFolderID(*record.folder_id());
      if (record.chk()) model.setCheckSum(*record.chk());
    }
    if (startsWith(mode, "[Full Backup]")) {
      const float quota = static_cast<float>(numberOf(record.offset()));
      model.setTotalQuotaSize(quota < 0 ? 0 : quota);
    }
  } else if (mode == kSyncFileMode && !counted) {
    // A file in sync is counted at its first line.
    syncFile = true;
    model.setFileTransferedStatus("Done");
  }

  model.setFilename(path);
  model.setTransferedFilePath(std::move(path));
  model.setTansferMode(std::move(mode));
  model.setFileSizeString(DKUtility::formatedFileSizeAsString(byteCountOf(size)));
  if (record.file_ver()) {
    model.setFileVersionNumber(*record.file_ver());
  } else {
    model.setFileVersionNumber(type == 1 ? "1" : "-1");
  }
  model.setPercentageStr(record.per().value_or(""));
  model.setTotalBytesTransferred(numberOf(record.tottrf_sz()));
  opDelegate_->parserDidReceiveProgressForFileData(model, syncFile);
}

}  // namespace velmor::daemon
