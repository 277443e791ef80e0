// The geometry of the quota area at the bottom of the tab list: the default frames of its controls (one
// place for the widget and for tests that click it), and the moves that fit the area to the account's kind.
// Pure functions over plain frames; no Qt.
#pragma once

#include <string>

namespace velmor::app {

struct QuotaFrame {
  int x = 0, y = 0, width = 0, height = 0;
  bool hidden = false;
  bool operator==(const QuotaFrame&) const = default;
  int centerX() const { return x + width / 2; }
  int centerY() const { return y + height / 2; }
};

struct QuotaFrames {
  QuotaFrame label, clickArea, spinner, percentage, upgrade, viewLogs, indicator;
  bool operator==(const QuotaFrames&) const = default;
};

class QuotaBarLayout {
 public:
  // The tab list's column keeps this margin round its contents; the area is the column's last row, so its
  // bottom lies this far above the window's.
  static constexpr int kColumnMargin = 9;
  // The area itself, in the tab list's column.
  static constexpr int kAreaWidth = 260;
  static constexpr int kAreaHeight = 44;
  // w and v of the moves: the upgrade button's and the level indicator's widths.
  static constexpr int kUpgradeWidth = 56;
  static constexpr int kIndicatorWidth = 70;

  // The frames the area is built with, in its own coordinates: the upgrade button at the right edge; left
  // of it two rows, the label on the first, one line wide (the click area over both rows, the spinner at
  // its left), the indicator with its percentage on the second.
  static QuotaFrames defaultFrames();

  // The area for the account: storageService false for an older account; kind "SubAccount", "Unlimited",
  // "MobileOnly" or another text. Always starts from the given defaults, so laying out for one account after
  // another never lets the controls drift. The returned frames are the ones to show; their `hidden` marks say
  // which controls go, and the label takes the room a hidden upgrade button leaves (the label keeps its
  // place: its row holds nothing else to fill); `changed` is false for a storage-service kind that keeps the
  // defaults.
  struct Result {
    QuotaFrames frames;
    bool changed = false;
  };
  static Result forAccount(const QuotaFrames& defaults, const std::string& kind, bool storageService,
                           bool privateCloud);
};

}  // namespace velmor::app
