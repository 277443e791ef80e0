#include "daemon/console/StorageUtilityDeletion.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "common/apphelpers/DeleteHandlerData.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/console/ServerDeletionForms.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace storage_deletion_detail {

constexpr std::size_t kReasonLimit = 2000;

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

StorageUtilityDeletion::Texts runUtility(const StorageUtilityDeletion::Launch& launch) {
  VDCommandExcecuter command;
  command.setCommandString(launch.program);
  command.setCommandArguments(launch.arguments);
  command.setEnvironment(launch.environment);
  command.setUser(launch.user);
  StorageUtilityDeletion::Texts texts;
  std::optional<std::string> error;
  pid_t pid = 0;
  const auto output = command.excecuteForDelete(error, pid);
  texts.started = output.has_value();
  texts.output = output.value_or("");
  texts.error = error;
  return texts;
}

}  // namespace storage_deletion_detail

StorageUtilityDeletion::StorageUtilityDeletion(Services services) : services_(std::move(services)) {}

void StorageUtilityDeletion::trace(const std::string& line) const {
  if (services_.trace) services_.trace(line);
}

std::vector<std::string> StorageUtilityDeletion::arguments(const Account& account, const std::string& passwordFile,
                                                           const std::optional<std::string>& keyFile,
                                                           const std::string& listFile,
                                                           const std::string& proxyArgument) {
  const std::string user = storage_deletion_detail::lowerCased(account.name);
  const std::string server = account.server.value_or("");
  std::vector<std::string> args = {"--delete-items"};
  const auto password = [&] {
    if (account.encoded) args.push_back("--password-file=" + passwordFile);
  };
  const auto key = [&] {
    if (keyFile) args.push_back("--pvt-key=" + *keyFile);
  };
  if (account.unlimitedPlanForm) {
    args.push_back("--password-file=" + passwordFile);
    args.push_back("--no-relative");
    if (account.encoded) args.push_back("--encode");
    args.push_back("--port=" + account.port);
    key();
    args.push_back("--files-from=" + listFile);
    if (account.encoded || !proxyArgument.empty()) args.push_back(proxyArgument);
    args.push_back(user + "@" + server + "::dunmeer/");
  } else if (account.type == 1 || account.type == 2) {
    args.insert(args.end(), {"--encode", "--xml-output", "--port=" + account.port});
    password();
    key();
    args.push_back("--device-id=" + account.deviceId);
    args.push_back("--files-from=" + listFile);
    args.push_back(user + "@" + server + "::home/");
  } else {
    args.push_back("--no-relative");
    if (account.encoded) args.push_back("--encode");
    password();
    args.push_back("--port=" + account.port);
    key();
    args.push_back("--files-from=" + listFile);
    args.push_back(proxyArgument);
    args.push_back(user + "@" + server + "::dunmeer/");
  }
  return args;
}

std::vector<std::string> StorageUtilityDeletion::deletedInOutput(std::string_view output, std::string* endingStatus) {
  std::vector<std::string> deleted;
  if (endingStatus) endingStatus->clear();
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    DeleteHandlerData record;
    if (DKSYNCParser::ParseLineStr(line, record, 4) != DKSYNCParser::kParsed) continue;
    const bool deletion = line.find("deleted") != std::string_view::npos &&
                          line.find("tot_items_deleted") == std::string_view::npos &&
                          record.operationStatus() == "deleted";
    if (!deletion) {
      if (endingStatus) *endingStatus = record.operationStatus().value_or("");
      break;
    }
    if (record.fileName() && !record.fileName()->empty()) deleted.push_back(*record.fileName());
  }
  return deleted;
}

StorageUtilityDeletion::Outcome StorageUtilityDeletion::deleteFiles(const Account& account,
                                                                    const std::vector<std::string>& paths) const {
  return run(account, ServerDeletionForms::deleteList(paths), kListFileName);
}

StorageUtilityDeletion::Outcome StorageUtilityDeletion::deleteList(const Account& account,
                                                                   const std::vector<std::string>& names,
                                                                   const std::string& listName) const {
  return run(account, ServerDeletionForms::joinedList(names), listName);
}

StorageUtilityDeletion::Outcome StorageUtilityDeletion::run(const Account& account, const std::string& listText,
                                                            const std::string& listName) const {
  Outcome outcome;
  if (!account.server || account.server->empty() || !account.password) {
    outcome.failure = "no account password or server";
    return outcome;
  }
  // The list the utility reads; it stays until the next run replaces it.
  const std::string listFile = platform::Paths::join(account.workFolder, listName);
  const auto listWritten = platform::SecureFile::writeAtomically(listFile, listText, 0600, account.owner);
  if (!listWritten.ok()) {
    outcome.failure = "the delete list could not be written: " + listWritten.message();
    return outcome;
  }
  UtilitySecretFiles::sweep(account.workFolder);
  UtilitySecretFiles secrets(account.workFolder, account.owner);
  std::string secretError;
  std::string passwordFile;
  if (account.encoded || account.unlimitedPlanForm) {
    const auto written = secrets.write("password", *account.password, secretError);
    if (!written) {
      outcome.failure = "the password could not be handed over: " + secretError;
      return outcome;
    }
    passwordFile = *written;
  }
  std::optional<std::string> keyFile;
  if (account.privateKey) {
    keyFile = secrets.write("pvtkey", *account.privateKey, secretError);
    if (!keyFile) {
      outcome.failure = "the private key could not be handed over: " + secretError;
      return outcome;
    }
  }
  Launch launch;
  launch.program =
      DKLocalizedString(account.type == 1 || account.type == 2 ? "ExecuterPathDedupZTS" : "ExecuterPathZTS");
  launch.arguments = arguments(account, passwordFile, keyFile, listFile, services_.proxyArgument);
  launch.environment = services_.proxyEnvironment;
  launch.user = account.runAsUser;
  const Texts texts = services_.run ? services_.run(launch) : storage_deletion_detail::runUtility(launch);
  outcome.ran = texts.started;
  if (!texts.started) {
    outcome.failure = "the storage utility could not be started";
    return outcome;
  }
  // Both texts are read: a run with error text may still have deleted what its output reports.
  std::set<std::string> seen;
  const auto add = [&](const std::string& path) {
    if (seen.insert(path).second) outcome.deleted.push_back(path);
  };
  for (const std::string& path : deletedInOutput(texts.output, &outcome.endingStatus)) add(path);
  if (texts.error && !texts.error->empty()) {
    for (const std::string& path : ServerDeletionForms::alreadyGone(*texts.error)) add(path);
    outcome.failure = texts.error->substr(0, storage_deletion_detail::kReasonLimit);
  }
  return outcome;
}

}  // namespace velmor::daemon
