/*
 * Queues small-file transfers and zip steps for a Wi-Fi device and keeps one count, inFlight_, of
 * what is still pending. Single files run on the serial transfer queue, which alone touches
 * session_, and report a utility line as progress or failure. A copied zip comes back through the
 * Relay and is queued again as an unpack step, with its counts booked per zip number in zipHolds_.
 * Fetched files gather in fetched_ until they are handed to the list writer on the main loop.
 * mutex_ guards these collections and is not recursive, so it is released before calling a method
 * that takes it. checkForOperationFinish ends the run once the count is zero and both engines have
 * stopped.
 */
#include "daemon/legacy/ZTSWifiTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/FileTransferData.h"
#include "common/foundation/Settings.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/WifiDeviceSession.h"
#include "daemon/legacy/ZTSCompletion.h"
#include "daemon/legacy/ZTSListWriter.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "daemon/legacy/ZTSProgress.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

// Appended to the full name, extension included: "a/b.txt" has its checksum in "a/b.txt_.chk".
constexpr std::string_view kChecksumSuffix = "_.chk";

// Lines of a text, the last without its line feed too.
std::vector<std::string_view> linesOf(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\n\nb\n" gives "a", "" and
  // "b": an empty line in the middle is kept, but a final line feed adds none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// lstat does not follow links, so a symbolic link to a regular file gives false.
bool isFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Hands the zip steps' callbacks to the transfer while it lives; a step that ends after it went tells nothing.
class ZTSWifiTransfer::Relay final : public WifrArididUnarchiverOperation::Delegate {
 public:
  explicit Relay(ZTSWifiTransfer& owner) : owner_(&owner) {}
  void detach() {
    // The callbacks below hold the same mutex for their whole run, so detach waits for one in
    // progress, and a later one finds owner_ null. A callback must not lead back to detach, or it
    // would wait for itself.
    std::lock_guard lock(mutex_);
    owner_ = nullptr;
  }
  void didFinishTransferForFile(const std::string& zipPath) override {
    std::lock_guard lock(mutex_);
    if (owner_) owner_->didFinishTransferForFile(zipPath);
  }
  void didFailToTransferForFile(const std::string& zipPath, const std::string& error) override {
    std::lock_guard lock(mutex_);
    if (owner_) owner_->didFailToTransferForFile(zipPath, error);
  }

 private:
  std::mutex mutex_;
  ZTSWifiTransfer* owner_;
};

ZTSWifiTransfer::ZTSWifiTransfer(ZTSOperationManager& manager)
    : m_(manager),
      relay_(std::make_shared<Relay>(*this)),
      transfers_(platform::DispatchQueue::serial("wifiLessThan3MBConnectionQueue")),
      callbacks_(platform::DispatchQueue::serial("wifrArididUIUpdate")),
      zips_(std::make_unique<platform::OperationQueue>("wifiDataArichiveOperationQueue")) {}

ZTSWifiTransfer::~ZTSWifiTransfer() {
  // Queued work is skipped; what runs is waited for, and no zip step reaches this object afterwards.
  quitting_.store(true);
  // The relay is cut first so that no step can queue new work during the teardown. zips_ is reset
  // here rather than by member destruction because the steps' completion blocks still use mutex_
  // and zipHolds_.
  relay_->detach();
  zips_->cancelAllOperations();
  zips_.reset();
  // The empty block lines up behind all earlier workers on the serial queue. Those not yet started
  // see quitting_ and return, so none is left holding this object's address.
  transfers_->sync([] {});
}

ZTSWifiTransfer::Device ZTSWifiTransfer::deviceFromSettings() {
  Device device;
  auto& settings = velmor::Settings::shared();
  // A setting that is absent leaves its field empty, and the timeout keeps the default of the
  // struct.
  device.uploadTemplate = settings.text("VelmorWifiWebdavURL").value_or("");
  device.address = settings.text("WifiDeviceURL").value_or("");
  device.certificate = settings.text("WifiDiskCertificate").value_or("");
  return device;
}

void ZTSWifiTransfer::setDevice(Device device) {
  // session_ belongs to the transfer queue, so the change is made there, between two transfers.
  // Dropping the session makes the next transfer connect with the new certificate. Do not call
  // this from a worker: sync would wait for the queue it runs on.
  transfers_->sync([&] {
    device_ = std::move(device);
    session_.reset();
  });
}

std::string ZTSWifiTransfer::tempDestinationPath() const {
  return platform::Paths::join(platform::Paths::join(m_.userFolder_, "TempWifrArididLocation"),
                               platform::Paths::lastComponent(platform::Paths::standardize(m_.destination_)));
}

std::string ZTSWifiTransfer::restoreStagingFolder() const {
  return platform::Paths::join(platform::Paths::join(m_.userFolder_, "TempWifiRestoreLocation"),
                               platform::Paths::lastComponent(platform::Paths::standardize(m_.destination_)));
}

std::optional<platform::FileIdentity::User> ZTSWifiTransfer::user() const {
  // No user means no change of identity: callers then work with the daemon's own rights.
  if (m_.profile_.uid == 0) return std::nullopt;
  auto user = platform::FileIdentity::User::forName(m_.profile_.name);
  // If the name lookup fails, the numeric ids of the profile still serve, so the work does not
  // fall back to the daemon's rights.
  if (!user) user = platform::FileIdentity::User{m_.profile_.uid, m_.profile_.gid, {}};
  return user;
}

// Either the manager cancelled the run or this object is being destroyed; both stop work and
// silence its reports.
bool ZTSWifiTransfer::cancelled() const { return m_.cancelled_.load() || quitting_.load(); }

void ZTSWifiTransfer::worker(std::function<void()> work) {
  transfers_->async([this, work = std::move(work)] {
    // Tested when the block starts, not when it is queued, so work queued before the destructor
    // began is skipped too.
    if (quitting_.load()) return;
    work();
  });
}

bool ZTSWifiTransfer::isCheckedRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos ||
      path.find('\n') != std::string_view::npos)
    return false;
  // Checks the path part by part. "a/b.txt" passes; "a/../b" stops at "..", "a//b" at the empty
  // part in the middle, and "a/" at the empty part after its last slash.
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    const std::string_view part = path.substr(from, slash == std::string_view::npos ? path.npos : slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

std::optional<std::int64_t> ZTSWifiTransfer::zipNumberOf(std::string_view path) {
  const std::string name = platform::Paths::lastComponent(path);
  constexpr std::string_view kPrefix = "zipFile_";
  constexpr std::string_view kSuffix = ".zip";
  // The "<=" demands at least one character between prefix and suffix: "zipFile_.zip" has exactly
  // 8 + 4 characters and is refused.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Eighteen digits fit in 64 signed bits, so stoll below cannot overflow and throw. Leading zeros
  // are accepted: "zipFile_007.zip" gives 7.
  if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(digits);
}

// ---- single files ----

void ZTSWifiTransfer::renewSessionIfDue() {
  // A session serves kTransfersPerSession transfers; the next one makes a new connection.
  if (!session_ || transferCount_.load() >= kTransfersPerSession) {
    // With 499 transfers counted, the next still uses the old session and makes it 500; the one
    // after that resets the count, connects anew and leaves it at 1. A checksum file sent along
    // with its file is not counted separately.
    transferCount_.store(0);
    session_ = std::make_unique<WifiDeviceSession>(device_.certificate, device_.timeout);
    ++sessions_;
  }
  ++transferCount_;
}

std::string ZTSWifiTransfer::uploadAddressFor(const std::string& path) const {
  if (!WifiDeviceSession::acceptsAddress(device_.uploadTemplate, device_.certificate)) return {};
  const std::string parent = platform::Paths::parent(path);
  // The order must match the placeholders of the template. For "/s/A/B/f.txt" the texts are the
  // account's user name, "A", "B" and "f.txt".
  const std::string texts[] = {
      WifiDeviceSession::encodedSegment(m_.user_.UserName()),
      WifiDeviceSession::encodedSegment(platform::Paths::lastComponent(platform::Paths::parent(parent))),
      WifiDeviceSession::encodedSegment(platform::Paths::lastComponent(parent)),
      WifiDeviceSession::encodedSegment(platform::Paths::lastComponent(path))};
  return WifiDeviceSession::filledTemplate(device_.uploadTemplate, texts);
}

bool ZTSWifiTransfer::upload(const std::string& path) {
  const std::string url = uploadAddressFor(path);
  if (url.empty()) {
    EngineTrace::interactive("Wi-Fi device upload refused: the address must be https with the device's certificate",
                             true);
    return false;
  }
  platform::SecureFile::Fd fd;
  struct stat info {};
  {
    // The file is opened with the profile's rights: the daemon sends nothing its user could not read.
    std::optional<platform::FileIdentity> identity;
    // The identity lasts just for this block: once the file is open, the descriptor is enough and
    // the request runs without it. If the identity cannot be taken on, fd stays empty and the test
    // below returns false.
    if (const auto u = user()) identity.emplace(*u);
    if (!identity || identity->ok()) fd = platform::SecureFile::openForReading(path);
  }
  // fstat looks at the opened descriptor, not at the path again, so type and size belong to the
  // very file that is sent.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto answer = session_->put(fd.get(), info.st_size, url);
  if (!answer.succeeded())
    EngineTrace::interactive(platform::format("Wi-Fi device upload of %@ : %@", path,
                                              answer.status ? std::to_string(answer.status) : answer.error),
                             true);
  return answer.succeeded();
}

void ZTSWifiTransfer::transferFileToWifiDiskWithName(const std::string& path, std::optional<std::string> output) {
  // Counted before it is queued, so the end test cannot see zero while this upload still waits its
  // turn.
  ++inFlight_;
  worker([this, path, output = std::move(output)] {
    // Whatever happens, this transfer's count goes back once.
    struct Release {
      ZTSWifiTransfer& t;
      ~Release() { t.releaseOne(); }
    } release{*this};
    if (cancelled() || path.empty()) return;
    // Must precede upload, which uses session_ without testing it.
    renewSessionIfDue();
    const std::string checksum = path + std::string(kChecksumSuffix);
    bool hasChecksum;
    {
      std::optional<platform::FileIdentity> identity;
      if (const auto u = user()) identity.emplace(*u);
      // A checksum is looked for just when there is an output line, and with the profile's rights,
      // like the upload itself.
      hasChecksum = output && (!identity || identity->ok()) && isFile(checksum);
    }
    // The checksum file goes first; its outcome is not looked at.
    if (hasChecksum) upload(checksum);
    const bool sent = upload(path);
    // After a cancel neither progress nor a failure is reported, even if the file did arrive.
    if (!output || cancelled()) return;
    if (sent) {
      updateWifrArididProgress(*output);
    } else {
      modifyFailCountDueToTransferFailureForOutPutString(*output);
    }
  });
}

std::optional<std::string> ZTSWifiTransfer::fileNameOfLine(std::string_view line) const {
  // Acts as a minimum: a line of 75 characters gives no name, one of 76 goes on to the parser. A
  // failed upload whose line gives no name is not counted as a failure.
  if (line.size() < kLongestLine) return std::nullopt;
  FileTransferData record;
  if (DKSYNCParser::ParseLineStr(line, record, m_.isRestore_ ? 7 : 0) != DKSYNCParser::kParsed) return std::nullopt;
  // The text "(null)" stands for a missing name in the utility's lines and is treated like an
  // empty one.
  if (!record.fname() || record.fname()->empty() || *record.fname() == "(null)") return std::nullopt;
  return *record.fname();
}

void ZTSWifiTransfer::countFailure(const std::string& name) {
  // The delegate is told before counters_ is locked, so this lock is not held during the call.
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
    d.operationDidReceiveErrors(platform::format(std::string(kTransferError), name), name);
  });
  std::lock_guard lock(m_.counters_);
  ++m_.failureCount_;
}

