/*
 * Checks two pieces of restore-screen logic through plain values, with no window needed. The
 * calendar tests turn a picked time into a date text, then feed that text back in to get the
 * server-side number and the label, so the text is the form that later steps depend on. The pane
 * tests drive one RestorePanes through a sequence of calls and read layout() after each, so every
 * expectation depends on the calls before it. Frames are compared for different account flags over
 * one parent size.
 */
#include "app/restore/RestorePanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/restore/SnapshotCalendar.h"

namespace {

using velmor::app::RestorePanes;
using velmor::app::SnapshotCalendar;
using Pane = RestorePanes::Pane;

// std::tm counts years from 1900 and months from 0, so March 2026 goes in as 126 and 2. A negative
// tm_isdst lets mktime decide on daylight saving, which keeps the expected clock times right in
// the zone the test runs in.
SnapshotCalendar::SystemTime localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

TEST(SnapshotCalendar, ThePickedTimeInWholeSecondsAndItsForms) {
  // The extra 700 ms must vanish: the text stops at :30, and the number made from it equals the
  // whole second in microseconds.
  const auto picked = localTime(2026, 3, 15, 14, 5, 30) + std::chrono::milliseconds(700);
  const std::string endDate = SnapshotCalendar::endDateFor(picked);
  EXPECT_EQ(endDate, "03-15-2026 14:05:30");
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      localTime(2026, 3, 15, 14, 5, 30).time_since_epoch());
  EXPECT_EQ(SnapshotCalendar::snapShotEndDate(endDate), std::to_string(whole.count()));
  EXPECT_EQ(SnapshotCalendar::backedUpLabel(endDate), "List of files backed up on or before 03-15-2026 02:05:30 PM");
  // Midnight is the edge of the 12-hour form: hour 00 has to read 12 AM, not 00.
  EXPECT_EQ(SnapshotCalendar::backedUpLabel("03-15-2026 00:10:00"),
            "List of files backed up on or before 03-15-2026 12:10:00 AM");

  const auto now = localTime(2026, 3, 15, 12, 0, 0);
  // A time later than now is pulled back to now, while an earlier one passes unchanged.
  EXPECT_EQ(SnapshotCalendar::clamp(now + std::chrono::hours(5), now), now);
  EXPECT_EQ(SnapshotCalendar::clamp(now - std::chrono::hours(5), now), now - std::chrono::hours(5));

  const auto shown = SnapshotCalendar::controls(true);
  EXPECT_TRUE(shown.backButton);
  EXPECT_FALSE(shown.computerMenu);
  EXPECT_FALSE(shown.sourceSwitchEnabled);
  EXPECT_TRUE(shown.snapshotMenu);
  const auto normal = SnapshotCalendar::controls(false);
  EXPECT_FALSE(normal.backButton);
  EXPECT_TRUE(normal.snapshotButton);
  EXPECT_TRUE(normal.sourceSwitchEnabled);
  EXPECT_TRUE(SnapshotCalendar::backReloadsTree(true));
  EXPECT_FALSE(SnapshotCalendar::backReloadsTree(false));
}

TEST(RestorePanes, OnePaneAtATimeWithItsControlsAndDivider) {
  RestorePanes panes({});
  ASSERT_TRUE(panes.setRestoresetView());
  EXPECT_EQ(panes.layout().pane, Pane::RestoreSet);
  EXPECT_TRUE(panes.layout().dividerDraggable);

  panes.showProgressView();
  EXPECT_EQ(panes.layout().pane, Pane::Progress);
  EXPECT_FALSE(panes.layout().restoreControlsShown);
  EXPECT_FALSE(panes.layout().dividerDraggable);
  EXPECT_TRUE(panes.shouldRestoreSetViewHidden());

  panes.toggleProgressView(true, true);
  EXPECT_EQ(panes.layout().pane, Pane::RestoreSet);
  EXPECT_TRUE(panes.layout().miniProgressShown);
  EXPECT_TRUE(panes.layout().restoreControlsShown);

  panes.showVersionView(false);
  EXPECT_EQ(panes.layout().pane, Pane::Versions);
  EXPECT_FALSE(panes.layout().dividerDraggable);
  panes.removeVersionView(true, false);
  EXPECT_EQ(panes.layout().pane, Pane::None);

  panes.setProgressView();
  panes.toggleProgressView(true, false);  // no restore set: the table stays out
  EXPECT_EQ(panes.layout().pane, Pane::None);
}

TEST(RestorePanes, DedupKeepsTheTableOutAndPrivateCloudReducesLess) {
  RestorePanes dedup({true, false, true});
  EXPECT_FALSE(dedup.setRestoresetView());
  EXPECT_EQ(dedup.layout().pane, Pane::None);

  const RestorePanes::Rect super{0, 0, 900, 600};
  RestorePanes zts({true, false, false});
  // With a parent 600 high, both zts frames end at 528 (55 + 473 and 8 + 520), and both cloud
  // frames end at 552 (55 + 497 and 8 + 544). The second flag therefore gives 24 more in height
  // without moving the top.
  EXPECT_EQ(zts.frameFor(Pane::RestoreSet, super), (RestorePanes::Rect{0, 55, 900, 473}));
  EXPECT_EQ(zts.frameFor(Pane::Progress, super), (RestorePanes::Rect{0, 8, 900, 520}));
  RestorePanes cloud({true, true, false});
  EXPECT_EQ(cloud.frameFor(Pane::Versions, super), (RestorePanes::Rect{0, 55, 900, 497}));
  EXPECT_EQ(cloud.frameFor(Pane::Progress, super), (RestorePanes::Rect{0, 8, 900, 544}));
  cloud.setProgressView();
  cloud.toggleProgressView(true, true);
  EXPECT_FALSE(cloud.layout().sourceSwitchShown);
  RestorePanes rsync({false, false, false});
  rsync.setProgressView();
  rsync.toggleProgressView(true, true);
  EXPECT_FALSE(rsync.layout().sourceSwitchShown);
  zts.setProgressView();
  zts.toggleProgressView(true, true);
  EXPECT_TRUE(zts.layout().sourceSwitchShown);
}

}  // namespace
