/*
 * Asks for the size or details of one stored item and turns the answer into an alert, an account
 * step or a passing status text. getFolderSize and getInfo call begin, set up a controller with
 * this object as its delegate and keep it in sizes_, olderSizes_ or info_. The answer comes back
 * through a delegate method, which checks that member, empties it, calls end and then shows the
 * outcome. The static methods build the texts without touching any state. Answers from
 * RsyncFolderSizeController arrive on another thread and are posted before any member is read or
 * changed.
 */
#include "app/restore/RestoreItemInformation.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <charconv>
#include <cmath>

#include "app/remote/RsyncFolderSizeController.h"
#include "app/remote/ZTSFolderSizeController.h"
#include "app/remote/ZTSGetInfoController.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"

namespace velmor::app {
namespace item_info_detail {

// A whole number of the text; the device database gives totals as real numbers ("30.0").
std::optional<long long> numberOf(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // The whole text must be a number: "30.0" gives 30, while "30 KB" and an empty text give none.
  // from_chars also accepts "inf" and "nan", hence the isfinite test. The bound of 9e18 lies just
  // under the largest long long, about 9.22e18, so llround cannot overflow.
  if (error != std::errc() || at != end || !std::isfinite(value) || value > 9e18 || value < -9e18) return std::nullopt;
  return std::llround(value);
}

std::string sizeText(long long bytes) {
  // Without the clamp, -1 would become an enormous unsigned size.
  return velmor::DKUtility::formatedFileSizeAsString(static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes));
}

// A count with grouping separators ("12,345"); the text itself when it is no number.
std::string countText(const std::string& count) {
  const auto value = numberOf(count);
  // The locale is fixed, so the separators do not change with the system's language.
  return value ? QLocale(QLocale::English).toString(*value).toStdString() : count;
}

std::string itemName(const std::string& path) {
  // Trailing slashes go first, or "/a/b/" would give an empty name instead of "b". The root "/"
  // does give an empty name.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// With no space in the text, find answers npos and substr returns all of it.
std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

}  // namespace item_info_detail

using namespace item_info_detail;

std::shared_ptr<RestoreItemInformation> RestoreItemInformation::create(Hooks hooks) {
  // The constructor is private, so make_shared cannot reach it. The object must be owned by a
  // shared_ptr, because weak_from_this supplies the delegate pointers and the guards in posted
  // blocks.
  return std::shared_ptr<RestoreItemInformation>(new RestoreItemInformation(std::move(hooks)));
}

RestoreItemInformation::RestoreItemInformation(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.post)
    hooks_.post = [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
  if (!hooks_.clock) hooks_.clock = platform::Clock::real();
  // The defaults are filled in above first, so the timer runs on the same clock and queue as the
  // rest of the object.
  clear_.setClock(hooks_.clock);
  clear_.setPoster(hooks_.post);
}

RestoreItemInformation::~RestoreItemInformation() = default;

std::string RestoreItemInformation::shownDate(const std::string& stored) {
  const QDateTime date = QDateTime::fromString(QString::fromStdString(stored), "yyyy/MM/dd HH:mm:ss");
  return date.isValid() ? date.toString("MM/dd/yyyy HH:mm:ss").toStdString() : stored;
}

RestoreItemInformation::Outcome RestoreItemInformation::folderSizeOutcome(const FolderSizeOutput& output,
                                                                          bool storageService) {
  const auto sizeIt = output.find("fileSize");
  const auto size = sizeIt == output.end() ? std::nullopt : numberOf(sizeIt->second);
  // A missing size and one that is no number are treated alike.
  if (!size) return {Outcome::Kind::Alert, kTryAgain};
  // Negative sizes are codes, not sizes. Those from -2 to -5 have outcomes of their own; -1 and
  // anything below -5 fall through to the general "try again" text.
  switch (*size) {
    case -2: return {Outcome::Kind::Alert, kMaintenance};
    case -3: return {Outcome::Kind::SignOut, {}};
    case -4: return {Outcome::Kind::DeviceCheck, {}};
    case -5: return {Outcome::Kind::EncryptionCheck, {}};
    default: break;
  }
  if (*size < 0) return {Outcome::Kind::Alert, kTryAgain};
  const auto count = output.find("FileCount");
  // The file count is shown only for the storage service; for an older account it is left out even
  // when present. There a size of 2048 is shown as 2,048,000 bytes would be.
  if (storageService && count != output.end())
    return {Outcome::Kind::Alert, platform::format("Folder Size: %@\nFile Count: %@", sizeText(*size), countText(count->second))};
  // An older account's script counts in thousands of bytes.
  return {Outcome::Kind::Alert, platform::format("Folder Size: %@", sizeText(storageService ? *size : *size * 1000))};
}

std::string RestoreItemInformation::onlineInformation(const RemoteItemProperties& properties, const std::string& path) {
  auto value = [&](const char* key) -> std::optional<std::string> {
    const auto it = properties.find(key);
    return it == properties.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Only the part before the first space is read, so "1024 bytes" counts as 1024. A missing or
  // unreadable size is shown as zero and does not stop the rest of the text.
  const auto bytes = numberOf(firstWord(value("FileSize").value_or("0")));
  std::string text = platform::format("Size of '%@' is %@\n", itemName(path), sizeText(bytes.value_or(0)));
  // The presence of a count is what marks the item as a folder: without it, a creation time in the
  // properties is not shown.
  const auto count = value("FileCount");
  if (count) text += platform::format("Contains: %@ files\n", *count);
  // A folder's creation time is its own line, named for what it is.
  if (const auto created = value("CreationTime"); created && count)
    text += platform::format("Date Created: %@\n", shownDate(*created));
  if (const auto modified = value("ModificationTime"))
    text += platform::format("Date Modified: %@\n", shownDate(*modified));
  return text;
}

RestoreItemInformation::Outcome RestoreItemInformation::localInformation(const LocalIndexResultRecord& record,
                                                                         const std::string& name) {
  // A record without a size gives an empty text, which numberOf refuses, so it ends as "try
  // again".
  const auto size = numberOf(record.value("fileSize").value_or(""));
  if (!size || *size == -1) return {Outcome::Kind::Alert, kTryAgain};
  // Only -2 has a text of its own here. Unlike in folderSizeOutcome, the other negative values
  // lead to no account step.
  if (*size == -2) return {Outcome::Kind::Alert, kMaintenance};
  if (*size < 0) return {Outcome::Kind::Alert, kTryAgain};
  // A record with a count is worded as a folder and its date is not shown. Otherwise it is a file,
  // and an empty date is treated like a missing one.
  if (const auto count = record.value("FileCount"))
    return {Outcome::Kind::Alert, platform::format("Size of folder '%@'  is %@\nContains: %@ files", name, sizeText(*size),
                                                   countText(*count))};
  if (const auto date = record.value("lastModifiedDate"); date && !date->empty())
    return {Outcome::Kind::Alert,
            platform::format("Size of file '%@'  is %@\nDate Modified: %@", name, sizeText(*size), shownDate(*date))};
  // The device database counts in bytes: the size is shown as it is.
  return {Outcome::Kind::Alert, platform::format("Size of file '%@'  is %@.", name, sizeText(*size))};
}

void RestoreItemInformation::begin(const std::string& operation) {
  // A clear still pending from an earlier failure could blank the status of the new request. If
  // the first fails at 0 s and the next at 4 s, the old timer would wipe the second message after
  // one second.
  clear_.stop();
  if (hooks_.spinning) hooks_.spinning(true);
  if (hooks_.status) hooks_.status("");
  if (hooks_.operationName) hooks_.operationName(operation);
}

// Only the busy state is ended; the operation name and the status text stay as they are.
void RestoreItemInformation::end() {
  if (hooks_.spinning) hooks_.spinning(false);
}

// The text is used for alerts only. A hook that is not set makes its outcome pass without effect.
void RestoreItemInformation::show(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::Alert:
      if (hooks_.alert) hooks_.alert(outcome.text);
      break;
    case Outcome::Kind::SignOut:
      if (hooks_.signOut) hooks_.signOut();
      break;
    case Outcome::Kind::DeviceCheck:
      if (hooks_.deviceCheck) hooks_.deviceCheck();
      break;
    case Outcome::Kind::EncryptionCheck:
      if (hooks_.encryptionCheck) hooks_.encryptionCheck();
      break;
  }
}

void RestoreItemInformation::failedForFiveSeconds() {
  if (hooks_.status) hooks_.status(kFailedStatus);
  // The timer holds the object weakly, so a pending clear does not prolong its life and does
  // nothing once it is gone.
  std::weak_ptr<RestoreItemInformation> self = weak_from_this();
  clear_.start(std::chrono::seconds(5), [self] {
    if (const auto alive = self.lock(); alive && alive->hooks_.status) alive->hooks_.status("");
  });
}

bool RestoreItemInformation::getFolderSize(const Item& folder) {
  // Refused before begin, so a false answer leaves the busy state and status untouched. The
  // utility is needed only for the storage service; the older branch does without it.
  if (folder.fullPath.empty() || (folder.storageService && hooks_.utilityPath.empty())) return false;
  begin("Calculating Folder Size... ");
  // Kept for later: the answer needs storageService_ to choose the unit and the wording, and
  // deviceId_ is what mRestoreDeviceId gives the controllers.
  storageService_ = folder.storageService;
  deviceId_ = folder.deviceId;
  // With these two empty, a late answer from either controller matches nothing and is dropped.
  info_.reset();
  olderSizes_.reset();
  if (!folder.storageService) {
    // An older account's size comes from the service's script, asked and answered on a thread of its own.
    auto older = std::make_shared<RsyncFolderSizeController>();
    older->setDelegate(weak_from_this());
    if (hooks_.proxyFile) older->setProxyObjectWithSettingsFile(*hooks_.proxyFile);
    older->setFilePath("/" + folder.fullPath);
    // Stored before the work is queued, because olderSizeAnswered compares the answer with this
    // member. The queued block has its own reference, so the controller outlives its calculation
    // even if a new request replaces it here.
    olderSizes_ = older;
    platform::DispatchQueue::global()->async([older] { older->startFolderSizeCalculation(); });
    return true;
  }
  auto sizes = ZTSFolderSizeController::create();
  sizes->setDelegate(weak_from_this());
  sizes->setExecutorPath(hooks_.utilityPath);
  if (hooks_.proxyFile) sizes->setProxyObjectWithSettingsFile(*hooks_.proxyFile);
  sizes->setFilePath("/" + folder.fullPath);
  // Stored before the start calls, so an answer that arrives during one of them is still
  // recognised. The local pointer keeps the controller alive until this method returns, even if
  // that answer empties sizes_.
  sizes_ = sizes;
  // A local item returns before the snapshot settings, so its snapshot flag and date are ignored.
  if (folder.local) {
    sizes->setDeviceId(folder.deviceId);
    sizes->setIsCalledFromRemoteViewController(true);
    sizes->startLocalFolderSizeCalculation();
    return true;
  }
  sizes->setIsSnapShot(folder.snapshot);
  if (folder.snapshot) sizes->setEndDateForSnapShot(velmor::DKUtility::convertDateFormatToUnix(folder.snapshotEndDate));
  sizes->startFolderSizeCalculation();
  return true;
}

void RestoreItemInformation::FolderSizeCalculationDidFinishSuccessfully(ZTSFolderSizeController& controller,
                                                                        const FolderSizeOutput& output) {
  if (&controller != sizes_.get()) return;
  // The controller may still be on its way out of this call: it goes once the call has returned.
  hooks_.post([keep = std::move(sizes_)] {});
  // sizes_ is already empty here, so a request begun from the alert hook is not undone by this
  // one. The busy state ends before the outcome is shown, so it does not last while an alert is
  // open.
  end();
  show(folderSizeOutcome(output, storageService_));
}

void RestoreItemInformation::FolderSizeCalculationDidFailWithError(const std::string& error,
                                                                   ZTSFolderSizeController& controller) {
  if (&controller != sizes_.get()) return;
  // Moving empties sizes_ at once, so isRunning turns false and a second answer from this
  // controller is dropped, while the posted block still holds the controller.
  hooks_.post([keep = std::move(sizes_)] {});
  // The error's own text goes to the trace only; the person sees the fixed failure status.
  if (hooks_.trace) hooks_.trace("Folder Size Calculation Did Fail With Error =" + error + "\n");
  end();
  failedForFiveSeconds();
}

void RestoreItemInformation::FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController& controller,
                                                                        const FolderSizeOutput& output) {
  // The output is copied, since the reference may not outlast this call. The controller's address
  // is carried only to be compared and must not be dereferenced, as the controller may be gone
  // when the block runs.
  hooks_.post([self = weak_from_this(), which = &controller, output] {
    if (const auto alive = self.lock()) alive->olderSizeAnswered(which, output, {});
  });
}

