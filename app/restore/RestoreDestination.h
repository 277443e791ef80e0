// The folder restores are written to. It is kept in the text file "RestorePath" of the user's folder, which
// the web console may also write, so a stored path counts only when it is absolute, normalised and inside
// the home folder or a volume mounted now; otherwise the default folder is used. A folder the person picks
// is taken only when the person may write and read it. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmor::app {

class RestoreDestination {
 public:
  struct Places {
    std::string restorePathFile;  // ".../RestorePath"
    std::string defaultLocation;  // the value of "DefaultRestoreLocation", standardised
    std::string homeFolder;
    std::string volumesRoot;
    // The mount points of the volumes mounted now.
    std::function<std::vector<std::string>()> mountedVolumes;
  };
  // How a chosen folder was taken.
  enum class Choice { Taken, NotWritable };
  // Where a folder was chosen: the folder panel stores it, the path control keeps it until the next
  // setRestoreDestinationUI.
  enum class Chooser { Panel, PathControl };

  static constexpr const char* kChooserTitle = "Where to Restore?";
  static constexpr const char* kChooserLabel = "Restore to:";
  static constexpr const char* kChooserButton = "Choose";
  static constexpr const char* kNoPermissionMessage = "The destination folder selected does not have write permission";
  static constexpr const char* kNoPermissionTitle = "Permission denied!";

  explicit RestoreDestination(Places places) : places_(std::move(places)) {}

  // Reads the stored destination (or the default), makes its folder and answers it.
  const std::string& setRestoreDestinationUI();
  const std::string& restoreDestination() const { return destination_; }
  void setRestoreDestination(const std::string& path) { destination_ = path; }
  // Takes a folder the person chose, when it may be written and read.
  Choice chooseFolder(const std::string& folder, Chooser chooser);

  // Whether a stored text may name the destination.
  bool isAcceptable(const std::string& path) const;

 private:
  bool writeRestorePath(const std::string& path) const;

  Places places_;
  std::string destination_;
};

}  // namespace velmor::app
