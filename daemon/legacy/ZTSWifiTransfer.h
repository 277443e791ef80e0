// The second transfer path of an older local run whose destination is a Wi-Fi storage device: small files
// uploaded one at a time to the device's file service (each after its checksum file), small files of a
// restore fetched from it into a staging folder and handed to the engines in lists, zips of small files
// copied onto the mounted device volume and ordered for unpacking, the progress and failures of all of
// these, and the end test of a device backup.
// Every request is HTTPS to the device with its pinned certificate; a transfer counts as done only on a 2xx
// answer (and, for a download, a body). Names from a restore list are checked before they form a path, and
// the files sent, staged and copied are opened and written with the profile user's rights, never through a
// link. Uploads and downloads run one at a time on the queue "wifiLessThan3MBConnectionQueue"; zip steps on
// the zip queue; their callbacks one at a time on "wifrArididUIUpdate". Owned by the engine manager.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/legacy/WifrArididUnarchiverOperation.h"
#include "platform/DispatchQueue.h"
#include "platform/FileIdentity.h"
#include "platform/OperationQueue.h"

namespace velmor::daemon {

class ZTSOperationManager;
class WifiDeviceSession;

class ZTSWifiTransfer {
 public:
  struct Device {
    // The upload address with four "%@": account user name, grandparent folder, parent folder, file name
    // (setting "VelmorWifiWebdavURL").
    std::string uploadTemplate;
    // The device's address that downloads go to (setting "WifiDeviceURL").
    std::string address;
    // The device's certificate, one line of base64 DER (setting "WifiDiskCertificate").
    std::string certificate;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  };

  static constexpr int kTransfersPerSession = 500;
  static constexpr std::size_t kLongestLine = 76;
  static constexpr std::size_t kLargestDownload = 32 * 1024 * 1024;
  static constexpr std::string_view kTransferError = "[Error Info] error in transfer to device : %@";
  static constexpr std::string_view kDownloadPath = "/data/UsbDisk1/Volume1/VelmorLocal/";
  static constexpr std::chrono::seconds kEndTest{3};

  explicit ZTSWifiTransfer(ZTSOperationManager& manager);
  ~ZTSWifiTransfer();
  ZTSWifiTransfer(const ZTSWifiTransfer&) = delete;
  ZTSWifiTransfer& operator=(const ZTSWifiTransfer&) = delete;

  static Device deviceFromSettings();
  void setDevice(Device device);
  // The staging folder of a backup's small files and zips: <user folder>/TempWifrArididLocation/<last
  // component of the destination>; a restore's: <user folder>/TempWifiRestoreLocation/<the same>.
  std::string tempDestinationPath() const;
  std::string restoreStagingFolder() const;
  void setRestoreSearchRunning(bool running) { restoreSearchRunning_.store(running); }

  // ---- single files ----
  // Queues the upload of a local file; output is the utility's line for it (none: nothing is reported).
  void transferFileToWifiDiskWithName(const std::string& path, std::optional<std::string> output);
  // A failed upload's line: the file's failure is told and counted.
  void modifyFailCountDueToTransferFailureForOutPutString(std::string_view line);
  // Queues the download of a file of the restore, by its path relative to the destination.
  void copyFileToLocalDiskFromLocalDeviceWithName(const std::string& relativePath);
  // Main loop: the files fetched so far go to the engines in a list.
  void startLocalWifiRestoreForLessThan3mbFiles();
  std::vector<std::string> fetchedFiles() const;