void RestoreItemInformation::FolderSizeCalculationDidFailWithError(const std::string& error,
                                                                   RsyncFolderSizeController& controller) {
  hooks_.post([self = weak_from_this(), which = &controller, error] {
    // An absent output is what tells olderSizeAnswered that the request failed.
    if (const auto alive = self.lock()) alive->olderSizeAnswered(which, std::nullopt, error);
  });
}

void RestoreItemInformation::olderSizeAnswered(const RsyncFolderSizeController* controller,
                                               const std::optional<FolderSizeOutput>& output,
                                               const std::string& error) {
  // An answer to a request that another one replaced is dropped.
  if (!olderSizes_ || controller != olderSizes_.get()) return;
  // A plain reset is enough: this runs from a posted block, not inside the controller's call, and
  // the worker's block holds its own reference while it still needs the controller.
  olderSizes_.reset();
  end();
  if (output) {
    // The unit is passed as a constant, because this path serves older accounts only.
    show(folderSizeOutcome(*output, false));
    return;
  }
  if (hooks_.trace) hooks_.trace("Folder Size Calculation Did Fail With Error =" + error + "\n");
  failedForFiveSeconds();
}

bool RestoreItemInformation::getInfo(const Item& item) {
  // Unlike a folder size, this needs the utility for every item.
  if (hooks_.utilityPath.empty() || item.fullPath.empty()) return false;
  begin("Retrieving information... ");
  deviceId_ = item.deviceId;
  // Size requests still on their way are dropped, so their answers find no match.
  sizes_.reset();
  olderSizes_.reset();
  auto info = ZTSGetInfoController::create();
  info->setDelegate(weak_from_this());
  info->setExecutorPath(hooks_.utilityPath);
  if (hooks_.proxyFile) info->setProxyObjectWithSettingsFile(*hooks_.proxyFile);
  info->setDeviceId(item.deviceId);
  info->setLocalNickName(item.nickName);
  // Must be set before the request starts, because the answer methods return at once while info_
  // is empty.
  info_ = info;
  if (item.local)
    info->getLocalInfoForPath("/" + item.fullPath, item.isFile);
  else
    info->getInfoForPath("/" + item.fullPath);
  return true;
}

