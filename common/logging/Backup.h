// One run of the storage utility (or, for accounts of the older kind, rsync through the local SSL tunnel)
// that copies the files named in a list file to the account's storage or to a local device: builds the
// argument list for the kind of account and destination, hands the password and private key over as
// 0600 files, runs the program to its end, reports a failure to its delegate and records the files of a
// local run. Made per attempt and run once; BackupData() blocks its caller; a
// second call from another thread while a run goes answers -1 at once. Otherwise not shared between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/VDCommandDelegate.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/logging/StateUpdater.h"

namespace velmor {

class LoginSecrets;
class UtilitySecretFiles;

class Backup : public VDCommandDelegate {
 public:
  // Error text of a run refused before the program starts.
  static constexpr const char* kPlainRsyncRefused =
      "Transfers without the SSL tunnel are not supported; the upload was not started";
  static constexpr const char* kMissingPrivateKey = "The account's private key file was not found";
  static constexpr const char* kNoPortableDestination =
      "The device path holds no folder of the account; the upload was not started";
  static constexpr const char* kNoRunFiles = "The run's output and error files could not be made";

  // The daemon's option lists, or the application's (session logs, side files and image metadata, with
  // the "--o=" and "--e=" files of each run).
  enum class Form { daemon, application };

  // Program path, account user name, password, port argument ("--port=" and the port), server, error
  // file, source folder, server path, SSL flag, storage-service flag, default-key flag, the private key
  // (a path of an existing key file, the key itself, or empty for the account's stored key) and the
  // local-destination flag.
  static std::unique_ptr<Backup> initWith(std::string program, std::string userName, std::string password,
                                          std::string port, std::string serverIP, std::string errorFiles,
                                          std::string backupSetPath, std::string serverPath, bool isSSL,
                                          bool isZTSUser, bool isDefaultKey,
                                          std::optional<std::string> privateKeyPath, bool backupType,
                                          Form form = Form::daemon);

  // Runs the utility for the list file (one path a line, relative to the source folder). devicePath
  // replaces the server path of a local run when a nick name is set. 0 when the run succeeded: the
  // program exited with status 0 and left nothing in the error file; -1 otherwise, and when a run of this
  // object is still going.
  int BackupData(const std::string& listFile, const std::string& devicePath);

  // Not owned; the caller keeps it alive for the run.
  void SetDelegate(StateUpdater* delegate) { delegate_ = delegate; }

  void setUploadLogFlag(bool flag) { uploadFlag_ = flag; }
  bool shouldUplaodLog() const { return uploadFlag_; }
  void setThumbnailUploadFlag(bool flag) { thumbnail_ = flag; }
  bool isThumbnailBackup() const { return thumbnail_; }
  // Application form: image-metadata mode (the list is "--f="/"--a=" pairs) and the history folders' side files.
  void setshouldUpdateIMD(bool flag) { imdUpload_ = flag; }
  bool shouldUpdateIMD() const { return imdUpload_; }
  void setTimeMachineBackup(bool flag) { timeMachine_ = flag; }
  bool shouldTimeMachineBackup() const { return timeMachine_; }
  // Application form: the run's output and error files, made for each run and gone after it.
  const std::string& outFilePath() const { return outFilePath_; }
  const std::string& errorFilePath() const { return errorFilePath_; }
  // Application form: where an own-key account's key comes from (the user's keychain by default); the
  // local user whose items are read.
  void setLoginSecrets(std::shared_ptr<const LoginSecrets> secrets, std::string localUser);
  // Application form: writes the paths, one a line, to a new file "Backup_<n>" of the folder of the error
  // file (never the source folder), made exclusively and 0600; nullopt when a path holds a line break or
  // the file cannot be made.
  std::optional<std::string> ListInFile(const std::vector<std::string>& paths) const;
  void setMIsLocalBackup(bool local) { isLocal_ = local; }
  bool mIsLocalBackup() const { return isLocal_; }
  void setNickName(std::string name) { nickName_ = std::move(name); }
  const std::string& nickName() const { return nickName_; }
  void setDeviceID(std::string id) { deviceID_ = std::move(id); }
  const std::string& deviceID() const { return deviceID_; }
  void setMPCName(std::string name) { mpcName_ = std::move(name); }
  void setProxyFilePath(std::string path) { proxyFilePath_ = std::move(path); }
  const std::string& proxyFilePath() const { return proxyFilePath_; }

