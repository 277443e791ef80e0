// What the daemon-wide and the per-operation session-log writers share: the operation's text session log,
// the day log of XML records in a log folder, the staging of both for upload, and the upload itself
// through one storage-utility run. Each upload takes a copy of the account fields when it is staged and
// runs on the writer's own upload thread, one after another. What an upload that failed for a passing
// cause staged stays for the next one: session logs in "FailedUploads", day logs in "PendingDayLogs", both
// inside the log folder; after any other failure it is dropped.
// Safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/logging/StateUpdater.h"
#include "common/logging/UploadTunnel.h"
#include "platform/Clock.h"

namespace velmor {

// The description of one upload: the list file, the server folder and the folder the listed paths are
// relative to.
struct SessionUploadDescription {
  std::string sessionFile;   // "Seesion file"
  std::string serverPath;    // "Server Path"
  std::string relativePath;  // "Relative Path"
};

class OperationSessionLog : public StateUpdater {
 public:
  static constexpr const char* kListFileName = "BAckup_01.txt";
  static constexpr const char* kFailedUploadsFolder = "FailedUploads";
  static constexpr const char* kPendingDayLogsFolder = "PendingDayLogs";

  ~OperationSessionLog() override;
  OperationSessionLog(const OperationSessionLog&) = delete;
  OperationSessionLog& operator=(const OperationSessionLog&) = delete;

  // Appends one line to the text session log, opening a new one when none is open. 0, or -1 when the line
  // was dropped (no session folder, the open log has gone) or could not be written.
  int AppendOperationMessage(std::string_view message);
  // Today's day-log name in the folder; deletes the other days' plain files except the kept ones.
  std::string SessionFile(const std::string& folder);
  // Appends the record (when given) to today's day log in the log folder and, when the day log exists,
  // stages it with the session log and queues their upload to the server path. 0, or -1 when something
  // could not be written or staged.
  int AppendMessageSessionUpload(std::optional<std::string_view> record, const std::string& path,
                                 const std::string& serverPath);
  // Runs one upload on the calling thread, after any upload under way. True when it succeeded.
  bool backupSessionFile(const SessionUploadDescription& description);
  // Waits until every queued upload has ended.
  void waitForUploads();

  // An upload error that names a passing cause: network, time-out, maintenance, password mismatch.
  static bool isPassingUploadError(std::string_view error);

  // The last upload's state: 1 success (or none yet), 0 failure.
  void OperationState(int state) override;
  int state() const;

  // Account and operation fields; each upload copies them when it is staged.
  void SetUserName(std::string value);
  std::string UserName() const;
  void SetPassword(std::string value);
  std::string Password() const;
  void SetServerIP(std::string value);
  std::string ServerIP() const;
  void SetPort(std::string value);
  std::string Port() const;
  void SetExecuterPath(std::string value);
  std::string executerPath() const;
  void SetZTSUser(bool value);
  bool isZTSUser() const;
  void SetDefaultKeyFlag(bool value);
  bool isDefaultKey() const;
  void SetPrivateKeyPath(std::string value);
  std::string privateKeyPath() const;
  void SetSessionPath(std::string value);
  std::string SessionPath() const;
  void setOperationStartTime(std::string value);
  std::string operationStartTime() const;
  void setOperationStatus(std::string value);
  std::string operationStatus() const;
  void setSingleSessionFilePerDay(bool value);
  bool isSingleSessionFilePerDay() const;
  void SetOperationSessionFile(std::optional<std::string> value);
  std::optional<std::string> OperationSessionFile() const;
  void setIsCDP(bool value);
  bool isCDP() const;
  void setCdpcompllog(std::string value);
  std::string cdpcompllog() const;
  void setProfileName(std::string value);
  std::string profileName() const;
  // The tunnel an account of the older kind uploads through; without one its upload is refused.
  void setUploadTunnel(std::shared_ptr<UploadTunnel> tunnel);
  std::string TempSessionFilelocation() const;
  std::string BackupFileLocation() const;
  std::string ServerPath() const;

 protected:
  // The two writers differ in how a line ends and how the list file reads.
  enum class Flavor { daemonWide, perOperation };
  OperationSessionLog(Flavor flavor, std::shared_ptr<platform::Clock> clock);

  // True when this upload is to be skipped (a local-backup operation uploads nothing).
  virtual bool skipsUpload() const { return false; }
  // The error text of a finished upload ("" after a success).
  virtual void uploadFinished(const std::string& /*error*/) {}

 private:
  struct UploadContext {
    SessionUploadDescription description;
    std::string userName, password, serverIP, executerPath, privateKey, profileName;
    bool isZTS = false;
    bool isDefaultKey = false;
    bool skip = false;
    std::shared_ptr<UploadTunnel> tunnel;
  };
  UploadContext snapshotLocked(SessionUploadDescription description) const;
  bool runUpload(const UploadContext& context);
  void keepForNextUpload(const std::string& stagingFolder);
  void uploadLoop();

  std::string dayText() const;
  std::string compactDayText() const;
  std::string timeStamp() const;

  const Flavor flavor_;
  const std::shared_ptr<platform::Clock> clock_;

  mutable std::mutex mutex_;
  std::string userName_, password_, serverIP_, port_, executerPath_, privateKeyPath_, sessionPath_;
  std::string operationStartTime_, operationStatus_, cdpcompllog_, profileName_;
  std::string tempSessionFileLocation_, backupFileLocation_, serverPath_;
  std::optional<std::string> operationSessionFile_;
  bool isZTS_ = false;
  bool isDefaultKey_ = false;
  bool singleSessionLog_ = false;
  std::shared_ptr<UploadTunnel> tunnel_;
  bool isCDP_ = false;
  int state_ = 1;
  int counter_ = 0;

  // Uploads run one at a time, on the upload thread or a direct caller's.
  std::mutex uploadMutex_;
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<UploadContext> queue_;
  bool uploading_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace velmor
