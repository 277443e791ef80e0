// What the search view and the trash view share: a table of result rows with a check box each, the online
// search that fills it page by page (1,000 entries, pages kept in page files for going back), a device
// search or an older account's search in one go, previous/next, check-all, the spinner and the labels, Back, and the page listed again
// after an operation. Each listing has its own search controller and run id; the reports of a replaced
// listing are dropped. The views add their buttons to buttonRow(). Only from the GUI thread.
#pragma once

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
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
#include "app/remote/ZTSSearchController.h"
#include "app/restore/OlderAccountSearch.h"
#include "app/restore/PaneSlot.h"
#include "app/restore/RestoreSetStore.h"
#include "app/restore/SearchPaging.h"
#include "app/restore/SearchResultRows.h"
#include "common/widgets/VDVerificationCodeAnimatedTextfield.h"

namespace velmor::app {

class PagedResultsWidget : public QWidget {
  Q_OBJECT

 public:
  // What the views need of the window around them; unset ones do nothing.
  struct Hooks {
    std::string utilityPath;                          // the storage utility ("ExecuterPathZTS")
    std::function<bool()> isDedup;                    // a dedup account
    std::function<bool()> destinationVolumeExists;    // a device search needs the destination volume
    std::function<std::string()> destinationPath;     // the location label of a device search
    std::function<std::string()> restoreDestination;  // the restore-destination label
    std::function<void(const std::string& text, const std::string& title)> alert;  // a modal alert
    // A failure text the window acts on (a cancelled account, an unknown device, a failed encryption check).
    std::function<void(const std::string&)> searchFailed;
    std::function<void()> displayRemoteView;     // Back: the Restore tab again
    std::function<bool()> restoreOfResultsRuns;  // a restore from these rows runs: Back keeps them
    std::function<bool()> isRestoreRunning;      // the Restore tab runs a restore
    // The files a restore from these rows is stored in (the application's file ids by default).
    std::function<RestoreSetFiles(bool localSearch)> restoreSetFiles;
    // Starts the stored restore of the kind through the Restore tab.
    std::function<void(int kind, bool localSearch)> startRestore;
    std::function<bool(const std::string& question)> confirm;  // Yes (true) or No
    std::function<void(const std::string& path)>
        deleteFromTree;  // a deleted item leaves the Restore tab's tree
    // The signed-in account is of the older kind: its searches go to its own utility ("ExecuterPath")
    // through the application's tunnel.
    std::function<bool()> isOlderAccount;
    std::string olderUtilityPath;
    std::shared_ptr<platform::Clock> clock;  // what the labels' clearing is timed by (the real clock when unset)
  };

  PagedResultsWidget(Hooks hooks, bool inTrash, QWidget* parent = nullptr);
  ~PagedResultsWidget() override;

  // Previous (false) or next (true).
  void navigateContent(bool next);
  // Back.
  void displayRemoteView();
  void toggleCheckBoxState(int row);
  void checkUncheckAllTreeNodes();
  // 1 every row checked, 0 none (or no rows), -1 some.
  int checkAllButtonState() const;
  void sortBy(const std::string& key, bool ascending);
  void setDestinationText(const std::string& path);
  // The running restore's progress pane (the Restore tab's) while a restore of these rows runs, the
  // message line, the operation name and the spinner hidden meanwhile; null puts it away.
  void showProgressPane(QWidget* pane);
  bool progressPaneShown() const { return progressPane_.held() != nullptr; }
  bool messageLineShown() const { return !outputLabel_->isHidden(); }

  const std::vector<FileSystemNode>& rows() const { return rows_; }
  const std::set<std::string>& checkedItems() const { return checkedItems_; }
  const SearchPaging& paging() const { return paging_; }
  bool isBusy() const { return busy_; }
  QString outputText() const { return outputLabel_->text(); }
  QString operationText() const { return operationLabel_->text(); }
  QString locationText() const { return locationLabel_->text(); }
  QTableWidget* table() const { return table_; }
  QToolButton* previousButton() const { return previous_; }
  QToolButton* nextButton() const { return next_; }
  QCheckBox* checkAllBox() const { return checkAll_; }

 protected:
  // A new listing of the key under the root: online in pages, or the device's database or an older
  // account's folder in one go.
  void startListing(const std::string& key, const std::string& root, bool local);
  // The shown page again from where it started, after items left it.
  void refetchCurrentPage();
  // Rows whose full path is among the paths leave the table.
  void removeRows(const std::vector<std::string>& paths);
  // The checked rows' full paths in table order.
  std::vector<std::string> checkedPaths() const;
  // Stop: the listing is cancelled and the busy state ends.
  void stopListing();
  // No rows, no checks, no message.
  void resetRows();
  // Stores the checked rows for a restore of the kind and starts it; false (with the reason alerted) when
  // it may not start, nothing is checked or the rows could not be stored.
  bool restoreCheckedRows(int kind, bool local);
  // Whether a restore may start (alerts the reason when not).
  bool restoreRefused(bool local);
  // Stores a restore's list and set for the daemon (alerts when they could not be stored).
  bool storeRestoreSet(const platform::PlistArray& list, const platform::PlistDict& set, bool local);
  void startAnimation(const QString& operation);
  void stopAnimation();
  void setOutputText(const QString& text) { outputLabel_->setAnimatedText(text.toStdString()); }
  // The operation name: the search view's clears itself as its message line does, the trash view's stays.
  void setOperationText(const QString& text);
  void alert(const std::string& text, const std::string& title = {});
  void clearRows();
  // The rows from that one on (the ones before it are shown as they are).
  void fillTable(std::size_t from = 0);
  QHBoxLayout* buttonRow() const { return buttons_; }
  // A listing has started; the views lay out their buttons.
  virtual void listingStarted() {}
  bool isListingRunning() const {
    return (controller_ && controller_->isRunning()) || (older_ && older_->isRunning());
  }
  void cancelListing();

  Hooks hooks_;
  SearchResultRows::Context context_;
  std::string deviceId_;
  std::set<std::string> checkedItems_;

 private:
  class Reports;
  friend class Reports;

  void searchDidReceiveData(const std::vector<RemoteEntryRecord>& entries);
  void searchDidFinishSuccessfully();
  void searchDidFailWithError(const std::string& error);
  void searchDidCancel();
  void startOlderListing(const std::string& key, const std::string& root, std::uint64_t run);
  void fetchFromFileOrServer(int page);
  void showPageCount();
  void updateCheckAll();
  void updatePagingButtons();

  const bool inTrash_;
  const QString searchingText_;
  std::shared_ptr<ZTSSearchController> controller_;
  std::shared_ptr<Reports> reports_;
  std::unique_ptr<OlderAccountSearch> older_;  // made at an older account's first search, then reused
  SearchPaging paging_;
  std::vector<FileSystemNode> rows_;
  std::vector<RemoteEntryRecord> pageEntries_;  // the shown page's entries, as its page file keeps them
  bool busy_ = false;
  bool filling_ = false;

  QLabel* locationLabel_;
  QTableWidget* table_;
  QCheckBox* checkAll_;
  QToolButton* previous_;
  QToolButton* next_;
  QProgressBar* spinner_;
  widgets::VDVerificationCodeAnimatedTextfield* operationLabel_;
  widgets::VDVerificationCodeAnimatedTextfield* outputLabel_;
  QPushButton* back_;
  QHBoxLayout* buttons_;
  QLabel* destinationLabel_;
  QVBoxLayout* column_;
  PaneSlot progressPane_;
};

}  // namespace velmor::app