void ZTSWifiTransfer::modifyFailCountDueToTransferFailureForOutPutString(std::string_view line) {
  if (const auto name = fileNameOfLine(line)) countFailure(*name);
}

bool ZTSWifiTransfer::download(const std::string& relativePath, std::string& body) {
  if (!WifiDeviceSession::acceptsAddress(device_.address, device_.certificate)) {
    EngineTrace::interactive("Wi-Fi device download refused: the address must be https with the device's certificate",
                             true);
    return false;
  }
  std::string url = device_.address;
  while (url.ends_with('/')) url.pop_back();
  // kDownloadPath begins and ends with a slash, hence the trailing slashes removed above. For
  // "a/b.txt" the address becomes <address><kDownloadPath><user>/a/b.txt.
  url += std::string(kDownloadPath) + WifiDeviceSession::encodedSegment(m_.user_.UserName());
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = relativePath.find('/', from);
    // Encoding each part by itself keeps the slashes as separators. For the last part slash is
    // npos, and substr cuts the oversized length at the end of the text.
    url += "/" + WifiDeviceSession::encodedSegment(relativePath.substr(from, slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  auto answer = session_->get(url, kLargestDownload);
  // A successful answer without a body also counts as a failure, so nothing empty is staged.
  if (!answer.succeeded() || answer.body.empty()) {
    EngineTrace::interactive(platform::format("Wi-Fi device download of %@ : %@", relativePath,
                                              answer.status ? std::to_string(answer.status) + ", " +
                                                                  std::to_string(answer.body.size()) + " bytes"
                                                            : answer.error),
                             true);
    return false;
  }
  body = std::move(answer.body);
  return true;
}

bool ZTSWifiTransfer::stage(const std::string& relativePath, const std::string& body) {
  // relativePath must have passed isCheckedRelativePath; a ".." part would lead out of the staging
  // folder.
  const std::string target = platform::Paths::join(restoreStagingFolder(), relativePath);
  // The staging file is the profile's: made with their rights, never through a link.
  std::optional<platform::FileIdentity> identity;
  // The identity stays in force to the end of the method, so the folders, the file and its dates
  // are all made with the profile's rights. If it cannot be taken on, nothing is written.
  if (const auto u = user()) {
    identity.emplace(*u);
    if (!identity->ok()) return false;
  }
  if (!WifrArididUnarchiverOperation::createFolders(platform::Paths::parent(target))) return false;
  if (!platform::SecureFile::writeAtomically(target, body, 0600)) return false;
  // The staged copy keeps the modification date of the copy on the mounted volume.
  struct stat info {};
  const std::string onVolume = platform::Paths::join(m_.destination_, relativePath);
  // Without a copy on the volume the staged file keeps the time of its writing and still counts as
  // staged.
  if (::lstat(onVolume.c_str(), &info) == 0) {
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

void ZTSWifiTransfer::copyFileToLocalDiskFromLocalDeviceWithName(const std::string& relativePath) {
  m_.lessThan3MBStarted_.store(true);
  // Refused before inFlight_ is raised, so there is no count to give back; the failure is still
  // reported under the name as given.
  if (!isCheckedRelativePath(relativePath)) {
    EngineTrace::interactive("Wi-Fi device download refused for a name that is no plain relative path", true);
    countFailure(relativePath);
    return;
  }
  ++inFlight_;
  worker([this, relativePath] {
    struct Release {
      ZTSWifiTransfer& t;
      ~Release() { t.releaseOne(); }
    } release{*this};
    if (cancelled()) return;
    renewSessionIfDue();
    const std::string checksum = relativePath + std::string(kChecksumSuffix);
    std::string body;
    // The mounted volume tells whether a checksum exists, while its content comes from the device
    // by request. Failing to fetch or stage it does not fail the file itself.
    if (isFile(platform::Paths::join(m_.destination_, checksum)) && download(checksum, body)) stage(checksum, body);
    body.clear();
    if (!download(relativePath, body) || !stage(relativePath, body)) {
      if (!cancelled()) countFailure(relativePath);
      return;
    }
    bool handOver;
    {
      std::lock_guard lock(mutex_);
      fetched_.push_back(relativePath);
      // While the search runs, files wait for a full list: with a limit of 100, the hundredth
      // triggers the hand-over. Once the search has ended, no fuller list is worth waiting for,
      // and each fetched file triggers one.
      handOver = fetched_.size() >= static_cast<std::size_t>(m_.listLimit()) || !restoreSearchRunning_.load();
    }
    // Posted after the lock is released, as the hand-over takes mutex_ itself.
    if (handOver) m_.postToMain([this] { startLocalWifiRestoreForLessThan3mbFiles(); });
  });
}

void ZTSWifiTransfer::startLocalWifiRestoreForLessThan3mbFiles() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    // The swap empties fetched_ in one step, and the list is written without the lock. When two
    // hand-overs were posted close together, the second may find nothing and does nothing.
    paths.swap(fetched_);
  }
  if (!paths.empty()) m_.writer_->writeRestoreSetToOperationFiles(paths, true);
}

std::vector<std::string> ZTSWifiTransfer::fetchedFiles() const {
  std::lock_guard lock(mutex_);
  return fetched_;
}

// ---- zips ----

void ZTSWifiTransfer::holdZip(std::int64_t n) {
  std::lock_guard lock(mutex_);
  ++zipHolds_[n];
  ++inFlight_;
}

void ZTSWifiTransfer::releaseZip(std::int64_t n) {
  std::lock_guard lock(mutex_);
  const auto held = zipHolds_.find(n);
  // Several paths may release the same zip: a completion block, a failure, the removal of its
  // files. The first takes all its holds off inFlight_; later ones find no entry, so nothing is
  // subtracted twice.
  if (held == zipHolds_.end()) return;
  inFlight_ -= held->second;
  zipHolds_.erase(held);
}

std::string ZTSWifiTransfer::outputFile(std::int64_t n) const {
  // For n = 3 the name is "wifiOutput_3", added to workFolder() without a separator. One file per
  // zip holds the utility's output for its files.
  return m_.workFolder() + platform::format("wifiOutput_%lld", static_cast<long long>(n));
}

void ZTSWifiTransfer::transferZipWithIndex(std::int64_t n) {
  const std::string name = platform::format("zipFile_%lld.zip", static_cast<long long>(n));
  auto step = std::make_shared<WifrArididUnarchiverOperation>(platform::Paths::join(tempDestinationPath(), name),
                                                              platform::Paths::join(m_.destination_, name));
  step->setDelegate(relay_);
  step->setUser(user());
  // The hold must come before addOperation. A step that ended first would find nothing to release,
  // and the later hold would keep the run from ending.
  holdZip(n);
  // A step cancelled before it ran gives its count back.
  step->setCompletionBlock([this, weak = std::weak_ptr<WifrArididUnarchiverOperation>(step), n] {
    // The weak pointer avoids a cycle, as the step owns this block. A step that was not cancelled
    // gives its count back through the relay's callbacks instead.
    if (const auto s = weak.lock(); s && s->isCancelled()) releaseZip(n);
  });
  zips_->addOperation(step);
}

void ZTSWifiTransfer::didFinishTransferForFile(const std::string& zipPath) {
  const auto n = zipNumberOf(zipPath);
  if (!n) return;
  // The copy's hold ends here; the unpack step below takes one of its own for the same number.
  releaseZip(*n);
  if (cancelled()) return;
  auto step = std::make_shared<WifrArididUnarchiverOperation>(zipPath, platform::Paths::parent(m_.destination_));
  step->setIsTransfer(false);
  step->setDelegate(relay_);
  step->setUnArchiverCount(*n);
  {
    std::lock_guard lock(mutex_);
    // Chains the unpack steps: a new one waits for the queued step with the highest number, which
    // need not be n - 1. With steps 1 and 3 present, zip 2 waits for 3. Zip 0 waits for none.
    if (*n > 0 && !unpackSteps_.empty()) step->waitFor(unpackSteps_.rbegin()->second);
    unpackSteps_[*n] = step;
  }
  holdZip(*n);
  // Nothing here unpacks a zip, so the step's end is the end of its unpacking.
  step->setCompletionBlock([this, n = *n] { releaseZip(n); });
  zips_->addOperation(step);
  // The staged path is rebuilt from the number, so it does not depend on which path the callback
  // passed.
  platform::SecureFile::remove(
      platform::Paths::join(tempDestinationPath(), platform::format("zipFile_%lld.zip", static_cast<long long>(*n))));
}

void ZTSWifiTransfer::didFailToTransferForFile(const std::string& zipPath, const std::string& error) {
  const auto n = zipNumberOf(zipPath);
  if (!n) return;
  EngineTrace::interactive(platform::format("Wi-Fi device zip %@ not copied : %@", zipPath, error), true);
  const auto work = [&] { modifyFailCountDueToTransferFailureForZipIndex(std::to_string(*n)); };
  // Calling sync from the queue it targets would block for good, so work already on the callback
  // queue runs directly. The caller waits in both cases.
  callbacks_->isCurrent() ? work() : callbacks_->sync(work);
}

void ZTSWifiTransfer::didFinishUnArchiverForFiles(const std::string& index) {
  const auto work = [&] {
    // The delegate is told before the output file is removed below. A cancel skips the message but
    // not the clean-up.
    if (!cancelled()) m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.renameDktFileWithIndex(index); });
    removeTempWifiFilePathsForIndex(index);
  };
  callbacks_->isCurrent() ? work() : callbacks_->sync(work);
}

