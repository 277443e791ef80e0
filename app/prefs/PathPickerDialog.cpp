/*
 * Shows the file system as a tree, opened at a given folder, and turns the selected rows into
 * paths. The constructor connects model, tree and buttons; choose runs the dialog and reads
 * selectedPaths only after OK.
 */
#include "app/prefs/PathPickerDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <set>

#include "app/prefs/PrefsWidgets.h"

namespace velmor::app {

PathPickerDialog::PathPickerDialog(QWidget* parent, const QString& start)
    : QDialog(parent), model_(new QFileSystemModel(this)), tree_(new QTreeView(this)) {
  setWindowTitle(PrefsWidgets::tr("Choose files and folders to exclude"));
  setWindowModality(Qt::WindowModal);
  model_->setIconProvider(new QFileIconProvider());
  // Hidden and System add dot files and special files such as sockets, so these can be chosen too.
  model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  model_->setRootPath(QStringLiteral("/"));
  tree_->setObjectName(QStringLiteral("pathPickerTree"));
  tree_->setModel(model_);
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // selectedPaths relies on whole rows, since selectedRows reports a row only when all its columns
  // are selected.
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
  // Making a row current also selects it, so OK without another choice returns the start folder.
  tree_->setCurrentIndex(model_->index(start));
  tree_->scrollTo(model_->index(start));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(PrefsWidgets::tr("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(PrefsWidgets::tr("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_);
  layout->addWidget(buttons);
  resize(520, 420);
}

std::vector<std::string> PathPickerDialog::selectedPaths() const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const QModelIndex& index : tree_->selectionModel()->selectedRows(0)) {
    const std::string path = model_->filePath(index).toStdString();
    // Drops equal paths and keeps the first. A folder and a file inside it differ, so both stay.
    if (seen.insert(path).second) out.push_back(path);
  }
  return out;
}

std::vector<std::string> PathPickerDialog::choose(QWidget* parent) {
  PathPickerDialog dialog(parent, QDir::homePath());
  // OK with nothing selected gives an empty list too, so a caller can't tell it from Cancel.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedPaths();
}

}  // namespace velmor::app
