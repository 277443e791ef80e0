// The search and trash pages of the main window: the search view and the trash view of the account,
// made before the window so the shell's navigation can reach them, handed to the window as its pages,
// their restores started through the Restore tab's request path and their alerts, questions and
// records through the shell. Main thread only.
#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/restore/RestoreProgressView.h"
#include "app/restore/ResultsDeletion.h"
#include "app/restore/SearchViewWidget.h"
#include "app/restore/TrashDeduplicationViewController.h"
#include "app/restore/TrashOperationLog.h"
#include "app/restore/TrashViewWidget.h"
#include "app/shell/RestoreUtilityListing.h"
#include "app/shell/RestoreVersionListing.h"

namespace velmor::app {

class RestoreTab;

class ResultsPages {
 public:
  struct Shell {
    std::string utility;  // the storage utility's program
    std::string olderUtility;  // the older accounts' utility, which their searches run
    std::function<bool()> isOlderAccount;
    std::function<bool()> isDedup;
    // The destination volume's folder; "" when none is chosen.
    std::function<std::string()> destinationVolume;
    std::function<bool(const std::string& path)> exists;
    std::function<void(const std::string& text)> alert;
    // The modal question; answers the button's number from 1.
    std::function<int(const std::string& text, const std::vector<std::string>& buttons)> ask;
    std::function<void(const std::string& line)> trace;
    // The Restore tab, null before the sign-in made it (or when the caller gave its own restore screen).
    std::function<RestoreTab*()> restoreTab;
    // Back: the Restore tab's page again.
    std::function<void()> displayRestoreView;
    // A notice for the monitor's log view (object, details).
    std::function<void(const std::string& object, const nlohmann::json& info)> monitorNotice;
    // This computer was replaced by another on the account: signs out for it.
    std::function<void()> machineAdopted;
    std::optional<std::string> proxyFile;  // the proxy settings file of the utility's runs
    std::shared_ptr<platform::Clock> clock;  // the program's clock (the real one when unset)
    // Puts the running restore's progress pane away for the rest of that restore.
    std::function<void()> putAwayProgress;
    // The main controller re-indexes a device database.
    std::function<bool()> reIndexing;
  };

  explicit ResultsPages(Shell shell);
  // The running restore's progress pane in the view its restore was started from; null: out of every view.
  void showRestoreProgress(RestoreProgressView::Starter from, QWidget* pane);
  // Deletes the pages no window took.
  ~ResultsPages();

  SearchViewWidget* search() const { return search_; }
  TrashViewWidget* trash() const { return trash_; }
  // The trash page of dedup-server and new-database accounts.
  TrashDeduplicationViewController* treeTrash() const { return treeTrash_; }
  // The window's trash page: the trash view or the tree trash, whichever the account's trash is shown in.
  QStackedWidget* trashPage() const { return trashPage_; }
  void showTrashPage(bool tree);
  // A restore of the views' rows ended: the view it came from takes its controls back.
  void restoreEnded(RestoreProgressView::Starter starter, RestoreProgressView::Ending ending,
                    const std::string& errorText);

 private:
  PagedResultsWidget::Hooks hooks(bool trashView);
  void makeTreeTrash();

  Shell shell_;
  QPointer<SearchViewWidget> search_;
  QPointer<TrashViewWidget> trash_;
  QPointer<TrashDeduplicationViewController> treeTrash_;
  QPointer<QStackedWidget> trashPage_;
  std::shared_ptr<RestoreUtilityListing> treeListing_;
  std::shared_ptr<RestoreVersionListing> treeVersions_;
  ResultsDeletion emptying_;
  std::unique_ptr<TrashOperationLog> treeTrashLog_;  // of the tree trash's put back or empty trash running
  std::unique_ptr<TrashOperationLog> trashLog_;  // of the put back or delete running
  std::unique_ptr<TrashOperationLog> searchLog_;  // of the search view's delete running
  std::size_t searchAsked_ = 0;
};

}  // namespace velmor::app
