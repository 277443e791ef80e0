#include "daemon/legacy/LegacySyncChecks.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdlib>

#include "common/apphelpers/DedupChecksumData.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "daemon/legacy/LegacyUploadLists.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace sync_checks_detail {

bool has(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }

// The critical texts, in the order the message is chosen by; the device and key rows come last and override.
// Maintenance and a protocol mismatch tell the clients nothing of their own (the kind of a cancelled account).
struct Row {
  std::string_view text;
  LegacyAccountFailure::Kind kind;
};
constexpr std::array<Row, 6> kMessageRows = {{
    {"account has been cancelled", LegacyAccountFailure::Kind::cancelled},
    {"account has been expired", LegacyAccountFailure::Kind::expired},
    {"account is under maintenance", LegacyAccountFailure::Kind::cancelled},
    {"account has been blocked", LegacyAccountFailure::Kind::blocked},
    {"password mismatch", LegacyAccountFailure::Kind::passwordMismatch},
    {"protocol version mismatch", LegacyAccountFailure::Kind::cancelled},
}};
constexpr std::array<std::string_view, 9> kCriticalTexts = {
    "account has been cancelled", "account has been expired",           "password mismatch",
    "account has been blocked",   "Invalid device id",                  "failed to get the device information",
    "encryption verification failed", "account is under maintenance", "protocol version mismatch"};
// Texts whose continuous-backup session file joins the day's continuous-backup log.
constexpr std::array<std::string_view, 6> kContinuousLogTexts = {
    "@ERROR: account has been blocked", "password mismatch", "@ERROR: account has been cancelled",
    "Invalid device id", "failed to get the device information", "encryption verification failed"};

// Answers are bounded: a page of at most a few thousand lines.
constexpr off_t kLargestAnswer = 64 << 20;

std::optional<std::string> readBounded(const std::string& path) {
  platform::SecureFile::Fd fd = platform::SecureFile::openForReading(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestAnswer) return std::nullopt;
  return platform::SecureFile::readAll(fd.get(), static_cast<std::size_t>(kLargestAnswer));
}

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace sync_checks_detail

std::optional<LegacySyncChecks::Critical> LegacySyncChecks::criticalErrorHandling(std::string_view text,
                                                                                  std::string_view account,
                                                                                  bool continuousBackup,
                                                                                  LegacyAccountFailure::Job job) {
  using namespace sync_checks_detail;
  bool critical = false;
  for (const auto key : kCriticalTexts) critical = critical || has(text, key);
  if (!critical) return std::nullopt;

  Critical c;
  c.text = std::string(text);
  const std::string name(account);
  for (const Row& row : kMessageRows) {
    if (!has(text, row.text)) continue;
    c.notice.kind = row.kind;
    if (row.text == "account has been cancelled")
      c.message = "Unable to connect to the server.\nReason: Account '" + name + "' has been canceled.";
    else if (row.text == "account has been expired")
      c.message = "Unable to connect to the server.\nReason: Account has been expired.";
    else if (row.text == "account is under maintenance") {
      c.message = "Unable to perform backup operation.\nReason: Account is under maintenance.";
      c.underMaintenance = true;
    } else if (row.text == "account has been blocked")
      c.message = continuousBackup
                      ? "The Continuous Backup has failed. Reason: Your account has been blocked. Contact your "
                        "Administrator."
                      : "The scheduled backup has failed. Reason: Your account has been blocked. Contact your "
                        "Administrator.";
    else if (row.text == "password mismatch")
      c.message = "Unable to login to account '" + name + "'.\nReason: Password mismatch.";
    else
      c.message = "Unable to perform backup operation.\nReason: Protocol version mismatch.";
    break;
  }
  // A password mismatch keeps its desktop notice and failed file whatever message wins below.
  if (has(text, "password mismatch")) {
    if (const auto failure = LegacyAccountFailure::classify("password mismatch", account, continuousBackup, job)) {
      c.notice.passwordMismatch = true;
      c.notice.addedFailures = failure->addedFailures;
      c.notice.desktopError = failure->desktopError;
      c.notice.scheduledType = failure->scheduledType;
    }
  }
  if (has(text, "Invalid device id") || has(text, "failed to get the device information")) {
    c.message = "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information";
    c.notice.kind = LegacyAccountFailure::Kind::invalidDevice;
  }
  if (has(text, "encryption verification failed")) {
    c.message = "Unable to perform backup operation.\nReason: encryption verification failed";
    c.notice.kind = LegacyAccountFailure::Kind::encryptionRejected;
  }
  c.notice.message = c.message;
  if (continuousBackup)
    for (const auto key : kContinuousLogTexts) c.joinsContinuousLog = c.joinsContinuousLog || has(text, key);
  return c;
}

