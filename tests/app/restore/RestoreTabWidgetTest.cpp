#include "app/restore/RestoreTabWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QScrollBar>
#include <QSignalSpy>
#include <filesystem>
#include <string>
#include <vector>

#include "app/restore/RemoteTreeBuilder.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace {

using velmor::app::RemoteEntryRecord;
using velmor::app::RemoteTree;
using velmor::app::RemoteTreeBuilder;
using velmor::app::RemoteTreeModel;
using velmor::app::RestoreTabState;
using velmor::app::RestoreTabWidget;

RemoteEntryRecord entry(const std::string& name, bool isFile, const std::string& size = "2048") {
  return {{"FileName", name}, {"FileSize", size}, {"FileModificationDate", "2026/12/01 09:30:00"},
          {"FileType", isFile ? "F" : "D"}, {"VersionInfo", isFile ? "2" : ""}};
}

// A tree as two listings leave it: the root and the "Documents" folder.
void listSample(RemoteTree& tree, const RestoreTabState& state) {
  tree.setRootNodeWithPath();
  RemoteTreeBuilder builder(tree, state);
  builder.fileListingDidFinishSuccessfully(
      {"", {entry("Documents", false), entry("Pictures", false), entry("notes.txt", true, "512")}}, {});
  builder.fileListingDidFinishSuccessfully(
      {"Documents", {entry("Documents/Reports", false), entry("Documents/budget.ods", true, "81920"),
                     entry("Documents/letter.odt", true, "30720")}},
      {});
}

