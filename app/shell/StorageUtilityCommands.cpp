/*
 * Runs the storage utility for a sign-in and reads its answer. The database query passes its
 * secrets through temporary files, waits for the process and scans the output line by line; every
 * failure on the way ends in false, the old kind.
 */
#include "app/shell/StorageUtilityCommands.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "common/apphelpers/DKSYNCParserDictionaryData.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/logging/UtilitySecretFiles.h"
#include "platform/Process.h"

namespace velmor::app {

StorageUtilityCommands::StorageUtilityCommands(Options options) : options_(std::move(options)) {}

void StorageUtilityCommands::trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

std::string StorageUtilityCommands::executeEncodeCmd(const std::string& text, bool cluForm) const {
  return UtilityStringEncoder(options_).encode(text, cluForm);
}

bool StorageUtilityCommands::saysNewDatabase(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    DKSYNCParserDictionaryData record;
    // Each line is parsed by itself and one that does not parse is skipped, so other output around
    // the record does no harm. Both fields must match exactly and in the same record.
    if (DKSYNCParser::ParseLineStr(line, record, 5, SyncParserBuild::application) != DKSYNCParser::kParsed)
      continue;
    const auto& fields = record.dataDictionary();
    const auto message = fields.find("message");
    const auto desc = fields.find("desc");
    if (message != fields.end() && message->second == "SUCCESS" && desc != fields.end() &&
        desc->second == "new db")
      return true;
  }
  return false;
}

bool StorageUtilityCommands::fetchServerDBType(const std::string& userName, const std::string& server,
                                               const std::string& encodedPassword,
                                               const std::string& encodedKey) const {
  if (options_.executable.empty() || options_.workFolder.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(options_.workFolder, ec);
  // This object has to live until the run is over, since the utility reads the files it holds.
  UtilitySecretFiles files(options_.workFolder);
  std::string error;
  const auto passwordFile = files.write("password", encodedPassword, error);
  // The key is written only after the password file succeeded, so the one test of keyFile covers
  // both writes and error tells of the one that failed.
  const auto keyFile = passwordFile ? files.write("pvtkey", encodedKey, error) : std::nullopt;
  if (!keyFile) {
    trace("Error while fetching DB type " + error + ", considering old db");
    return false;
  }
  std::string user = userName;
  std::transform(user.begin(), user.end(), user.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The arguments carry the paths of the secret files, not the secrets. User "Ann" on server
  // "host" is asked for as "ann@host::home/".
  platform::Process utility(options_.executable,
                            {"--db-type", "--password-file=" + *passwordFile, "--pvt-key=" + *keyFile,
                             "--encode", "--port=443", user + "@" + server + "::home/"});
  utility.setInheritEnvironment(true);
  utility.setTimeout(options_.timeout);
  const platform::ProcessResult result = utility.run();
  if (!result.succeeded() || !result.error.empty()) {
    std::string reason = result.error;
    // The process's own error text comes first, then the time-out, then the exit status, such as
    // "exit 2".
    if (reason.empty()) reason = result.timedOut ? "time-out" : "exit " + std::to_string(result.exitStatus);
    trace("Error while fetching DB type " + reason + ", considering old db");
    return false;
  }
  // A run that succeeds but prints nothing also counts as the old kind, without a trace line.
  if (result.output.empty()) return false;
  trace("Data from new db clu : " + result.output);
  const bool newDatabase = saysNewDatabase(result.output);
  if (newDatabase) trace("considering new db");
  return newDatabase;
}

}  // namespace velmor::app