void ZTSWifiTransfer::didFailToUnArchiverForFiles(const std::string& index) {
  if (shouldStopUnarchiving_.load()) {
    std::vector<std::int64_t> stopped;
    {
      // The numbers are copied because releaseZip locks mutex_ itself. Cancelling also happens
      // outside the lock, since a cancelled step's completion block calls releaseZip.
      std::lock_guard lock(mutex_);
      for (const auto& [n, step] : unpackSteps_) stopped.push_back(n);
    }
    zips_->cancelAllOperations();
    for (const auto n : stopped) releaseZip(n);
  }
  const auto work = [&] { modifyFailCountDueToTransferFailureForZipIndex(index); };
  callbacks_->isCurrent() ? work() : callbacks_->sync(work);
}

void ZTSWifiTransfer::didStartUnarchivingOfZipFileIndex(std::int64_t n) {
  std::map<std::string, std::string> lines;
  // An unreadable dictionary leaves the map empty, which still replaces the previous zip's lines,
  // so none of those can be matched by mistake.
  if (const auto dictionary = platform::PropertyList::readDictionary(outputFile(n)))
    for (const auto& [key, value] : *dictionary) lines[key] = value.stringValue();
  std::lock_guard lock(mutex_);
  outDataForZipIndex_ = std::move(lines);
}