  void SetPort(std::string port) { port_ = std::move(port); }
  const std::string& Port() const { return port_; }
  void SetServerIP(std::string server) { serverIP_ = std::move(server); }
  const std::string& ServerIP() const { return serverIP_; }
  void SetUserName(std::string name) { userName_ = std::move(name); }
  const std::string& UserName() const { return userName_; }
  void SetPassword(std::string password) { password_ = std::move(password); }
  void SetBackupSetPath(std::string path) { backupSetPath_ = std::move(path); }
  const std::string& BackupSetPath() const { return backupSetPath_; }
  void SetErrorFiles(std::string path) { errorFiles_ = std::move(path); }
  const std::string& ErrorFiles() const { return errorFiles_; }
  void SetDunmeerExecutorPath(std::string path) { executorPath_ = std::move(path); }
  const std::string& DunmeerExecutorPath() const { return executorPath_; }
  void SetServerPath(std::string path) { serverPath_ = std::move(path); }
  const std::string& ServerPath() const { return serverPath_; }
  void SetIsUseSSL(bool ssl) { isSSL_ = ssl; }
  bool IsUseSSL() const { return isSSL_; }
  // The local port of the running tunnel an older account's run dials; 0: the "NonSSLPort" setting.
  void setTunnelPort(std::uint16_t port) { tunnelPort_ = port; }
  void SetZTSUser(bool zts) { isZTS_ = zts; }
  void SetDefaultKeyFlag(bool defaultKey) { isDefaultKey_ = defaultKey; }
  // A non-empty value is kept as given; empty means the account's stored key is used.
  void SetPrivateKeyPath(std::optional<std::string> key) { privateKey_ = key.value_or(""); }
  // The part of the server path after its first component equal to the user name (local runs).
  const std::string& TMpOriginPath() const { return originPath_; }
  const VDCommandExcecuter* Command() const { return command_.get(); }

  // Records the stored files of a local run from the program's output; true.
  bool parseServerOutputAndUpdateDB(const std::string& output);

  // The portable destination of a local run for a server path and user name; nullopt when no component
  // of the path is the user name.
  static std::optional<std::string> portableDestination(const std::string& serverPath, const std::string& userName);
  // The text after the first whole component equal to the user name; nullopt when there is none.
  static std::optional<std::string> originPath(const std::string& serverPath, const std::string& userName);

  // Asynchronous mode of the executer only: the state from the error file.
  void onTaskCompletion() override;

 private:
  Backup() = default;

  struct Invocation {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string rsyncPassword;
  };
  std::optional<Invocation> buildInvocation(const std::string& listFile, const std::string& devicePath,
                                            UtilitySecretFiles& secrets, std::string& error);
  std::optional<Invocation> buildApplicationInvocation(const std::string& listFile, UtilitySecretFiles& secrets,
                                                       std::string& error);
  // The own key of an application run as a file of the run's secret set: the keychain item, else the
  // account's older DKKey.txt unscrambled (read only).
  std::optional<std::string> pvtKeySessionFileForUser(const std::string& user, UtilitySecretFiles& secrets,
                                                      std::string& error) const;
  bool makeRunFiles();
  void removeRunFiles();
  int RunVDZTSCommand(const Invocation& invocation);
  void reportError(const std::string& error);

  std::atomic<bool> running_{false};  // a BackupData() of this object is under way
  std::unique_ptr<VDCommandExcecuter> command_;
  std::string port_, serverIP_, userName_, password_, backupSetPath_, errorFiles_, executorPath_;
  std::string proxyFilePath_, serverPath_, privateKey_, mpcName_, originPath_, nickName_, deviceID_;
  bool isSSL_ = false;
  std::uint16_t tunnelPort_ = 0;
  bool isZTS_ = false;
  bool isDefaultKey_ = false;
  bool uploadFlag_ = true;
  bool thumbnail_ = false;
  bool isLocal_ = false;
  bool imdUpload_ = false;
  bool timeMachine_ = false;
  Form form_ = Form::daemon;
  std::string outFilePath_, errorFilePath_;
  std::shared_ptr<const LoginSecrets> loginSecrets_;
  std::string localUser_;
  StateUpdater* delegate_ = nullptr;
};

}  // namespace velmor
