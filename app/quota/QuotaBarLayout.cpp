#include "app/quota/QuotaBarLayout.h"

namespace velmor::app {

QuotaFrames QuotaBarLayout::defaultFrames() {
  QuotaFrames f;
  f.upgrade = {kAreaWidth - 8 - kUpgradeWidth, 10, kUpgradeWidth, 24};
  f.indicator = {f.upgrade.x - 12 - kIndicatorWidth, 8, kIndicatorWidth, 12};
  f.percentage = {f.indicator.x, 22, kIndicatorWidth, 16};
  f.spinner = {8, 14, 16, 16};
  f.label = {28, 4, f.indicator.x - 8 - 28, 36};
  f.clickArea = f.label;
  // The view-logs button sits above the area and never moves.
  f.viewLogs = {8, -32, kAreaWidth - 16, 28};
  return f;
}

QuotaBarLayout::Result QuotaBarLayout::forAccount(const QuotaFrames& defaults, const std::string& kind,
                                                  bool storageService, bool privateCloud) {
  constexpr int w = kUpgradeWidth;
  constexpr int v = kIndicatorWidth;
  Result r{defaults, true};
  QuotaFrames& f = r.frames;
  const auto right = [](QuotaFrame& frame, int by) { frame.x += by; };
  if (!storageService) {
    f.upgrade.hidden = true;
    for (QuotaFrame* frame : {&f.clickArea, &f.spinner, &f.label, &f.indicator, &f.percentage}) right(*frame, w + 12);
  } else if (privateCloud) {
    f.upgrade.hidden = f.indicator.hidden = f.percentage.hidden = true;
    right(f.spinner, w + 12 + v + 8);
    right(f.label, w + 12 + v + 8);
    f.clickArea.x = f.label.x + 8;
  } else if (kind == "SubAccount" || kind == "Unlimited") {
    f.upgrade.hidden = f.indicator.hidden = f.percentage.hidden = true;
    right(f.spinner, w + 12 + v + 8);
    right(f.label, w + 12 + v + 8);
    right(f.clickArea, w + 12);
  } else if (kind == "MobileOnly") {
    f.indicator.hidden = true;
    for (QuotaFrame* frame : {&f.clickArea, &f.spinner, &f.label}) right(*frame, -(w + 12 - 150));
  } else {
    r.changed = false;
  }
  return r;
}

}  // namespace velmor::app
