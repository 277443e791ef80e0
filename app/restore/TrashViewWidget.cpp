/*
 * Runs restore, put back and delete forever on the checked rows of the trash list. A put back or
 * delete starts only when no operation or listing is running, announces itself through
 * operations_.started, and later comes back to putBackEnded() or deleteEnded(). These build one
 * Outcome, bring rows and output text in line with it, and hand it on through finish().
 * putBackRun_ and deletion_ double as the busy state that isOperationRunning() reads.
 */
#include "app/restore/TrashViewWidget.h"

#include "app/restore/RemotePathRules.h"
#include "app/restore/SearchActions.h"

namespace velmor::app {

namespace {

// The noun comes from SearchPaging::itemWord, as in the operation log's closing line, so both word
// a count alike.
std::string countText(std::size_t count, const char* what) {
  return std::to_string(count) + " " + SearchPaging::itemWord(count) + " " + what;
}

}  // namespace

TrashViewWidget::TrashViewWidget(Hooks hooks, Operations operations, QWidget* parent)
    : PagedResultsWidget(std::move(hooks), true, parent), operations_(std::move(operations)) {
  restore_ = new QPushButton("Restore", this);
  restore_->setToolTip("Restore files");
  putBack_ = new QPushButton("Put Back", this);
  delete_ = new QPushButton("Delete Forever", this);
  buttonRow()->addWidget(restore_);
  buttonRow()->addWidget(putBack_);
  buttonRow()->addWidget(delete_);
  // With this as the context object, Qt drops the connections when the widget is destroyed, so the
  // lambdas cannot run on a dead widget.
  connect(restore_, &QPushButton::clicked, this, [this] { downloadButton(); });
  connect(putBack_, &QPushButton::clicked, this, [this] { putBack(); });
  connect(delete_, &QPushButton::clicked, this, [this] { deleteForever(); });
}

void TrashViewWidget::searchforPath(const std::string& pattern, const std::string& root) {
  // An empty pattern leaves the current listing and rows as they are.
  if (pattern.empty()) return;
  startListing(pattern, root, false);
}

void TrashViewWidget::stopProcess() { stopListing(); }

void TrashViewWidget::resetUIComponents() { resetRows(); }

void TrashViewWidget::downloadButton() {
  // The button stays off until the restore ends.
  if (!restoreCheckedRows(kTrashRestore, false)) return;
  // Reached only when the restore was accepted, so a refused one leaves the button usable.
  restore_->setEnabled(false);
  restore_->setToolTip("Restore in progress");
}

// Undoes what downloadButton() did to the button. Nothing here calls it, so whoever learns of the
// restore's end must do so after a failure too, or the button stays off.
void TrashViewWidget::trashRestoreEnded() {
  restore_->setEnabled(true);
  restore_->setToolTip("Restore files");
}

void TrashViewWidget::putBack() {
  // A second run would overwrite putBackRun_ and so destroy the runner still at work.
  if (isOperationRunning() || isListingRunning() || !operations_.putBack) return;
  const auto paths = checkedPaths();
  if (paths.empty()) {
    setOutputText("No items selected");
    return;
  }
  // Called before the runner exists, so the operation's records are open before any result can
  // arrive.
  if (operations_.started) operations_.started(Outcome::Operation::PutBack, paths);
  setOutputText({});
  // Frees the previous put back's runner, whose callback has returned by now.
  putBackDone_.reset();
  putBackRun_ = operations_.putBack();
  startAnimation("Moving...");
  const std::size_t asked = paths.size();
  putBackRun_->moveFilesToOriginalLocation(
      paths, [this, asked](const TrashPutBack::Result& result) { putBackEnded(asked, result); });
}

void TrashViewWidget::putBackEnded(std::size_t asked, const TrashPutBack::Result& result) {
  // The runner reports from inside itself: it goes when the next put back starts.
  putBackDone_ = std::move(putBackRun_);
  // With putBackRun_ already emptied, isOperationRunning() is false before the refetch and the
  // hooks below.
  Outcome outcome{Outcome::Operation::PutBack, Outcome::Kind::NothingDone, asked, result.moved, result.reason};
  stopAnimation();
  if (result.failed) {
    outcome.kind = Outcome::Kind::Failed;
    // A put back can fail part way: the rows of items already moved go, the others stay for
    // another try.
    removeRows(outcome.items);
    if (remotepath::lowered(result.reason).find("encryption verification failed") != std::string::npos) {
      if (hooks_.searchFailed) hooks_.searchFailed(result.reason);
      // This branch returns early, so it has to report the outcome itself, and does so before the
      // view changes.
      finish(outcome);
      displayRemoteView();
      return;
    }
    setOutputText(failureText(result.reason));
  } else if (!outcome.items.empty()) {
    outcome.kind = Outcome::Kind::Done;
    setOutputText(QString::fromStdString(countText(outcome.items.size(), "moved successfully")));
    refetchCurrentPage();
  } else {
    // Nothing moved is no success.
    setOutputText("No items were moved");
  }
  finish(outcome);
}

void TrashViewWidget::deleteForever() {
  if (isOperationRunning() || isListingRunning()) return;
  const auto paths = checkedPaths();
  if (paths.empty()) {
    setOutputText("No items selected");
    return;
  }
  // Asked after the check for an empty selection and before started, so a declined question leaves
  // no records.
  if (hooks_.confirm && !hooks_.confirm("Would you like to delete the selected item(s)?")) return;
  if (operations_.started) operations_.started(Outcome::Operation::Delete, paths);
  setOutputText({});
  // Emptied before the start because the callback below appends each deleted path to it.
  deleted_.clear();
  startAnimation("Deleting...");
  const std::size_t asked = paths.size();
  deletion_.start(hooks_.utilityPath, true, {}, paths,
                  {[this](const std::string& path) { deleted_.push_back(path); },
                   [this, asked](ResultsDeletion::End end, const std::string& error) {
                     deleteEnded(asked, end, error);
                   }});
}

void TrashViewWidget::deleteEnded(std::size_t asked, ResultsDeletion::End end, const std::string& error) {
  using Kind = Outcome::Kind;
  Outcome outcome{Outcome::Operation::Delete, Kind::NothingDone, asked, std::move(deleted_), error};
  // A moved-from vector is valid but its content is unspecified, so it is cleared explicitly for
  // the next run.
  deleted_.clear();
  stopAnimation();
  switch (end) {
    case ResultsDeletion::End::Done:
      // A run that ends without a single reported path stays NothingDone, keeps its rows and is
      // not refetched.
      if (!outcome.items.empty()) {
        outcome.kind = Kind::Done;
        setOutputText(QString::fromStdString(countText(outcome.items.size(), "deleted")));
        refetchCurrentPage();
      }
      break;
    case ResultsDeletion::End::Failed:
      outcome.kind = Kind::Failed;
      removeRows(outcome.items);
      setOutputText(failureText(error));
      if (remotepath::lowered(error).find("encryption verification failed") != std::string::npos &&
          hooks_.searchFailed) {
        hooks_.searchFailed(error);
      }
      break;
    case ResultsDeletion::End::Cancelled:
      outcome.kind = Kind::Cancelled;
      // Items deleted before the stop are gone from the server, so their rows go as well.
      removeRows(outcome.items);
      break;
  }
  finish(outcome);
}

QString TrashViewWidget::failureText(const std::string& reason) {
  // A refusal of the account's rights is never shown as it stands.
  if (remotepath::lowered(reason).find("unauthorized user") != std::string::npos) return "Unexpected error";
  // For "delete: server: No such file\n" the text after the last colon is " No such file\n", which
  // is trimmed to "No such file". A reason such as "Error:" leaves nothing after the colon and is
  // shown whole.
  const auto colon = reason.rfind(':');
  std::string text = colon == std::string::npos ? reason : reason.substr(colon + 1);
  const auto first = text.find_first_not_of(" \n\t");
  // The npos case needs its own branch, since substr(npos) would throw std::out_of_range.
  text = first == std::string::npos ? std::string() : text.substr(first);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return QString::fromStdString(text.empty() ? reason : text);
}

void TrashViewWidget::finish(const Outcome& outcome) {
  if (operations_.ended) operations_.ended(outcome);
}

}  // namespace velmor::app