void LegacySyncChecks::forEachAnswerLine(std::string_view text, bool needChecksum,
                                         const std::function<bool()>& cancelled,
                                         const std::function<void(const DedupChecksumData&)>& visit) {
  DedupChecksumData data;
  std::size_t at = 0;
  while (at < text.size()) {
    if (cancelled()) break;
    const std::size_t lf = text.find('\n', at);
    const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    const std::string_view line = text.substr(at, stop - at);
    at = stop + 1;
    if (line.size() < kShortestAnswerLine) continue;
    if (DKSYNCParser::ParseLineStr(line, data, 0) != DKSYNCParser::kParsed) continue;
    if (data.fname().empty() || (needChecksum && data.checksum().empty())) continue;
    visit(data);
  }
}

LegacySyncChecks::Answer LegacySyncChecks::parseAnswer(std::string_view text, bool needChecksum,
                                                       const std::function<bool()>& cancelled) {
  Answer answer;
  forEachAnswerLine(text, needChecksum, cancelled, [&](const DedupChecksumData& data) {
    Record record;
    record.filePath = data.fname();
    record.fileSize = std::strtoll(data.fileSize().c_str(), nullptr, 10);
    record.checksumValue = data.checksum();
    record.fileLmd = DKUtility::convertDateFormatToGMT(data.mdt());
    record.fileSeekId = data.fileSeekID();
    record.folderSeekId = data.folderSeekID();
    record.fullPathSeekId = data.fullPathSeekID();
    if (data.status() == "SUCCESS") answer.held.push_back(std::move(record));
    else if (data.status() == "FAILURE") answer.toUpload.push_back(std::move(record));
  });
  return answer;
}

std::optional<std::string> LegacySyncChecks::readWorkFile(const std::string& path) {
  return sync_checks_detail::readBounded(path);
}

std::vector<std::string> LegacySyncChecks::arguments(const Run& run) {
  std::vector<std::string> list{"--encode"};
  if (run.xmlOutput) list.push_back("--xml-output");
  list.push_back(run.port);
  list.push_back(run.option);
  list.push_back("--files-from=" + run.inputPath);
  list.push_back("--o=" + run.outputPath);
  list.push_back("--e=" + run.errorPath);
  if (run.proxy) list.push_back(*run.proxy);
  list.push_back(platform::format("%@@%@::home/", sync_checks_detail::lowerAscii(run.userName), run.server));
  list.push_back("--password-file=" + run.passwordFile);
  list.push_back("--pvt-key=" + run.keyFile);
  return list;
}

LegacySyncChecks::Result LegacySyncChecks::check(const Run& run, const std::vector<Record>& records,
                                                 bool needChecksum, const std::function<bool()>& cancelled) {
  Result result;
  std::string input;
  for (const Record& record : records) {
    if (cancelled()) return result;
    if (!LegacyUploadLists::isListable(record.filePath)) {
      result.unsendable.push_back(record);
      continue;
    }
    if (!input.empty()) input += '\n';
    input += LegacyUploadLists::recordLine(record);
  }
  // An answer left by an earlier check must not be read as this one's.
  platform::SecureFile::remove(run.outputPath);
  platform::SecureFile::remove(run.errorPath);
  if (!platform::SecureFile::writeAtomically(run.inputPath, input, 0600, run.owner)) {
    result.standardError = "the check's input cannot be written";
    return result;
  }
  VDCommandExcecuter command;
  command.setCommandString(run.executable);
  command.setCommandArguments(arguments(run));
  command.setEnvironment(run.environment);
  command.setUser(run.runAsUser);
  command.shouldShowprogress(false);
  std::optional<std::string> error;
  pid_t pid = 0;
  const auto output = command.excecute(error, pid);
  result.standardError = error.value_or(output ? std::string() : std::string("the storage utility could not be started"));
  result.errorFileText = sync_checks_detail::readBounded(run.errorPath);
  if (!result.standardError.empty()) return result;
  result.ran = true;
  if (auto text = sync_checks_detail::readBounded(run.outputPath)) {
    result.answer = parseAnswer(*text, needChecksum, cancelled);
    result.answerText = std::move(*text);
  }
  return result;
}

}  // namespace velmor::daemon
