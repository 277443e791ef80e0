/*
 * Decides what the preference window shows and leaves the drawing to the TabWindowView. A row
 * selection is stored in selected_, shown, and then used to choose the window height. The Upgrade
 * button's methods read the view's present state first, so a repeated call moves nothing twice.
 * The static helpers build titles, addresses and version text from their arguments alone.
 */
#include "monitor/prefs/VDTabViewController.h"

#include <algorithm>
#include <cctype>

#include "common/foundation/HelpPages.h"

namespace velmor::monitor {

const std::vector<std::string>& VDTabViewController::titles() {
  static const std::vector<std::string> names{"General", "Exclude", "Advanced", "Network"};
  return names;
}

VDTabViewController::VDTabViewController(Options options, TabWindowView& view)
    : options_(std::move(options)), view_(view) {}

std::string VDTabViewController::truncatedTitle(const std::string& title, std::size_t limit) {
  // Characters, not bytes: a UTF-8 continuation byte never starts one.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < title.size(); ++i) {
    if ((static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) continue;
    // Reached only at the start of a character beyond the limit, so the cut never splits one:
    // "Général" with limit 5 gives "Génér…", while a title of exactly 5 characters comes back
    // whole.
    if (characters == limit) return title.substr(0, i) + "\u2026";
    ++characters;
  }
  return title;
}

std::string VDTabViewController::logoUrl(const std::string& webHost, const std::string& shortName,
                                         const std::string& applicationName) {
  std::string folder = shortName;
  if (folder.empty() || folder == "ApplicationURLShortName") {
    folder = applicationName;
    std::transform(folder.begin(), folder.end(), folder.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  return "https://" + webHost + "/" + folder + "/index.html";
}

std::string VDTabViewController::onlineHelpUrl(const std::string& webHost) {
  return "https://" + webHost + HelpPages::path("preferences.htm");
}

int VDTabViewController::languageIndex(const std::string& language) {
  if (language == "fr") return 1;
  if (language == "de") return 2;
  if (language == "es") return 3;
  return 0;
}

std::string VDTabViewController::languageName(const std::string& language) {
  static const char* names[] = {"English", "French", "German", "Spanish"};
  return names[languageIndex(language)];
}

std::string VDTabViewController::versionText(const std::string& version, const std::string& releaseDate) {
  // Worded as the application's tab list words it; a build without a release date names none.
  std::string text = "Version " + version;
  if (!releaseDate.empty()) text += "  Date: " + releaseDate;
  return text;
}

void VDTabViewController::tableViewSelectionChanged(int row) {
  if (row >= 0 && row < static_cast<int>(titles().size())) {
    // Stored before the resize, which reads selected_ to choose the height.
    selected_ = row;
    view_.showTab(row);
    resizePreferenceWindow();
  } else {
    selected_ = 0;
    view_.selectRow(0);
    view_.showTab(0);
    resizePreferenceWindow();
  }
  // A tab switch stores pending proxy edits, under the proxy controls' checks.
  if (options_.saveProxy) options_.saveProxy();
}

void VDTabViewController::resizePreferenceWindow() {
  // Without the callback the account counts as a storage-service one, so the window keeps its full
  // height.
  const bool zts = options_.isZTSUser ? options_.isZTSUser() : true;
  const bool shortHeight = !zts && selected_ == 0;
  const int height = view_.windowHeight();
  // Comparing with fullHeight makes repeated calls harmless: with a full height of 500, General
  // shrinks the window to 404 once, and another tab brings back the 96.
  if (!shortHeight && height != options_.fullHeight) view_.resizeWindow(-kShortening, kShortening, options_.width);
  else if (shortHeight && height == options_.fullHeight) view_.resizeWindow(kShortening, -kShortening, options_.width);
}

void VDTabViewController::hideUpgradeButton() {
  const bool wasVisible = view_.upgradeVisible();
  view_.setUpgradeVisible(false);
  // Moves by the button's width plus a gap of 10, for example 130 for a width of 120;
  // showUpgradeButton moves back by the same sum.
  if (wasVisible) view_.moveChangePassword(view_.upgradeWidth() + 10);
}

void VDTabViewController::showUpgradeButton() {
  const bool wasVisible = view_.upgradeVisible();
  view_.setUpgradeVisible(true);
  if (!wasVisible) view_.moveChangePassword(-(view_.upgradeWidth() + 10));
}

}  // namespace velmor::monitor
