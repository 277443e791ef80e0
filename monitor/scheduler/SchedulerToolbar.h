// The schedule summary window's toolbar: five commands (edit, run now, reload, stop, delete) sent to the
// scheduler's controller, between spaces. Items are described by identifier; an unknown identifier gives
// an empty item. Main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QToolBar;
class QWidget;

namespace velmor::monitor {

// The five toolbar actions of the scheduler's controller.
class SchedulerToolbarTarget {
 public:
  virtual ~SchedulerToolbarTarget() = default;
  virtual void editSchedule() = 0;
  virtual void immidiatelyRunSchedule() = 0;
  virtual void reloadSchedules() = 0;
  virtual void stopRunningSchedule() = 0;
  virtual void deleteSchedule() = 0;
};

class SchedulerToolbar {
 public:
  static constexpr const char* kIdentifier = "Velmor Scheduler Toolbar Identifier";
  static constexpr const char* kSpace = "NSToolbarSpaceItem";
  static constexpr const char* kFlexibleSpace = "NSToolbarFlexibleSpaceItem";
  static constexpr const char* kSeparator = "NSToolbarSeparatorItem";
  static constexpr const char* kPrint = "NSToolbarPrintItem";
  static constexpr const char* kCustomize = "NSToolbarCustomizeToolbarItem";

  struct Item {
    std::string identifier, label, paletteLabel, image;
    // The window's key for the item ("Alt+E"), empty for none.
    std::string shortcut;
    std::function<void()> action;  // empty for an unknown identifier
  };

  // `toolbarDefaultItemIdentifiers:` and `toolbarAllowedItemIdentifiers:`.
  static std::vector<std::string> defaultItemIdentifiers();
  static std::vector<std::string> allowedItemIdentifiers();
  // `toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:`.
  static Item itemForIdentifier(const std::string& identifier, SchedulerToolbarTarget& target);

  // `setupToolbar`: the toolbar of the default items, its images from the resource folder, placed at the
  // top of the window's layout; the start and end go to the trace.
  static QToolBar* setupToolbar(QWidget& window, SchedulerToolbarTarget& target, const std::string& imageFolder,
                                const std::function<void(const std::string&)>& trace);
};

}  // namespace velmor::monitor
