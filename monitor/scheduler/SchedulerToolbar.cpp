/*
 * Describes the scheduler's commands in a constant table and builds a Qt toolbar from it.
 * setupToolbar() walks the default identifiers in order, makes a spacer for a space and otherwise
 * asks itemForIdentifier() for the label, image, shortcut and a callback bound to the target. A
 * triggered action runs that callback, so the target must outlive the toolbar.
 */
#include "monitor/scheduler/SchedulerToolbar.h"

#include <QAction>
#include <QBoxLayout>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QSizePolicy>
#include <QToolBar>
#include <QWidget>

namespace velmor::monitor {

namespace {

struct Known {
  const char* identifier;
  const char* label;
  const char* image;
  // The immediate item's key is the immediate box's own.
  const char* shortcut;
  void (SchedulerToolbarTarget::*action)();
};

// The identifiers are repeated in the two lists below and must agree with them letter for letter.
// The image column is a file name without its extension, so its spelling has to follow the files.
constexpr Known kItems[] = {
    {"EditItem", "Edit", "schedule_edit", "Alt+E", &SchedulerToolbarTarget::editSchedule},
    {"ImmediateItem", "Immediate", "schedule_immidiate", "", &SchedulerToolbarTarget::immidiatelyRunSchedule},
    {"RefreshItem", "Refresh", "schedule_refresh", "Alt+R", &SchedulerToolbarTarget::reloadSchedules},
    {"StopTransferItem", "Stop Transfer", "schedule_stop_transfer", "Alt+S", &SchedulerToolbarTarget::stopRunningSchedule},
    {"DeleteItem", "Delete", "schedule_delete", "Alt+D", &SchedulerToolbarTarget::deleteSchedule},
};

}  // namespace

std::vector<std::string> SchedulerToolbar::defaultItemIdentifiers() {
  // The order here is the order on screen. An identifier missing from kItems would become a button
  // without text or effect.
  return {"EditItem", kSpace, "ImmediateItem", kSpace, "RefreshItem", kSpace, "StopTransferItem", kSpace, "DeleteItem",
          kFlexibleSpace};
}

std::vector<std::string> SchedulerToolbar::allowedItemIdentifiers() {
  return {kPrint,     kCustomize,      kFlexibleSpace, kSpace,           kSeparator,
          "EditItem", "ImmediateItem", "RefreshItem",  "StopTransferItem", "DeleteItem"};
}

SchedulerToolbar::Item SchedulerToolbar::itemForIdentifier(const std::string& identifier, SchedulerToolbarTarget& target) {
  Item item;
  item.identifier = identifier;
  for (const Known& known : kItems) {
    if (identifier != known.identifier) continue;
    item.label = item.paletteLabel = known.label;
    item.image = known.image;
    item.shortcut = known.shortcut;
    // The target is held by reference, while the member pointer is copied into the callback.
    item.action = [&target, action = known.action] { (target.*action)(); };
  }
  return item;
}

QToolBar* SchedulerToolbar::setupToolbar(QWidget& window, SchedulerToolbarTarget& target, const std::string& imageFolder,
                                         const std::function<void(const std::string&)>& trace) {
  if (trace) trace("Start of setupToolbar In SchedulerController");
  auto* toolbar = new QToolBar(&window);
  toolbar->setObjectName(QString::fromUtf8(kIdentifier));
  toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  for (const std::string& identifier : defaultItemIdentifiers()) {
    if (identifier == kSpace || identifier == kFlexibleSpace) {
      auto* space = new QWidget(toolbar);
      if (identifier == kFlexibleSpace) space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      else space->setFixedWidth(8);
      toolbar->addWidget(space);
      continue;
    }
    const Item item = itemForIdentifier(identifier, target);
    const QString image = QString::fromStdString(imageFolder + "/" + item.image + ".png");
    // A missing image file gives an empty icon, and the button still shows its text.
    QAction* action = toolbar->addAction(QFileInfo::exists(image) ? QIcon(image) : QIcon(), QString::fromStdString(item.label));
    action->setObjectName(QString::fromStdString(identifier));
    // ImmediateItem has an empty shortcut, so it gets neither a key nor this tooltip.
    if (!item.shortcut.empty()) {
      const QKeySequence keys(QString::fromStdString(item.shortcut));
      action->setShortcut(keys);
      action->setToolTip(QString::fromStdString(item.label) + " (" + keys.toString(QKeySequence::NativeText) + ")");
    }
    // The callback is copied because item ends with this pass of the loop. With the toolbar as
    // context, the connection ends when the toolbar is destroyed.
    QObject::connect(action, &QAction::triggered, toolbar, [run = item.action] {
      if (run) run();
    });
  }
  // The window needs its box layout before this call; with another layout or none, the toolbar is
  // created but not placed.
  if (auto* box = qobject_cast<QBoxLayout*>(window.layout())) box->insertWidget(0, toolbar);
  if (trace) trace("Exit of setupToolbar In SchedulerController");
  return toolbar;
}

}  // namespace velmor::monitor
