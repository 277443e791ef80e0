// The Exclude tab: the paths left out of the account's backups (the fixed system folders and the person's
// own), the partial names, and the hidden-files switch. The lists are the account's entry of the account
// settings file, which the application's exclusions and the daemon's exclusion rules read; every change is
// saved at once and announced on the session bus. Paths compare exactly and case-sensitively; fixed rows
// are never removed, also not by the delete key. Main thread.
#pragma once

#include <string>
#include <vector>

#include "monitor/prefs/DefaultsAccess.h"
#include "monitor/prefs/PrefsTabHost.h"

namespace velmor::monitor {

struct ExclusionRow {
  std::string name;
  int state = 1;
  bool isAFile = false;
  bool operator==(const ExclusionRow&) const = default;
};

class ExcludeView {
 public:
  virtual ~ExcludeView() = default;
  // The tables show the controller's rows again.
  virtual void reloadPaths() = 0;
  virtual void reloadPartials() = 0;
  // The selected row of each table; -1 for none.
  virtual int selectedPath() const = 0;
  virtual int selectedPartial() const = 0;
  virtual void clearSelection() = 0;
  virtual bool excludeHidden() const = 0;
  virtual void setExcludeHidden(bool on) = 0;
  virtual void setPathRemoveEnabled(bool enabled) = 0;
  virtual void setPartialRemoveEnabled(bool enabled) = 0;
  virtual void setPartialAddEnabled(bool enabled) = 0;
  // Starts editing the name of a partial row.
  virtual void editPartial(int /*row*/) {}
};

class ExcludeViewController {
 public:
  static constexpr const char* kNewItem = "New Item";

  struct Options {
    std::string accountSettings;          // "AppDefaultSettings"
    std::vector<std::string> fixedPaths;  // "DefaultSystemExclusions" and the volumes root
    std::string applicationName = "Velmor";
    std::string postName = "MainAppAddRemoveFileToExclude";
    // The resource's values.
    static Options fromResource();
  };

  ExcludeViewController(Options options, DefaultsAccess defaults, PrefsTabHost& host, ExcludeView& view);

  const std::vector<ExclusionRow>& paths() const { return paths_; }
  const std::vector<ExclusionRow>& partials() const { return partials_; }
  const std::vector<std::string>& fixedPaths() const { return options_.fixedPaths; }

  // `loadExcludeSet`: seeding, then both lists from the entry, then a save.
  void loadExcludeSet();
  // `saveExcludePreference`.
  bool saveExcludePreference();
  // `addToExclusionList:` and the open panel's OK (`addFilesToExclusionList:`).
  void addToExclusionList(const std::vector<std::string>& paths);
  void addFiles(const std::vector<std::string>& chosen);
  // `removeFilesFromExclusionList:` of the selected path row; false for a fixed row or none.
  bool removeFilesFromExclusionList();
  // `toggleCheckBoxState:` of the selected row of one table.
  void toggleCheckBoxState(bool partialTable);
  // `addPartialPathToExclusionList:`, `removePartialPathFromExclusionList:`.
  void addPartialPath();
  bool removePartialPath();
  // Editing a cell: a partial row's name, a path row's check mark.
  void setPartialName(int row, const std::string& text);
  void setPathState(int row, int state);
  // `deleteItemFromTableView:`.
  bool deleteItemFromTableView(bool partialTable);
  // `addRemoveFileToExclude:` of an observed notice.
  void addRemoveFileToExclude(const platform::PlistDict& userInfo);
  // `tableViewSelectionDidChange:` and the menu's Remove items.
  void selectionChanged();
  bool isFixedPath(const std::string& path) const;
  bool isFixedPartial(const std::string& name) const;

 private:
  void sortPaths();
  void sendPartialExcludeSet();
  void post(const std::string& object, platform::PlistValue value);
  bool hasNewItem() const;

  Options options_;
  DefaultsAccess defaults_;
  PrefsTabHost& host_;
  ExcludeView& view_;
  std::vector<std::string> fixedPartials_;
  std::vector<ExclusionRow> paths_;
  std::vector<ExclusionRow> partials_;
};

}  // namespace velmor::monitor
