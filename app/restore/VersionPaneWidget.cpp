/*
 * Mirrors a VersionViewController in a table and feeds the selected row back into it. A listing
 * passes through listingStarted() and then either versionsListed() or versionsFailed(); each
 * changes the controller first and calls reload() afterwards, because reload() draws only what the
 * controller holds. The spinner is on between the start and either end.
 */
#include "app/restore/VersionPaneWidget.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "common/widgets/LocaleTimes.h"

namespace velmor::app {

VersionPaneWidget::VersionPaneWidget(VersionViewController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      label_(new QLabel(this)),
      table_(new QTableWidget(0, 3, this)),
      spinner_(new QProgressBar(this)) {
  table_->setHorizontalHeaderLabels({tr("Version"), tr("Size"), tr("Date Modified")});
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // An equal minimum and maximum turn the bar into a busy indicator, as the length of a listing is
  // not known.
  spinner_->setRange(0, 0);
  spinner_->setMaximumHeight(8);
  spinner_->hide();
  auto* close = new QPushButton(tr("Close"), this);
  auto* top = new QHBoxLayout;
  top->addWidget(label_, 1);
  top->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(spinner_);
  layout->addWidget(table_, 1);
  connect(close, &QPushButton::clicked, this, &VersionPaneWidget::closeClicked);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
    const auto rows = table_->selectionModel()->selectedRows();
    // Single selection makes the front row the only one. An empty selection is passed on as
    // nullopt, so the controller does not keep a row that is no longer chosen.
    controller_.setSelectedRow(rows.isEmpty() ? std::nullopt
                                              : std::optional<std::size_t>(static_cast<std::size_t>(rows.front().row())));
    emit versionChoiceChanged();
  });
}

void VersionPaneWidget::reload() {
  label_->setText(QString::fromStdString(controller_.fileLabel()));
  const auto& records = controller_.mVersionsArray();
  table_->setRowCount(static_cast<int>(records.size()));
  for (std::size_t row = 0; row < records.size(); ++row) {
    int column = 0;
    // The keys must stay in the order of the header labels set in the constructor, since column
    // simply counts up with them.
    for (const char* key : {"versions", "size", "mod"}) {
      std::string text = controller_.objectValue(key, row);
      if (std::string_view(key) == "mod") text = widgets::LocaleTimes::shown(text);  // the desktop's date form
      // The table takes ownership of the new item and deletes the one it replaces, so repeated
      // reloads do not leak.
      table_->setItem(static_cast<int>(row), column++, new QTableWidgetItem(QString::fromStdString(text)));
    }
  }
}

// The argument says hidden, hence the negation: false shows the spinner.
void VersionPaneWidget::setHiddenVersionHistoryProgress(bool hidden) { spinner_->setVisible(!hidden); }

void VersionPaneWidget::listingStarted(const std::string& path) {
  controller_.removeAllVersionsArray();
  controller_.setSelectedRow(std::nullopt);
  // Emitted after the records and the row are cleared, so a receiver that asks the controller
  // finds no version selected.
  emit versionChoiceChanged();
  // Makes a restore request built from this listing carry the remote operation type, 2 instead of
  // 3.
  controller_.setIsLocalDiskOperation(false);
  controller_.setFileLabel(VersionViewController::labelForPath(path));
  controller_.setVersionFilepath(path);
  reload();
  setHiddenVersionHistoryProgress(false);
}

void VersionPaneWidget::versionsListed(const std::vector<VersionViewController::VersionRecord>& records) {
  controller_.setVersionsArray(records);
  reload();
  setHiddenVersionHistoryProgress(true);
}

void VersionPaneWidget::versionsFailed() {
  // The failure text takes the place of the file's name in the label. The file path stays set, but
  // with no records no row can count as selected and no restore request can be built.
  controller_.setFileLabel(VersionViewController::kListingFailed);
  controller_.removeAllVersionsArray();
  reload();
  setHiddenVersionHistoryProgress(true);
}

}  // namespace velmor::app