void RestoreItemInformation::didFetchProperties(const RemoteItemProperties& properties, const std::string& path) {
  if (!info_) return;
  // The controller is kept until the posted block has run, because the properties and path read
  // below may belong to it.
  hooks_.post([keep = std::move(info_)] {});
  end();
  if (hooks_.alert) hooks_.alert(onlineInformation(properties, path));
}

// This failure is an alert naming the item, not a five-second status; the error text is not used.
void RestoreItemInformation::unableToFetchPropertiesforFile(const std::string& path, const std::string&) {
  if (!info_) return;
  hooks_.post([keep = std::move(info_)] {});
  end();
  if (hooks_.alert) hooks_.alert(platform::format("Unable to fetch information of '%@'.", itemName(path)));
}

void RestoreItemInformation::FolderSizeCalculationDidFinishSuccessfully(ZTSGetInfoController& controller,
                                                                        const LocalIndexResultRecord& output) {
  if (&controller != info_.get()) return;
  // Read while info_ still holds the controller, since after the hand-over its life depends on
  // when the posted block runs.
  const std::string name = itemName(controller.mPathForItem());
  hooks_.post([keep = std::move(info_)] {});
  end();
  show(localInformation(output, name));
}

void RestoreItemInformation::FolderSizeCalculationDidFailWithError(const std::string&, ZTSGetInfoController& controller) {
  if (&controller != info_.get()) return;
  hooks_.post([keep = std::move(info_)] {});
  end();
  // Shows the same status text as a failed folder size; the error is not traced here.
  failedForFiveSeconds();
}

}  // namespace velmor::app
