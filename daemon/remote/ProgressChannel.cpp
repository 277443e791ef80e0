/*
 * Polls the console for backup start requests and sends queued progress records back, one per
 * cycle. pollOnce() first reads the answer, starting a backup through parseData() when the data is
 * new, and then takes one request from the queue. sequence_ tells new data from old, and
 * namesMutex_ guards the remembered set name and the path word. An exception costs the rest of its
 * cycle only, as startPolling() catches it and goes on.
 */
#include "daemon/remote/ProgressChannel.h"

#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "platform/Format.h"

namespace velmor::daemon {

std::string ProgressChannel::operationType() const {
  std::lock_guard lock(namesMutex_);
  return operationType_;
}

void ProgressChannel::startPolling() {
  while (!stopOperation()) {
    try {
      pollOnce();
    } catch (const std::exception& error) {
      DaemonTrace::remote(platform::format("Progress channel. Exception in polling. \t\t\tbrowser: %@ User: %@ Profile: %@ ",
                                           browserId(), userName(), profileName()));
      (void)error;
    }
    if (!pause()) break;
  }
  DaemonTrace::remote(platform::format("Stop ProgressChannel. \t\t\tUser: %@ Profile: %@", userName(), profileName()));
}

void ProgressChannel::pollOnce() {
  if (stopOperation() || !isRemoteReachability()) return;
  const velmor::ServerTimeToken token = currentToken();
  if (token.empty()) return;
  const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channelName()) +
                           "&seq=1&st=" + token.encoded();
  const auto answer = call(operationType(), body);
  // An unusable poll delays the queue by one cycle.
  if (!answer) return;
  const std::int64_t seq = answer->seq().value_or(0);
  if (answer->kind() == ConsoleAnswer::Kind::Data) {
    // The number moves before the handler runs, so a command that throws is not started again when
    // the console repeats it.
    if (seq != sequence_.load()) {
      sequence_ = seq;
      parseData(answer->decodedContent());
    }
  } else if (answer->kind() == ConsoleAnswer::Kind::Quiet) {
    // Zero stands for an answer without a number and leaves the last one in place.
    if (seq != 0) sequence_ = seq;
    std::lock_guard lock(namesMutex_);
    // Forgets the set, so that later content without a record cannot start the previous backup
    // again.
    backUpSetName_.clear();
    operationType_ = "sub";
  }
  const auto next = takeRequest();
  {
    std::lock_guard lock(namesMutex_);
    // pushRecord() names its path word itself; the value set here is what the next cycle's poll
    // reads.
    operationType_ = next ? "push" : "sub";
  }
  if (!next) return;
  // A string is a finished record and goes out as it is; any other JSON value is left to
  // sendRecordPush().
  if (next->is_string())
    pushRecord(next->get<std::string>());
  else
    sendRecordPush(*next);
}

void ProgressChannel::pushRecord(const std::string& record) {
  // Asks for the token again instead of reusing the one pollOnce() polled with.
  const std::string body = "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channelName()) +
                           "&content=" + velmor::urlEncode::encodePerRequirement(record) +
                           "&st=" + currentToken().encoded();
  // A failed push loses that record; the next ones still go.
  if (!call("push", body))
    DaemonTrace::remote(platform::format("Error  : %@  while pushing progress data User: %@ Profile: %@ ", "-1",
                                         userName(), profileName()));
}

void ProgressChannel::parseData(const std::string& content) {
  if (content.empty()) return;
  std::string name;
  if (const auto record = ConsoleItemRecord::firstItem(content)) {
    const auto value = ConsoleItemRecord::value(*record, "backupsetname");
    // A record without a set name starts nothing and leaves the remembered name as it was.
    if (!value) return;
    std::lock_guard lock(namesMutex_);
    backUpSetName_ = *value;
    name = *value;
  } else {
    std::lock_guard lock(namesMutex_);
    // Content that is no record refers to the set named last. The name is copied out so that the
    // mutex is free again before performAction() runs.
    name = backUpSetName_;
  }
  // For profile "work", "Default BackupSet_work" starts operation type 0 and "LocalBackupSet_work"
  // type 1. The comparison is exact, so a set of another profile matches neither and starts
  // nothing.
  if (name == "Default BackupSet_" + profileName()) {
    DaemonTrace::remote(platform::format("Progress channel. Online Backup Start. \t\t\tbrowser: %@ User: %@ Profile: %@ ",
                                         browserId(), userName(), profileName()));
    performAction(CoreOperationRequest::kActionStart,
                  {{"operationType", 0}, {"operationStartType", 0}, {"operationDetailedType", 0}});
    DaemonTrace::remote(platform::format("Online Backup Started/  \t\t\tbrowser: %@ User: %@ Profile: %@ ", browserId(),
                                         userName(), profileName()));
  } else if (name == "LocalBackupSet_" + profileName()) {
    DaemonTrace::remote(platform::format("Progress channel. Local Backup Start. \t\t\tbrowser: %@ User: %@ Profile: %@ ",
                                         browserId(), userName(), profileName()));
    performAction(CoreOperationRequest::kActionStart,
                  {{"operationType", 1}, {"operationStartType", 0}, {"operationDetailedType", 8}});
    DaemonTrace::remote(platform::format("Local Backup Started/  \t\t\tbrowser: %@ User: %@ Profile: %@ ", browserId(),
                                         userName(), profileName()));
  }
}

}  // namespace velmor::daemon