void ZTSWifiTransfer::didCompleteArchivingOfFile(const std::string& name) {
  if (cancelled()) return;
  std::string line;
  {
    std::lock_guard lock(mutex_);
    // The key is the staging path with name directly behind it; no separator is added. The line is
    // copied so that progress is updated without the lock.
    const auto found = outDataForZipIndex_.find(tempDestinationPath() + name);
    if (found == outDataForZipIndex_.end()) return;
    line = found->second;
  }
  updateWifrArididProgress(line);
}

bool ZTSWifiTransfer::write3MBWifrArididOutputWithData(std::string_view data, std::int64_t n) {
  return platform::SecureFile::writeAtomically(outputFile(n), data, 0600, m_.owner()).ok();
}

void ZTSWifiTransfer::displayOutputForFilesWithZipIndex(const std::string& index) {
  // Building the full name reuses the number check: index "12" gives 12, while "abc" ends the
  // call.
  const auto n = zipNumberOf("zipFile_" + index + ".zip");
  if (!n) return;
  if (const auto text = platform::SecureFile::readOwned(outputFile(*n), kLargestDownload, m_.owner()))
    updateWifrArididProgress(*text);
}

void ZTSWifiTransfer::removeTempWifiFilePathsForIndex(const std::string& index) {
  const auto n = zipNumberOf("zipFile_" + index + ".zip");
  if (!n) return;
  // Callers that need the output file must read it before this. It goes with the daemon's rights,
  // the zip on the volume with the profile's.
  platform::SecureFile::remove(outputFile(*n));
  {
    std::optional<platform::FileIdentity> identity;
    if (const auto u = user()) identity.emplace(*u);
    if (!identity || identity->ok())
      platform::SecureFile::remove(platform::Paths::join(m_.destination_, "zipFile_" + index + ".zip"));
  }
  // Released even if the zip on the volume could not be removed, so a leftover file does not hold
  // up the end of the run.
  releaseZip(*n);
}

