// What the scheduler window's rules need of the window: the table (rows reloaded from the store, the
// selected row), alert sheets, and the edit sheet over the controller's ScheduleEditSheet. The Qt window
// implements it; tests use a recording view.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velmor::monitor {

class SchedulerWindowView {
 public:
  virtual ~SchedulerWindowView() = default;
  virtual void showWindow() = 0;
  virtual bool isWindowVisible() const = 0;
  virtual void closeWindow() = 0;
  // The store's list changed: the table shows it anew.
  virtual void reloadRows() = 0;
  virtual std::optional<std::size_t> selectedRow() const = 0;
  virtual void selectRow(std::optional<std::size_t> row) = 0;
  // A sheet on the window: 1 for the default button, 0 for the alternate.
  virtual int alertSheet(const std::string& text, const std::string& defaultTitle,
                         const std::optional<std::string>& alternate) = 0;
  // The edit sheet opens on, shows anew or closes over the controller's editSheet().
  virtual void openEditSheet() = 0;
  virtual void refreshEditSheet() = 0;
  virtual void closeEditSheet() = 0;
  // The form beside the table shows the controller's form() anew.
  virtual void refreshForm() {}
};

}  // namespace velmor::monitor
