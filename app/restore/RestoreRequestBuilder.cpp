/*
 * Decides whether a restore may start, builds its JSON request and passes that to the sender. The
 * static checks and detailsForKind work only on what they are given. Starts and stops then go
 * through sendOperationToDaemonWithDetails, which merges the kind's details with the view's
 * sources and the tab state. That state is held by reference, so each request reflects the tab at
 * the moment of the call. Dragged files get their details from draggedFilesDetails, which sends
 * nothing itself.
 */
#include "app/restore/RestoreRequestBuilder.h"

#include "app/backup/CoreOperationTypes.h"
#include "common/apphelpers/DKLogger.h"

namespace velmor::app {

namespace {

using nlohmann::json;

int typeFor(bool local) {
  return static_cast<int>(local ? CoreOperationType::LocalRestore : CoreOperationType::OnlineRestore);
}

int plainDetailedTypeFor(bool local) {
  return static_cast<int>(local ? OperationDetailedType::LocalRestoreOp : OperationDetailedType::OnlineRestoreOp);
}

// Converts recursively, so nested dictionaries and arrays keep their shape. Numbers become JSON
// strings, not JSON numbers, and a value of a type not tested here becomes null.
json plistAsJson(const platform::PlistValue& value) {
  if (const auto* text = value.asString()) return *text;
  if (value.isBool()) return value.boolValue();
  if (value.isInteger() || value.isReal()) return value.stringValue();
  if (const auto* dict = value.asDict()) {
    json out = json::object();
    for (const auto& [key, member] : *dict) out[key] = plistAsJson(member);
    return out;
  }
  if (const auto* array = value.asArray()) {
    json out = json::array();
    for (const auto& member : *array) out.push_back(plistAsJson(member));
    return out;
  }
  return nullptr;
}

}  // namespace

// The first failing check decides the answer, so the order matters: a local restore with its drive
// unmounted reports VolumeEjected even while another restore runs. Re-indexing blocks only when
// the selected source tag is not 0.
RestoreRequestBuilder::Refusal RestoreRequestBuilder::checkRestoreButton(const RestoreTabState& state,
                                                                         bool driveMounted, bool reIndexing,
                                                                         int selectedSourceTag, int senderTag) {
  if (state.mIsLocalDiskRestore && !driveMounted) return Refusal::VolumeEjected;
  if (reIndexing && selectedSourceTag != 0) return Refusal::ReIndexing;
  if (senderTag == 1) return Refusal::OtherAction;
  if (state.isRestoreRunning) return Refusal::AlreadyRunning;
  return Refusal::None;
}

// A failed store is reported before the entry count is looked at, because the count says nothing
// about the current selection then.
RestoreRequestBuilder::Refusal RestoreRequestBuilder::checkStoredSelection(bool stored, std::size_t listEntries) {
  if (!stored) return Refusal::StoreFailed;
  return listEntries == 0 ? Refusal::NothingSelected : Refusal::None;
}

// A visible trust window comes first, even for a local restore. Otherwise local restores ignore
// the trust answer: with answer 2, a local restore gets Send and an online one AskForCode, while
// an online answer of 0 gets Fail.
RestoreRequestBuilder::GateStep RestoreRequestBuilder::gate(bool trustWindowVisible, bool local, int trustAnswer) {
  if (trustWindowVisible) return GateStep::FrontTrustWindow;
  if (local || trustAnswer == 1) return GateStep::Send;
  return trustAnswer == 2 ? GateStep::AskForCode : GateStep::Fail;
}

std::optional<json> RestoreRequestBuilder::detailsForKind(int kind, const RestoreTabState& state, long selectedTag,
                                                          bool isLocalSearch) {
  switch (kind) {
    case kFolderVersion:
      return json{{"operationType", typeFor(state.mIsLocalDiskRestore)},
                  {"operationDetailedType", static_cast<int>(OperationDetailedType::ERestoreVersionOp)},
                  {"operationData", {{"versionRestoreType", 0}, {"versionForRestore", selectedTag}}}};
    case kSearchTrash:
    case kTreeTrash: {
      json data = json::object();
      // Both trash kinds share one request; only the tree's trash adds this mark, and only for
      // such an account.
      if (kind == kTreeTrash && state.isNewDBZTSUser) data["newDBZTS"] = "1";
      // The online type is fixed here, whatever mIsLocalDiskRestore says.
      return json{{"operationType", typeFor(false)},
                  {"operationDetailedType", static_cast<int>(OperationDetailedType::OnlineRestoreTrashOp)},
                  {"operationData", std::move(data)}};
    }
    case kSearchDownloadMenu:
    case kSearchDownloadButton:
      // The search's own flag picks local or online here, not the tab state.
      return json{{"operationType", typeFor(isLocalSearch)},
                  {"operationDetailedType", static_cast<int>(isLocalSearch ? OperationDetailedType::LocalRestoreSearchOp
                                                                           : OperationDetailedType::OnlineRestoreSearchOp)},
                  {"operationData", json::object()}};
    default:
      return std::nullopt;
  }
}

// Builds the operation data in layers, where a later layer overwrites an earlier one: first the
// view's destination, then the details' own data, then the local, snapshot and dedup entries from
// the tab state. A drop folder in the details therefore wins over the view's destination.
json RestoreRequestBuilder::sendOperationToDaemonWithDetails(const std::optional<json>& details, int action,
                                                             const Sources& sources) {
  json data = json::object();
  if (sources.restoreDestination) data["restoreLocation"] = *sources.restoreDestination;
  json request = json::object();
  if (details && details->is_object()) {
    request = *details;
    if (const auto given = details->find("operationData"); given != details->end() && given->is_object()) {
      data.update(*given);
    }
  } else {
    request["operationType"] = typeFor(state_.mIsLocalDiskRestore);
    request["operationDetailedType"] = plainDetailedTypeFor(state_.mIsLocalDiskRestore);
  }
  request["actionType"] = action;
  if (state_.mIsLocalDiskRestore) data["localBackupDestination"] = sources.localBackupDestination;
  if (state_.isDedup && state_.isSnapShotForDedup) {
    // Replaces the detailed type set above, whether it came from the details or from the plain
    // default.
    request["operationDetailedType"] = static_cast<int>(OperationDetailedType::OnlineRestoreSnapShotOp);
    data["snapShotEndDate"] = sources.snapShotEndDate;
    // The daemon reads the online list for this type unless the request carries the snapshot's own.
    if (!data.contains("restoreSetSize")) data["restoreSetSize"] = sources.snapshotRestoreSet;
  }
  if (state_.isDedup) {
    data["deviceID"] = state_.mRestoreDeviceId;
    data["nickName"] = state_.mRestoreNickName;
  }
  // Must come after all the merging: it replaces the operationData copied in with the details.
  request["operationData"] = std::move(data);
  // Without a sender the request is still built and returned, just not handed on.
  if (sender_) sender_->sendDataToDaemonForCoreOperationWithDetails(request);
  return request;
}

bool RestoreRequestBuilder::sendDaemonOperationDataFortype(int kind, const Sources& sources, long selectedTag,
                                                           bool isLocalSearch) {
  if (kind == kRestoreButton) {
    sendOperationToDaemonWithDetails(std::nullopt, static_cast<int>(CoreOperationAction::Start), sources);
    return true;
  }
  // An empty answer means this view has no request for the kind, so the caller gets false and
  // nothing is sent.
  const auto details = detailsForKind(kind, state_, selectedTag, isLocalSearch);
  if (!details) return false;
  sendOperationToDaemonWithDetails(details, static_cast<int>(CoreOperationAction::Start), sources);
  return true;
}

// Builds two views of the same items: a list with name, type and size, and a dictionary from path
// to whether it is a file. A path given twice appears twice in the list but once in the
// dictionary.
std::optional<json> RestoreRequestBuilder::draggedFilesDetails(const std::vector<std::string>& draggedPaths,
                                                               const RemoteTree& tree, const std::string& dropFolder,
                                                               bool local) {
  json sizes = json::array();
  json dictionary = json::object();
  for (const auto& path : draggedPaths) {
    const RemoteTreeNode* node = tree.nodeForPath(path);
    // Unknown paths, placeholders and empty paths are skipped one by one, so the remaining items
    // can still be restored.
    if (!node || node->isPlaceholder || path.empty()) continue;
    sizes.push_back({{"FileName", path},
                     {"FileType", node->isAFile ? "File" : "Folder"},
                     {"fileSize", std::to_string(static_cast<long long>(node->mSize))}});
    dictionary[path] = node->isAFile;
  }
  if (sizes.empty()) return std::nullopt;
  return json{{"operationType", typeFor(local)},
              {"operationDetailedType", plainDetailedTypeFor(local)},
              {"operationData",
               {{"restoreLocation", dropFolder}, {"restoreSetDictionary", dictionary}, {"restoreSetSize", sizes}}}};
}

bool RestoreRequestBuilder::stopProcess(const Sources& sources) {
  if (!state_.isRestoreRunning) return false;
  DKLogger::logAppInterfaceTrace("Stop restore process " + state_.userName);
  // A stop is sent without details, so it carries the plain restore types and the same state
  // entries as a start; the action is what tells them apart.
  sendOperationToDaemonWithDetails(std::nullopt, static_cast<int>(CoreOperationAction::Stop), sources);
  return true;
}

json RestoreRequestBuilder::listAsJson(const platform::PlistArray& list) {
  return plistAsJson(platform::PlistValue(list));
}

}  // namespace velmor::app