TEST(RemoteTreeModel, RowsChecksAndTheListingOfAFolder) {
  RestoreTabState state;
  RemoteTree tree;
  listSample(tree, state);
  RemoteTreeModel model(tree);
  ASSERT_EQ(model.rowCount(), 3);
  const QModelIndex documents = model.index(0, RemoteTreeModel::NameColumn);
  EXPECT_EQ(model.data(documents, Qt::DisplayRole).toString(), "Documents");
  EXPECT_EQ(model.rowCount(documents.siblingAtColumn(0)), 3);
  const QModelIndex pictures = model.index(1, 0);
  ASSERT_EQ(model.rowCount(pictures), 1);  // its placeholder row
  EXPECT_EQ(model.data(model.index(0, RemoteTreeModel::NameColumn, pictures), Qt::DisplayRole).toString(),
            "Loading...");
  EXPECT_FALSE(model.flags(model.index(0, 0, pictures)) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(model.data(model.index(0, RemoteTreeModel::SizeColumn), Qt::DisplayRole).toString(), "-");
  EXPECT_EQ(model.headerData(RemoteTreeModel::DateColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
            "Date Modified");
  // Files have an icon too, whatever icons the desktop has for their kind.
  EXPECT_FALSE(model.data(model.index(2, RemoteTreeModel::NameColumn), Qt::DecorationRole).value<QIcon>().isNull());

  QSignalSpy listing(&model, &RemoteTreeModel::folderNeedsListing);
  model.itemExpanded(pictures);
  ASSERT_EQ(listing.count(), 1);
  EXPECT_EQ(listing.front().front().toString(), "Pictures");
  model.itemExpanded(documents.siblingAtColumn(0));  // listed already
  EXPECT_EQ(listing.count(), 1);

  QSignalSpy toggled(&model, &RemoteTreeModel::selectionToggled);
  const QModelIndex budget = model.index(1, 0, documents.siblingAtColumn(0));
  ASSERT_TRUE(model.setData(budget, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(toggled.count(), 1);
  EXPECT_EQ(model.data(budget, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_EQ(model.data(documents.siblingAtColumn(0), Qt::CheckStateRole).value<Qt::CheckState>(),
            Qt::PartiallyChecked);
  EXPECT_EQ(tree.getBackupSet(), (std::vector<std::string>{"Documents/budget.ods"}));
  EXPECT_FALSE(model.setData(model.index(0, 0, pictures), Qt::Checked, Qt::CheckStateRole));
}

// Folders opened five deep in a narrow tab: every shown name keeps its full width beside its indentation,
// the tree scrolling sideways instead, and the person can still widen the Name column.
TEST(RestoreTabWidget, NamesKeepTheirWidthAsFoldersOpenAndTheNameColumnCanBeWidened) {
  RestoreTabState state;
  RemoteTree tree;
  tree.setRootNodeWithPath();
  RemoteTreeBuilder builder(tree, state);
  std::string path;
  const std::vector<std::string> names{"home", "person", "Documents", "Correspondence", "Insurance letters"};
  builder.fileListingDidFinishSuccessfully({"", {entry(names[0], false)}}, {});
  for (std::size_t level = 1; level < names.size(); ++level) {
    path += (path.empty() ? "" : "/") + names[level - 1];
    builder.fileListingDidFinishSuccessfully({path, {entry(path + "/" + names[level], false)}}, {});
  }
  RestoreTabWidget tab(tree);
  tab.applyAccount(state, {"Online Account"}, {});
  tab.resize(520, 400);
  tab.show();
  QTreeView& outline = *tab.mOutlineView();
  QModelIndex at = tab.model().index(0, RemoteTreeModel::NameColumn);
  for (std::size_t level = 1; level < names.size(); ++level) {
    outline.expand(at.siblingAtColumn(0));
    QApplication::processEvents();
    at = tab.model().index(0, RemoteTreeModel::NameColumn, at.siblingAtColumn(0));
    ASSERT_EQ(tab.model().data(at, Qt::DisplayRole).toString().toStdString(), names[level]);
  }
  QApplication::processEvents();
  const QRect deepest = outline.visualRect(at);
  const int textWidth = outline.fontMetrics().horizontalAdvance(QString::fromStdString(names.back()));
  EXPECT_GE(deepest.width(), textWidth) << "the deepest name is cut";
  EXPECT_GE(outline.columnWidth(RemoteTreeModel::NameColumn),
            outline.indentation() * static_cast<int>(names.size() - 1) + textWidth);

  QHeaderView& header = *outline.header();
  EXPECT_EQ(header.sectionResizeMode(RemoteTreeModel::NameColumn), QHeaderView::Interactive);
  const int before = outline.columnWidth(RemoteTreeModel::NameColumn);
  header.resizeSection(RemoteTreeModel::NameColumn, before + 150);
  QApplication::processEvents();
  EXPECT_EQ(outline.columnWidth(RemoteTreeModel::NameColumn), before + 150);
}

// The tab with a partly checked tree and its restore set, drawn by a real X server.
// The restore set stands beside the tree at rest while it has rows, never on a dedup account; the progress
// pane hides the spinner while it is shown, and once it goes the source menu of an account that is not on
// the storage service hides unless it offers a choice.
TEST(RestoreTabWidget, TheRestingPaneAndTheControlsFollowTheAccount) {
  struct Case {
    const char* name;
    bool zts, dedup;
    std::vector<std::string> sources;
    bool tableAtRest, sourceAfterProgress;
  };
  const Case cases[] = {
      {"storage service", true, false, {"Online Account"}, true, true},
      {"dedup", true, true, {"Online Account"}, false, true},
      {"older account", false, false, {"Online Account"}, true, false},
      {"older account with a device", false, false, {"Online Account", "USB Disk"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreTabState state;
    state.isZTSUser = c.zts;
    state.isDedup = c.dedup;
    RemoteTree tree;
    RestoreTabWidget tab(tree);
    tab.applyAccount(state, c.sources, {});
    const auto shown = [&](QWidget* part) { return part->isVisibleTo(&tab); };
    EXPECT_FALSE(shown(tab.restoreSetTable()));
    tab.updateRestoreSet({"a.txt"});
    EXPECT_EQ(shown(tab.restoreSetTable()), c.tableAtRest);
    EXPECT_EQ(tab.panes().layout().dividerDraggable, c.tableAtRest);

    QWidget progress;
    tab.setSpinning(true);
    tab.showProgressPane(&progress);
    EXPECT_FALSE(tab.isSpinning());
    EXPECT_FALSE(shown(tab.restoreSetTable()));
    tab.removePane();
    EXPECT_TRUE(tab.isSpinning());
    EXPECT_EQ(shown(tab.restoreSetTable()), c.tableAtRest);
    EXPECT_EQ(shown(tab.mDestination()), c.sourceAfterProgress);
    tab.updateRestoreSet({});
    EXPECT_FALSE(shown(tab.restoreSetTable()));
  }
}

// Each pane stands below the tree, which keeps the tab's width: its columns all show without scrolling
// sideways, and the pane's paths are not cut by the tree beside them. The refresh guide asks no width of the
// toolbar, so the tab fits in the room a window of the smallest width gives it.
TEST(RestoreTabWidget, ThePanesStandBelowTheTreeWhichKeepsItsColumns) {
  constexpr int kRoom = 690;  // the tab's part of a main window at its smallest width
  RestoreTabState state;
  RemoteTree tree;
  listSample(tree, state);
  RestoreTabWidget tab(tree);
  tab.applyAccount(state, {"Online Account"}, {});
  tab.setRestoreDestination("/home/ann/Velmor Restore");
  tab.displayRefreshGuide(true, false);
  EXPECT_LE(tab.minimumSizeHint().width(), kRoom);
  tab.resize(kRoom, 460);
  tab.show();
  QTreeView& outline = *tab.mOutlineView();
  const std::string longPath = "Documents/Correspondence/Insurance letters/2026/claim-for-the-garden-shed.pdf";
  QWidget versions;
  for (int pane = 0; pane < 2; ++pane) {
    SCOPED_TRACE(pane == 0 ? "the restore set" : "the versions pane");
    QWidget* shown = tab.restoreSetTable();
    if (pane == 0) {
      tab.updateRestoreSet({longPath});
    } else {
      tab.showVersionPane(&versions);
      shown = &versions;
    }
    QApplication::processEvents();
    ASSERT_TRUE(shown->isVisibleTo(&tab));
    EXPECT_GE(shown->mapTo(&tab, QPoint(0, 0)).y(), outline.mapTo(&tab, QPoint(0, outline.height())).y());
    EXPECT_GE(outline.width(), kRoom - 40);
    EXPECT_EQ(outline.horizontalScrollBar()->maximum(), 0) << "the columns do not fit";
  }
  tab.removePane();
  QApplication::processEvents();
  const QRect row = tab.restoreSetTable()->visualItemRect(tab.restoreSetTable()->item(0));
  EXPECT_GE(tab.restoreSetTable()->viewport()->width(), row.width()) << "the ticked path is cut";
}

TEST(RestoreTabScreenshot, APartlyCheckedTreeAndTheRestoreSet) {
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("restore-tab");
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("RestoreTabScreenshot.*"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  RestoreTabState state;
  RemoteTree tree;
  listSample(tree, state);
  RestoreTabWidget tab(tree);
  tab.applyAccount(state, {"Online Account", "USB Disk"}, {});
  tab.setRestoreDestination("/home/ann/Velmor Restore");
  tab.resize(900, 520);
  tab.show();
  RemoteTreeModel& model = tab.model();
  const QModelIndex documents = model.index(0, 0);
  tab.mOutlineView()->expand(documents);
  model.setData(model.index(1, 0, documents), Qt::Checked, Qt::CheckStateRole);
  model.setData(model.index(2, 0, documents), Qt::Checked, Qt::CheckStateRole);
  model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole);
  tab.updateRestoreSet(tree.getBackupSet());
  QApplication::processEvents();
  EXPECT_EQ(tab.restoreSetTable()->count(), 3);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(tab, "restore-tab").empty());
}

}  // namespace