void ZTSWifiTransfer::modifyFailCountDueToTransferFailureForZipIndex(const std::string& index) {
  const auto n = zipNumberOf("zipFile_" + index + ".zip");
  if (!n) return;
  // Read before the clean-up at the end deletes it. text must stay alive through the loop, whose
  // lines are views into it.
  const std::string text =
      platform::SecureFile::readOwned(outputFile(*n), kLargestDownload, m_.owner()).value_or("");
  std::size_t files = 0;
  // The same file is read in two ways: its dictionary entries give the number taken off the
  // successes, while its lines that yield a name each add one failure. If it is no dictionary, the
  // reduction is 0.
  if (const auto dictionary = platform::PropertyList::readDictionary(outputFile(*n))) files = dictionary->size();
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.reduceSuccessCountWithCount(static_cast<std::int64_t>(files)); });
  if (!cancelled()) {
    for (const auto line : linesOf(text)) {
      if (cancelled()) break;
      if (!fileNameOfLine(line)) continue;
      std::lock_guard lock(m_.counters_);
      ++m_.failureCount_;
    }
  }
  removeTempWifiFilePathsForIndex(index);
}

void ZTSWifiTransfer::stopUnarchivingForWifrAridid() {
  // Set before the steps are told to stop, so a step that fails because of the stop already finds
  // the flag in didFailToUnArchiverForFiles.
  shouldStopUnarchiving_.store(true);
  std::lock_guard lock(mutex_);
  for (const auto& [n, step] : unpackSteps_) step->stopUnarchiving();
}

