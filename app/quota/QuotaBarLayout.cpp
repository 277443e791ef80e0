#include "app/quota/QuotaBarLayout.h"

namespace velmor::app {

QuotaFrames QuotaBarLayout::defaultFrames() {
  QuotaFrames f;
  f.upgrade = {kAreaWidth - 8 - kUpgradeWidth, 10, kUpgradeWidth, 24};
  // The label's row takes the width up to the button, so "51.53 MB of 1 GB used" stays on one line.
  f.spinner = {8, 2, 16, 16};
  f.label = {28, 0, f.upgrade.x - 8 - 28, 20};
  f.indicator = {28, 26, kIndicatorWidth, 12};
  f.percentage = {f.indicator.x + kIndicatorWidth + 6, 22, 40, 18};
  f.clickArea = {f.label.x, 0, f.label.width, kAreaHeight - 4};
  // The view-logs button sits above the area and never moves.
  f.viewLogs = {8, -32, kAreaWidth - 16, 28};
  return f;
}

QuotaBarLayout::Result QuotaBarLayout::forAccount(const QuotaFrames& defaults, const std::string& kind,
                                                  bool storageService, bool privateCloud) {
  Result r{defaults, true};
  QuotaFrames& f = r.frames;
  // Without the button the label's row reaches the area's right edge.
  const auto widen = [&f] {
    f.label.width = kAreaWidth - 8 - f.label.x;
    f.clickArea.width = f.label.width;
  };
  // Without the indicator's row the label stands in the middle of the area.
  const auto centre = [&f] { f.label.y = (kAreaHeight - f.label.height) / 2; };
  if (!storageService) {
    f.upgrade.hidden = true;
    widen();
  } else if (privateCloud || kind == "SubAccount" || kind == "Unlimited") {
    f.upgrade.hidden = f.indicator.hidden = f.percentage.hidden = true;
    widen();
    centre();
    f.spinner.y = f.label.y + 2;
    // A private-cloud account's click area begins 8 points into the label.
    if (privateCloud) {
      f.clickArea.x = f.label.x + 8;
      f.clickArea.width = f.label.width - 8;
    }
  } else if (kind == "MobileOnly") {
    f.indicator.hidden = true;
    f.percentage.x = f.indicator.x;
  } else {
    r.changed = false;
  }
  return r;
}

}  // namespace velmor::app
