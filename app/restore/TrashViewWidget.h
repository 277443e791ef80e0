// The trash view of storage-service accounts of the older database form: the account's server trash,
// listed page by page, with Restore (to a local folder, through the daemon), Put Back (to where the items
// were) and Delete Forever for the checked rows. Every put back and delete ends in one outcome, which the
// window turns into the operation's records. Only from the GUI thread.
#pragma once

#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/restore/PagedResultsWidget.h"
#include "app/restore/ResultsDeletion.h"
#include "app/restore/TrashPutBack.h"
#include "app/restore/TrashViewController.h"

namespace velmor::app {

class TrashViewWidget : public PagedResultsWidget, public TrashViewController {
  Q_OBJECT

 public:
  static constexpr int kTrashRestore = 4;

  // How a put back or a delete forever ended. Only Done moved or deleted something.
  struct Outcome {
    enum class Operation { PutBack, Delete };
    enum class Kind { Done, Failed, Cancelled, NothingDone };
    Operation operation = Operation::PutBack;
    Kind kind = Kind::NothingDone;
    std::size_t asked = 0;
    std::vector<std::string> items;  // moved or deleted, as the account names them
    std::string reason;
  };
  struct Operations {
    std::function<std::unique_ptr<TrashPutBack>()> putBack;  // a new put back for each run
    std::function<void(Outcome::Operation operation, const std::vector<std::string>& paths)> started;
    std::function<void(const Outcome& outcome)> ended;
  };

  TrashViewWidget(Hooks hooks, Operations operations, QWidget* parent = nullptr);

  void searchforPath(const std::string& pattern, const std::string& root) override;
  void setMRestoreDeviceId(const std::string& device) override { deviceId_ = device; }
  void setRestoreDestination(const std::string& path) override { setDestinationText(path); }
  void stopProcess() override;
  void resetUIComponents() override;
  void reloadData() override { fillTable(); }

  void downloadButton();
  void trashRestoreEnded();
  void putBack();
  void deleteForever();
  void cancelDelete() { deletion_.cancel(); }
  bool isOperationRunning() const { return putBackRun_ != nullptr || deletion_.isRunning(); }
  QPushButton* restoreButton() const { return restore_; }

 private:
  void putBackEnded(std::size_t asked, const TrashPutBack::Result& result);
  void deleteEnded(std::size_t asked, ResultsDeletion::End end, const std::string& error);
  // The message of a failure: the part after the last ":", or the whole reason; "Unexpected error" for a
  // refusal of the account's rights.
  static QString failureText(const std::string& reason);
  void finish(const Outcome& outcome);

  Operations operations_;
  std::unique_ptr<TrashPutBack> putBackRun_;
  std::unique_ptr<TrashPutBack> putBackDone_;
  ResultsDeletion deletion_;
  std::vector<std::string> deleted_;

  QPushButton* restore_;
  QPushButton* putBack_;
  QPushButton* delete_;
};

}  // namespace velmor::app