std::shared_ptr<WifrArididUnarchiverOperation> ZTSWifiTransfer::unpackStep(std::int64_t n) const {
  std::lock_guard lock(mutex_);
  const auto found = unpackSteps_.find(n);
  return found == unpackSteps_.end() ? nullptr : found->second;
}

// ---- progress, details, end ----

void ZTSWifiTransfer::updateWifrArididProgress(std::string_view text) { m_.progress_->updateWifrArididProgress(text); }

std::optional<nlohmann::json> ZTSWifiTransfer::writeFileDetailsInfileWithOutPutString(std::string_view line) const {
  FileTransferData record;
  if (DKSYNCParser::ParseLineStr(line, record, m_.isRestore_ ? 7 : 0) != DKSYNCParser::kParsed) return std::nullopt;
  // A line without a percentage counts as unfinished; "100" alone gives details.
  if (!record.fname() || *record.fname() == "(null)" || record.per().value_or("") != "100") return std::nullopt;
  const std::string size = record.size().value_or("0");
  const std::string encName = record.enc_name().value_or("");
  const std::string folderId = record.folder_id().value_or("");
  return nlohmann::json{
      {"encFilename", encName},
      {"mpcName", record.mpc().value_or("")},
      {"folderID", folderId},
      {"filename", *record.fname()},
      {"filesize", DKUtility::formatedFileSizeAsString(std::strtoull(size.c_str(), nullptr, 10))},
      {"Remotefilesize", size},
      {"VersionNumber", record.file_ver().value_or("1")},
      {"devicePath", platform::format("%@/%@/%@", tempDestinationPath(), folderId, encName)},
  };
}

