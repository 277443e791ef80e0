// The exclusion lists of an account without the window: the fixed system paths, the per-user defaults,
// the paths the person added and the partial names, with the hidden-files switch. Seeds and carries older
// values forward, loads rows from the account settings file, writes them back as one locked update of the
// four lists and the switch, applies the person's edits, and tells the daemon and the backup tree.
// Comparisons of paths are exact. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/prefs/ExclusionRow.h"
#include "app/prefs/PrefsHost.h"
#include "platform/NotificationCenter.h"

namespace velmor::app {

class ExclusionSettings {
 public:
  static constexpr const char* kNewItem = "New Item";

  struct Files {
    std::string appDefaultSettings;
    std::string monitorPreferences;  // the older monitor file (read only)
    std::string onlineBackupSet;     // the account's online backup set (read only)
    std::string lockDetails;
    static Files fromResource(const std::string& account);
  };

  struct Defaults {
    std::vector<std::string> systemPaths;  // the fixed rows
    std::vector<std::string> userPaths;    // the per-user defaults
    std::string applicationName;
    // From the resource ("DefaultSystemExclusions" and the volumes root), the user's profile and
    // "ApplicationName".
    static Defaults fromResource();
  };

  ExclusionSettings(Files files, Defaults defaults, PrefsHost& host,
                    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
  ~ExclusionSettings();
  ExclusionSettings(const ExclusionSettings&) = delete;
  ExclusionSettings& operator=(const ExclusionSettings&) = delete;

  void setFiles(Files files) { files_ = std::move(files); }
  const std::vector<std::string>& fixedPartialNames() const { return partialDefaults_; }

  // Seeds missing lists and carries older values forward (one locked update).
  void fetchPreferenceValuesFromFile();
  void loadExcludePreference();
  void loadPartialExcludePreference();
  void loadExcludeSet();
  // Writes the switch and the four lists; false (nothing written) without an account or a readable file.
  bool saveExcludePreference();
  // The general tab's save: writes, and when something changed asks about a running dedup backup, starts
  // its enumeration and sends "ExcludeChanged". false when the lists could not be written: then nothing is
  // sent and the edits stay marked as changed.
  bool saveExcludeSettings();
  // The view's own save (where it stands alone, in the backup screen's exclusion window): writes, tells the
  // web console, on a dedup account starts the enumeration, and sends "ExcludeChanged".
  void saveExcludeViewSettings();

  const std::vector<ExclusionRow>& fullPathRows() const { return fullRows_; }
  const std::vector<ExclusionRow>& partialRows() const { return partialRows_; }
  bool excludeHiddenFiles() const { return excludeHidden_; }
  bool isExcludeSettingChanged() const { return changed_; }
  void setIsExcludeSettingChanged(bool changed) { changed_ = changed; }

  // --- Edits ---
  void setExcludeHiddenFiles(bool on);
  // Adds the chosen paths (a row of the same path is excluded again instead).
  void addPaths(const std::vector<std::string>& paths);
  bool isFixedPath(const std::string& path) const;
  bool isUserDefaultPath(const std::string& path) const;
  bool canRemoveFullPath(std::size_t row) const;
  bool removeFullPath(std::size_t row);
  void setFullPathState(std::size_t row, int state);
  void toggleFullPath(std::size_t row);
  // The state check box of a fixed path cannot change.
  bool canToggleFullPath(std::size_t row) const;

  bool isFixedPartialName(const std::string& name) const;
  bool canAddPartial() const;
  // Appends "New Item" and returns its row.
  std::optional<std::size_t> addPartial();
  bool canEditPartial(std::size_t row) const;
  bool renamePartial(std::size_t row, const std::string& name);
  bool canRemovePartial(std::size_t row) const;
  bool removePartial(std::size_t row);
  void togglePartial(std::size_t row);

  // --- The administrator lock of the partial names (tag 1 selected) ---
  // tag 0 the full paths, 1 the partial names.
  void changePathView(int tag);
  int selectedView() const { return view_; }
  bool partialLocked() const { return partialLocked_; }
  void lockExcludeDetails();

 private:
  void markChanged();
  void post(const std::string& object, platform::PlistValue value);
  void announcePartialSet();
  bool onlineSetHoldsBackupsDb() const;

  Files files_;
  Defaults defaults_;
  PrefsHost& host_;
  platform::NotificationCenter& center_;
  platform::NotificationCenter::ObserverToken observer_ = 0;
  std::vector<std::string> partialDefaults_;
  std::vector<ExclusionRow> fullRows_;
  std::vector<ExclusionRow> partialRows_;
  bool excludeHidden_ = true;
  bool changed_ = false;
  bool partialLocked_ = false;
  int view_ = 0;
};

}  // namespace velmor::app
