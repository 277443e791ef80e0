// What the older database-fed upload asks the storage server before it lists files: per page of upload
// records, whether the server already holds each file (the date check "--mdt-check") or its content (the
// dedup check "--dedup-check"); and which texts of the utility end the run as a fatal account condition.
// The utility runs as the profile's user with its secrets as paths of 0600 files; the input is the page's
// record lines (a name with a line break is never sent, it counts as failed). Route-neutral: values in,
// values out. Stateless; any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/DedupChecksumData.h"
#include "common/db/FileDatabaseRecords.h"
#include "daemon/legacy/LegacyAccountFailure.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

class LegacySyncChecks {
 public:
  using Record = velmor::ChecksumFileRecord;
  // Shorter answer lines hold no record.
  static constexpr std::size_t kShortestAnswerLine = 76;

  // A fatal account condition and what it asks of the run's end.
  struct Critical {
    std::string message;
    // The text the condition was read from.
    std::string text;
    bool underMaintenance = false;  // the account's maintenance mark is set
    // A continuous-backup run whose session file joins the day's continuous-backup log.
    bool joinsContinuousLog = false;
    // The clients' notices (password mismatch desktop notice, "InvalidDeviceId", "IncorrectEncryptionKey")
    // and the failed file a password mismatch adds.
    LegacyAccountFailure::Failure notice;
  };
  // The condition the (trimmed) text tells of, by case-sensitive search; nullopt for none.
  static std::optional<Critical> criticalErrorHandling(std::string_view text, std::string_view account,
                                                       bool continuousBackup, LegacyAccountFailure::Job job);

  // The answer of a date or dedup check, line by line: "SUCCESS" records are held by the server, "FAILURE"
  // ones are to be uploaded; other statuses, short lines, lines that do not parse and records without a
  // name (or, for the dedup check, a checksum) are passed over. Reading stops once cancelled answers YES.
  struct Answer {
    std::vector<Record> held;
    std::vector<Record> toUpload;
  };
  static Answer parseAnswer(std::string_view text, bool needChecksum,
                            const std::function<bool()>& cancelled = [] { return false; });
  // Each answer line long enough that parses, named (and with a checksum when asked), until cancelled.
  static void forEachAnswerLine(std::string_view text, bool needChecksum, const std::function<bool()>& cancelled,
                                const std::function<void(const DedupChecksumData&)>& line);

  struct Run {
    std::string executable;
    std::string option;  // "--mdt-check" or "--dedup-check"
    bool xmlOutput = true;
    std::string port;    // "--port=..."
    std::string inputPath, outputPath, errorPath;
    std::string userName, server;
    std::string passwordFile, keyFile;
    // The run's proxy argument ("--proxy=..."), before the account; none without a proxy.
    std::optional<std::string> proxy;
    std::map<std::string, std::string> environment;
    std::optional<std::string> runAsUser;
    // The owner of the input file (the user the check runs as).
    std::optional<platform::SecureFile::Owner> owner;
  };
  static std::vector<std::string> arguments(const Run& run);
  // A work file the utility wrote as the user: a regular file of bounded size, no link followed; nullopt
  // otherwise.
  static std::optional<std::string> readWorkFile(const std::string& path);

  struct Result {
    bool ran = false;            // the utility ran and wrote nothing to its standard error
    std::string standardError;
    std::optional<std::string> errorFileText;
    Answer answer;
    std::string answerText;  // the answer as the utility wrote it
    std::vector<Record> unsendable;  // names with a line break: never sent, counted as failed
  };
  // Writes the records' lines to the input, runs the check and reads its answer (only after a clean run).
  static Result check(const Run& run, const std::vector<Record>& records, bool needChecksum,
                      const std::function<bool()>& cancelled = [] { return false; });
};

}  // namespace velmor::daemon
