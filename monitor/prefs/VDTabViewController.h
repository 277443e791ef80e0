// The rules of the monitor's preference window: the tab list (General, Exclude, Advanced, Network) and
// what a selection does, the header buttons' titles, the Upgrade button's hiding with the Change Password
// button's move, the window's short height for an older account on the General tab, and the logo and help
// addresses. It drives a small view; the widgets implement it. Main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmor::monitor {

class TabWindowView {
 public:
  virtual ~TabWindowView() = default;
  virtual void showTab(int row) = 0;
  virtual void selectRow(int row) = 0;
  virtual int windowHeight() const = 0;
  // Moves the window's top edge down by dy and changes its height by dh (negative shrinks).
  virtual void resizeWindow(int dy, int dh, int width) = 0;
  virtual bool upgradeVisible() const = 0;
  virtual void setUpgradeVisible(bool visible) = 0;
  virtual int upgradeWidth() const = 0;
  virtual void moveChangePassword(int dx) = 0;
};

class VDTabViewController {
 public:
  static constexpr int kShortening = 96;
  static const std::vector<std::string>& titles();

  struct Options {
    // The account of the window (`mUserName`) is a storage-service account.
    std::function<bool()> isZTSUser;
    // The Network tab's proxy controls save (`SaveSetting:`).
    std::function<void()> saveProxy;
    int fullHeight = 0;
    int width = 0;
  };

  VDTabViewController(Options options, TabWindowView& view);

  // The first limit characters and "…" for a longer title; the whole title otherwise.
  static std::string truncatedTitle(const std::string& title, std::size_t limit);
  // `clickLogo:`: ApplicationURLShortName, or the lower-cased ApplicationName when it is empty or unset
  // (the lookup gives the key back), as a folder of the web site.
  static std::string logoUrl(const std::string& webHost, const std::string& shortName, const std::string& applicationName);
  static std::string onlineHelpUrl(const std::string& webHost);
  // `awakeFromNib`'s language index (0 en, 1 fr, 2 de, 3 es) and English name for the first preferred language.
  static int languageIndex(const std::string& language);
  static std::string languageName(const std::string& language);
  // "Version %@", and "  Date: %@" when the build names its release date.
  static std::string versionText(const std::string& version, const std::string& releaseDate);

  // `tableViewSelectionChanged:` with the selected row (-1 for none).
  void tableViewSelectionChanged(int row);
  int selectedRow() const { return selected_; }
  void resizePreferenceWindow();
  void hideUpgradeButton();
  void showUpgradeButton();

 private:
  Options options_;
  TabWindowView& view_;
  int selected_ = 0;
};

}  // namespace velmor::monitor
