// The search view: the files of the signed-in storage-service account whose names match a text, online
// (pages of 1,000 through the storage utility) or on the chosen device's database, in a table with a check
// box per row, the location, the counts, previous/next, check-all and the Restore, Delete and Share
// buttons. Each search has its own controller and run id; the reports of a replaced search are dropped.
// Only from the GUI thread.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/backup/model/FileSystemNode.h"
#include "app/remote/ZTSDeleteController.h"
#include "app/remote/ZTSSearchController.h"
#include "app/restore/SearchActions.h"
#include "app/restore/SearchPaging.h"
#include "app/restore/SearchResultRows.h"
#include "app/restore/SearchViewController.h"

namespace velmor::app {

class SearchViewWidget : public QWidget, public SearchViewController {
  Q_OBJECT

 public:
  // What the view needs of the window around it; unset ones do nothing.
  // How a delete from the results ended.
  struct DeleteOutcome {
    enum class Kind { Done, Failed, Cancelled, NothingDone };
    Kind kind = Kind::NothingDone;
    std::vector<std::string> deleted;  // the account's paths, as the Restore tab's tree names them
    std::string error;
  };

  struct Hooks {
    std::string utilityPath;                           // the storage utility ("ExecuterPathZTS")
    std::function<bool()> isDedup;                     // a dedup account
    std::function<bool()> destinationVolumeExists;     // a device search needs the destination volume
    std::function<std::string()> destinationPath;      // the location label of a device search
    std::function<std::string()> restoreDestination;   // the restore-destination label
    std::function<void(const std::string& text, const std::string& title)> alert;  // a modal alert
    std::function<bool()> isRestoreRunning;            // the Restore tab runs a restore
    // The files a restore of search results is stored in (the application's file ids by default).
    std::function<RestoreSetFiles(bool localSearch)> restoreSetFiles;
    // Starts the stored restore of the kind through the Restore tab (device or online as the search was).
    std::function<void(int kind, bool localSearch)> startRestore;
    std::function<bool(const std::string& question)> confirm;  // Yes (true) or No
    std::function<void(const std::string& path)> deleteFromTree;  // a deleted item leaves the Restore tab's tree
    // Every end of a delete, with what was actually deleted (also after a failure or a cancel).
    std::function<void(const DeleteOutcome& outcome)> deleteEnded;
    // A failure text the window acts on (a cancelled account, an unknown device, a failed encryption check).
    std::function<void(const std::string&)> searchFailed;
    std::function<void()> displayRemoteView;           // Back: the Restore tab again
    std::function<bool()> restoreOfResultsRuns;        // a restore of search results runs: Back keeps rows
  };

  explicit SearchViewWidget(Hooks hooks, QWidget* parent = nullptr);
  ~SearchViewWidget() override;

  void initializers() override;
  void initializersAfterDisconnect() override;
  void searchforPath(const std::string& pattern, const std::string& root) override;
  void setIsLocalSearch(bool value) override {
    SearchViewController::setIsLocalSearch(value);
    context_.localSearch = value;
  }
  void setMRestoreDeviceId(const std::string& device) override { deviceId_ = device; }
  void setMRestoreNickName(const std::string& name) override { context_.nickName = name; }
  void setRestoreDestination(const std::string& path) override;
  void hideVersionColumnForLocalSearch() override;
  void stopProcess() override;
  void resetUIComponents() override;
  void reloadData() override;

  // The Restore button: the checked rows.
  void downloadButton();
  // The context menu's Download: the row.
  void downloadFileMenu(int row);
  // The Delete button: the checked rows; the context menu's Delete: the row.
  void deleteButton();
  void deleteFileMenu(int row);
  void cancelDelete();
  bool isDeleting() const { return deletion_ != nullptr; }

  // A restore of search results ended, however it ended.
  void searchRestoreEnded();
  QPushButton* restoreButton() const { return restore_; }

  // Previous (false) or next (true).
  void navigateContent(bool next);
  // Back.
  void displayRemoteView();
  void toggleCheckBoxState(int row);
  void checkUncheckAllTreeNodes();
  // 1 every row checked, 0 none (or no rows), -1 some.
  int checkAllButtonState() const;
  void sortBy(const std::string& key, bool ascending);

  const std::vector<FileSystemNode>& rows() const { return rows_; }
  const std::set<std::string>& checkedItems() const { return checkedItems_; }
  const SearchPaging& paging() const { return paging_; }
  bool isBusy() const { return busy_; }
  QString outputText() const { return outputLabel_->text(); }
  QString locationText() const { return locationLabel_->text(); }
  QTableWidget* table() const { return table_; }
  QToolButton* previousButton() const { return previous_; }
  QToolButton* nextButton() const { return next_; }
  QCheckBox* checkAllBox() const { return checkAll_; }

 private:
  class Reports;
  friend class Reports;
  class DeleteReports;
  friend class DeleteReports;

  void startDelete(std::vector<std::string> paths);
  void deleteDidReceiveData(const std::string& path);
  void deleteEnded(DeleteOutcome::Kind kind, const std::string& error);

  void searchDidStart();
  void searchDidReceiveData(const std::vector<RemoteEntryRecord>& entries);
  void searchDidFinishSuccessfully();
  void searchDidFailWithError(const std::string& error);
  void searchDidCancel();

  void fetchFromFileOrServer(int page);
  void showPage(const std::vector<RemoteEntryRecord>& entries);
  void startAnimation(const QString& operation);
  void stopAnimation();
  void showPageCount();
  void fillTable();
  void updateCheckAll();
  void updatePagingButtons();
  void newController();
  bool restoreRefused();
  bool storeRestoreSet(const SearchActions::RestoreSet& set);
  void alert(const std::string& text, const std::string& title = {});
  bool isOnlineSearch() const { return !context_.localSearch; }

  Hooks hooks_;
  std::shared_ptr<ZTSSearchController> controller_;
  std::shared_ptr<Reports> reports_;
  std::shared_ptr<ZTSDeleteController> deletion_;
  std::shared_ptr<DeleteReports> deleteReports_;
  std::vector<std::string> deleteResult_;  // as the controller reported them
  std::vector<std::string> deletedPaths_;  // as the tree names them
  SearchPaging paging_;
  SearchResultRows::Context context_;
  std::string deviceId_;
  std::vector<FileSystemNode> rows_;
  std::vector<RemoteEntryRecord> pageEntries_;  // the shown page's entries, as its page file keeps them
  std::set<std::string> checkedItems_;
  bool didToggleCheck_ = false;
  bool busy_ = false;
  bool filling_ = false;
  bool versionColumnShown_ = true;

  QLabel* locationLabel_;
  QTableWidget* table_;
  QCheckBox* checkAll_;
  QToolButton* previous_;
  QToolButton* next_;
  QProgressBar* spinner_;
  QLabel* operationLabel_;
  QLabel* outputLabel_;
  QPushButton* back_;
  QPushButton* restore_;
  QPushButton* delete_;
  QPushButton* share_;
  QLabel* destinationLabel_;
};

}  // namespace velmor::app