bool ZTSWifiTransfer::checkForOperationFinish() {
  // Counts are raised when work is queued, so waiting transfers also hold off the end.
  if (inFlight_.load() >= 1 || m_.engine(1).isRunning() || m_.engine(2).isRunning()) return false;
  // The parent is the whole "TempWifrArididLocation" folder, so staging folders of other
  // destinations go too. A restore's staging folder lies elsewhere and is not touched.
  platform::SecureFile::remove(platform::Paths::parent(tempDestinationPath()));
  m_.completion_->cleanUpSection();
  return true;
}

void ZTSWifiTransfer::scheduleEndTest() {
  // The run's end drops every delayed call of the manager, this one too.
  m_.delayed_->every(kEndTest, [this] { checkForOperationFinish(); });
}

bool ZTSWifiTransfer::wifiDefaultAuthentication(const std::string&, const std::string&) { return true; }

std::optional<std::string> ZTSWifiTransfer::callWifiService(const std::string& url) {
  std::optional<std::string> body;
  // Runs between two transfers, with a session of its own, so session_ and its count stay as they
  // are. As it waits for the transfer queue, it must not be called from there.
  transfers_->sync([&] {
    if (!WifiDeviceSession::acceptsAddress(url, device_.certificate)) return;
    WifiDeviceSession session(device_.certificate, device_.timeout);
    auto answer = session.post(url, kLargestDownload);
    if (answer.succeeded()) body = std::move(answer.body);
  });
  return body;
}

void ZTSWifiTransfer::waitUntilIdle() {
  // Repeated because finished work can queue more: a copied zip adds its unpack step.
  for (int round = 0; round < 3; ++round) {
    transfers_->sync([] {});
    zips_->waitUntilAllOperationsAreFinished();
  }
}

}  // namespace velmor::daemon
