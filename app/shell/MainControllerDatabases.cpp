#include "app/shell/MainControllerDatabases.h"

#include "platform/DispatchQueue.h"

namespace velmor::app {

namespace maindatabasesdetail {
constexpr int kListingFolderId = 67;
constexpr int kListingDetailsId = 68;
constexpr int kDestinationFolderId = 71;
constexpr int kDestinationDetailsId = 73;
}  // namespace maindatabasesdetail

using namespace maindatabasesdetail;

// What both managers ask, on the main queue. The managers hold it by a plain pointer and may post calls
// after their release, so it outlives the controller's hooks: once cut off it answers nothing.
class MainControllerDatabases::Answers : public VelmorDBManagerDelegate, public LocalVelmorDBManagerDelegate {
 public:
  explicit Answers(Hooks hooks) : hooks(std::move(hooks)) {}

  void updateQuotaAfterBackupUsingLDB() override {
    if (attached && hooks.updateQuotaAfterBackupUsingLDB) hooks.updateQuotaAfterBackupUsingLDB();
  }
  void didDBOperationStoped(VelmorDBManager&) override { trace("listing database updates stopped"); }
  void trace(const std::string& line) override {
    if (attached && hooks.trace) hooks.trace(line);
  }
  void sendData(const nlohmann::json& message, int tag) override {
    if (attached && hooks.send) hooks.send(message, tag);
  }
  void didDBOperationStoped(LocalVelmorDBManager&) override { trace("destination database updates stopped"); }

  std::string filePath(int fileId) const { return hooks.filePath ? hooks.filePath(fileId) : std::string(); }

  Hooks hooks;
  bool attached = true;
};

MainControllerDatabases::MainControllerDatabases(Hooks hooks, std::shared_ptr<platform::Clock> clock)
    : answers_(std::make_shared<Answers>(std::move(hooks))),
      clock_(clock ? std::move(clock) : platform::Clock::real()) {}

MainControllerDatabases::~MainControllerDatabases() {
  releaseLocalManager();
  releaseListingManager();
  answers_->attached = false;
  // Main-queue calls the managers posted before they went run before this one, against a live object.
  platform::DispatchQueue::main()->async([keep = answers_] {});
}

void MainControllerDatabases::signedIn() {
  const Hooks& hooks = answers_->hooks;
  const AccountRecord& record = hooks.account();
  if (!record.signedIn()) return;
  releaseListingManager();
  ListingAccount account;
  account.userName = record.UserName;
  account.loggedUserName = hooks.loggedUserName ? hooks.loggedUserName() : std::string();
  account.serverAddress = record.ZTSServerIP;
  account.webServerAddress = record.WebServerIP;
  account.isZtsUser = record.isZTS;
  account.isDefaultKeyAccount = record.isDefaultKey;
  account.isDedupServer = record.isDedup;
  account.mpcName = hooks.mpcName ? hooks.mpcName() : std::string();
  account.changesFolder = hooks.changesFolder ? hooks.changesFolder(record.UserName)
                                              : VelmorDBManager::changesFolderFor(record.UserName);
  account.listingFolder = answers_->filePath(kListingFolderId);
  account.detailsFile = answers_->filePath(kListingDetailsId);
  db_ = std::make_unique<VelmorDBManager>(clock_);
  if (pause_) db_->setPause(pause_);
  db_->setDelegate(answers_.get());
  db_->setMainController(account);

  if (!record.isZTS) return releaseLocalManager();
  const std::string volume = hooks.destinationVolume ? hooks.destinationVolume() : std::string();
  if (volume.empty() || !hooks.exists || !hooks.exists(volume)) return releaseLocalManager();
  makeLocalManager(false);
}

void MainControllerDatabases::destinationDeviceChanged(bool wifi) {
  const AccountRecord& record = answers_->hooks.account();
  if (record.signedIn() && record.isZTS) makeLocalManager(wifi);
}

void MainControllerDatabases::makeLocalManager(bool wifi) {
  releaseLocalManager();
  const Hooks& hooks = answers_->hooks;
  const AccountRecord& record = hooks.account();
  LocalDestinationAccount account;
  account.userName = record.UserName;
  account.serverAddress = record.ZTSServerIP;
  account.webServerAddress = record.WebServerIP;
  account.isZtsUser = record.isZTS;
  account.isDefaultKeyAccount = record.isDefaultKey;
  account.mpcName = hooks.mpcName ? hooks.mpcName() : std::string();
  account.consoleUserName = hooks.consoleUser ? hooks.consoleUser() : std::string();
  account.currentBackupPath = hooks.currentBackupPath ? hooks.currentBackupPath() : std::string();
  if (const std::string folder = answers_->filePath(kDestinationFolderId); !folder.empty())
    account.pathToUpdate = folder.back() == '/' ? folder : folder + "/";
  account.detailsFile = answers_->filePath(kDestinationDetailsId);
  local_ = std::make_unique<LocalVelmorDBManager>(clock_);
  if (pause_) local_->setPause(pause_);
  local_->setMIsWifiDevice(wifi);
  local_->setDelegate(answers_.get());
  local_->setMainController(account);
}

void MainControllerDatabases::signedOut() {
  releaseLocalManager();
  releaseListingManager();
}

void MainControllerDatabases::quit() {
  if (local_) local_->updaterTimer();
  signedOut();
}

void MainControllerDatabases::releaseLocalManager() {
  if (!local_) return;
  local_->stopDBOperation();
  local_.reset();
}

void MainControllerDatabases::releaseListingManager() {
  if (!db_) return;
  // The release writes what is still queued.
  db_->stopDBOperation();
  db_.reset();
}

}  // namespace velmor::app
