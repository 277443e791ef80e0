// The search view: the files of the signed-in account whose names match a text. A storage-service
// account's are found online (pages of 1,000 through the storage utility) or on the chosen device's
// database, an older account's in one listing of its folder through the application's tunnel. Restore,
// Delete and Share act on the checked rows (Delete and Share online only). Only from the GUI thread.
#pragma once

#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/restore/PagedResultsWidget.h"
#include "app/restore/ResultsDeletion.h"
#include "app/restore/SearchActions.h"
#include "app/restore/SearchViewController.h"

namespace velmor::app {

class SearchViewWidget : public PagedResultsWidget, public SearchViewController {
  Q_OBJECT

 public:
  // How a delete from the results ended.
  struct DeleteOutcome {
    enum class Kind { Done, Failed, Cancelled, NothingDone };
    Kind kind = Kind::NothingDone;
    std::vector<std::string> deleted;  // the account's paths, as the Restore tab's tree names them
    std::string error;
  };

  // Every end of a delete, with what was actually deleted (also after a failure or a cancel).
  using DeleteEnded = std::function<void(const DeleteOutcome& outcome)>;

  SearchViewWidget(Hooks hooks, DeleteEnded deleteEnded = {}, QWidget* parent = nullptr);
  // The start of a delete, with the paths asked for.
  void setDeleteStarted(std::function<void(const std::vector<std::string>& paths)> started) {
    deleteStarted_ = std::move(started);
  }

  void initializers() override;
  void initializersAfterDisconnect() override;
  void searchforPath(const std::string& pattern, const std::string& root) override;
  void setIsLocalSearch(bool value) override { SearchViewController::setIsLocalSearch(value); }
  void setMRestoreDeviceId(const std::string& device) override { deviceId_ = device; }
  void setMRestoreNickName(const std::string& name) override { context_.nickName = name; }
  void setRestoreDestination(const std::string& path) override { setDestinationText(path); }
  void stopProcess() override;
  void resetUIComponents() override;
  void reloadData() override { fillTable(); }

  // The Restore button: the checked rows.
  void downloadButton();
  // The context menu's Download: the row.
  void downloadFileMenu(int row);
  // A restore of search results ended, however it ended.
  void searchRestoreEnded();
  QPushButton* restoreButton() const { return restore_; }

  // The Delete button: the checked rows; the context menu's Delete: the row.
  void deleteButton();
  void deleteFileMenu(int row);
  void cancelDelete();
  bool isDeleting() const { return deletion_.isRunning(); }

 protected:
  void listingStarted() override;

 private:
  void startDelete(std::vector<std::string> paths);
  void deleteDidReceiveData(const std::string& path);
  void deleteEnded(ResultsDeletion::End end, const std::string& error);

  DeleteEnded deleteEnded_;
  std::function<void(const std::vector<std::string>& paths)> deleteStarted_;
  ResultsDeletion deletion_;
  std::vector<std::string> deleteResult_;  // as the controller reported them
  std::vector<std::string> deletedPaths_;  // as the tree names them

  QPushButton* restore_;
  QPushButton* delete_;
  QPushButton* share_;
};

}  // namespace velmor::app
