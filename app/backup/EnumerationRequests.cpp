/*
 * Builds the daemon's "Enumeration" requests and keeps the status line in step with the scan.
 * startEnumerationForFiles first reduces the dedup size file, then marks the scan as in progress,
 * picks the request type and sends it. That progress flag in the shared tab state later decides
 * whether showEnumerationProgressWithDetails shows file names. The one-shot flags enumNow_ and
 * isCallFromSetting_ are set beforehand and used up by the next "EnumerationNow" request.
 */
#include "app/backup/EnumerationRequests.h"

#include <sys/stat.h>

#include "platform/PropertyList.h"

namespace velmor::app {

void EnumerationRequests::resetCounters() {
  host_.setTableUpdateFileCount({{"fileCount", 0}, {"fileSize", "0.0 bytes"}});
  countdown_.invalidateSecondsTimer();
}

void EnumerationRequests::hideTimerInfo() {
  state_.timerInfoToolTip.clear();
  state_.timerInfoShown = false;
}

void EnumerationRequests::startEnumerationForFiles(const std::optional<std::vector<std::string>>& list) {
  if (!host_.isDedupServer() || !host_.dedupStatusOn()) return;
  deletePlistData();
  std::string marker;
  // A marker counts only as the sole entry; in a list of two or more the same word is treated as a
  // file.
  if (list && list->size() == 1) {
    const std::string& only = list->front();
    if (only == "FirstTimeLogin" || only == "ExcludeSettings" || only == "NewBucketOrAdoption") marker = only;
  }
  // A request for exclusion settings leaves the table's scanning text and the progress flag
  // untouched.
  const bool exclusion = marker == "ExcludeSettings";
  if (!exclusion) {
    deletePlistData();
    host_.setTableStartScanning("Scanning...");
    state_.isBackupsetEnumerationInProgress = true;
  }
  nlohmann::json data = {{"Profile", host_.consoleUserName()}, {"UserName", host_.accountUserName()},
                         {"BackupsetType", "Online"}};
  if (marker == "FirstTimeLogin") data["FirstTimeLogin"] = "yes";
  if (exclusion) data["ExcludeSettings"] = "1";
  if (marker == "NewBucketOrAdoption") {
    data["NewBucketOrAdoption"] = "1";
    host_.trace("Enumeration started due to adopt /new bucket case");
  }
  // enumNow_ outranks the list: the request then goes out as "EnumerationNow" and carries no file
  // names.
  if (enumNow_) {
    if (!exclusion) resetCounters();
    // A call from the settings drops its flag and omits "changeBackupSet"; any other
    // "EnumerationNow" carries it as "yes".
    if (isCallFromSetting_) isCallFromSetting_ = false;
    else data["changeBackupSet"] = "yes";
    data["type"] = "EnumerationNow";
    enumNow_ = false;
  } else if (marker == "FirstTimeLogin" || marker == "NewBucketOrAdoption" || !list || list->empty()) {
    resetCounters();
    data["type"] = "NormalEnumeration";
  } else {
    data["type"] = "fileEnumeration";
    data["fileEnumeration"] = *list;
  }
  host_.sendData({{"type", "Enumeration"}, {"data", data}}, 0);
  hideTimerInfo();
}

void EnumerationRequests::deletePlistData() {
  const std::string file = host_.dedupSizeFilePath();
  if (file.empty()) return;
  const platform::PlistDict old = platform::PropertyList::readDictionary(file).value_or(platform::PlistDict{});
  platform::PlistDict reduced;
  for (const auto& [path, entry] : old) {
    struct stat info {};
    // stat follows links, so a link to a folder is stored as "IsFile" "0", like the folder itself.
    if (::stat(path.c_str(), &info) == 0) {
      reduced[path] = platform::PlistDict{{"IsFile", S_ISDIR(info.st_mode) ? "0" : "1"}};
      continue;
    }
    // A path that is gone keeps the kind it had.
    platform::PlistDict kept;
    // An entry without "IsFile" becomes an empty dictionary, so the path itself is still kept.
    if (const platform::PlistDict* fields = entry.asDict()) {
      if (const auto it = fields->find("IsFile"); it != fields->end()) kept["IsFile"] = it->second;
    }
    reduced[path] = std::move(kept);
  }
  if (!platform::PropertyList::writeFile(file, platform::PlistValue(std::move(reduced)), 0600))
    host_.trace("The dedup size file could not be written: " + file);
}

void EnumerationRequests::showEnumerationProgressWithDetails(const std::optional<nlohmann::json>& details, bool state) {
  state_.statusLine = " ";
  state_.statusLineToolTip.clear();
  hideTimerInfo();
  // Details count only while a scan is in progress. A missing or non-text "fileName" leaves just
  // "Scanning : " on the line.
  if (details && state_.isBackupsetEnumerationInProgress) {
    const auto name = details->is_object() && details->contains("fileName") && (*details)["fileName"].is_string()
                          ? (*details)["fileName"].get<std::string>()
                          : std::string();
    state_.statusLine = "Scanning : " + name;
    state_.statusLineToolTip = name;
    state_.statusLineShown = true;
    return;
  }
  // Without usable details the line is kept visible but blank, unless an online backup is on show.
  if (state && !onlineBackupShown()) {
    state_.statusLineShown = true;
    return;
  }
  state_.statusLineShown = false;
  state_.statusLineToolTip.clear();
}

void EnumerationRequests::setInitializingDBStatus() {
  state_.statusLine = " ";
  state_.statusLineToolTip.clear();
  hideTimerInfo();
  // A running online backup takes precedence, so the line is hidden instead of showing
  // "Initializing...".
  if (onlineBackupShown()) {
    state_.statusLineShown = false;
    return;
  }
  state_.statusLine = "Initializing...";
  state_.statusLineShown = true;
}

}  // namespace velmor::app