  // ---- zips ----
  // Queues the copy of the staged zip n onto the device volume.
  void transferZipWithIndex(std::int64_t n);
  void didFinishTransferForFile(const std::string& zipPath);
  void didFailToTransferForFile(const std::string& zipPath, const std::string& error);
  void didFinishUnArchiverForFiles(const std::string& index);
  void didFailToUnArchiverForFiles(const std::string& index);
  void didStartUnarchivingOfZipFileIndex(std::int64_t n);
  void didCompleteArchivingOfFile(const std::string& name);
  bool write3MBWifrArididOutputWithData(std::string_view data, std::int64_t n);
  void displayOutputForFilesWithZipIndex(const std::string& index);
  void removeTempWifiFilePathsForIndex(const std::string& index);
  void modifyFailCountDueToTransferFailureForZipIndex(const std::string& index);
  void stopUnarchivingForWifrAridid();
  // The unpack step of zip n queued in this run (tests).
  std::shared_ptr<WifrArididUnarchiverOperation> unpackStep(std::int64_t n) const;

  // ---- progress, details, end ----
  void updateWifrArididProgress(std::string_view text);
  // A finished file's details and its path on the device; kept nowhere.
  std::optional<nlohmann::json> writeFileDetailsInfileWithOutPutString(std::string_view line) const;
  // Ends the device backup when nothing of the device is in flight and neither engine runs; true then.
  bool checkForOperationFinish();
  // The end test every 3 seconds on the manager's clock until it ends the run.
  void scheduleEndTest();

  // ---- the device's other calls ----
  // No authentication exists on the device: always true, nothing is sent.
  static bool wifiDefaultAuthentication(const std::string& user, const std::string& password);
  // A POST with no body to a device address; the answer's body, nullopt on failure.
  std::optional<std::string> callWifiService(const std::string& url);

  // Transfers and unpack steps in flight; uploads since the session was made; sessions made.
  int didFinishUnarchiver() const { return inFlight_.load(); }
  int transferCount() const { return transferCount_.load(); }
  int sessionsCreated() const { return sessions_.load(); }
  // Blocks until everything queued so far on the transfer and zip queues has run (tests).
  void waitUntilIdle();

  // A relative path from a restore list that may form a path: no "." or ".." part, no empty part, no NUL
  // or line feed, not absolute.
  static bool isCheckedRelativePath(std::string_view path);
  // The whole number of "…/zipFile_<n>.zip"; nullopt for another name.
  static std::optional<std::int64_t> zipNumberOf(std::string_view path);
  // The upload address of a file (each text percent-encoded as one segment); empty for a refused template.
  std::string uploadAddressFor(const std::string& path) const;

 private:
  class Relay;
  void worker(std::function<void()> work);
  void releaseOne() { --inFlight_; }
  void renewSessionIfDue();
  // One upload of a local file opened with the profile's rights; true on a 2xx answer.
  bool upload(const std::string& path);
  bool download(const std::string& relativePath, std::string& body);
  bool stage(const std::string& relativePath, const std::string& body);
  void countFailure(const std::string& name);
  std::optional<std::string> fileNameOfLine(std::string_view line) const;
  // The in-flight counts zip n still holds go back.
  void releaseZip(std::int64_t n);
  void holdZip(std::int64_t n);
  std::string outputFile(std::int64_t n) const;
  std::optional<platform::FileIdentity::User> user() const;
  bool cancelled() const;

  ZTSOperationManager& m_;
  Device device_;
  std::atomic<bool> restoreSearchRunning_{false};
  std::atomic<bool> shouldStopUnarchiving_{false};
  std::atomic<bool> quitting_{false};
  std::atomic<int> inFlight_{0};
  std::atomic<int> transferCount_{0};
  std::atomic<int> sessions_{0};
  // Used only on the transfer queue.
  std::unique_ptr<WifiDeviceSession> session_;

  mutable std::mutex mutex_;
  std::vector<std::string> fetched_;
  std::map<std::int64_t, int> zipHolds_;
  std::map<std::int64_t, std::shared_ptr<WifrArididUnarchiverOperation>> unpackSteps_;
  std::map<std::string, std::string> outDataForZipIndex_;

  std::shared_ptr<Relay> relay_;
  std::shared_ptr<platform::DispatchQueue> transfers_;
  std::shared_ptr<platform::DispatchQueue> callbacks_;
  std::unique_ptr<platform::OperationQueue> zips_;
};

}  // namespace velmor::daemon
