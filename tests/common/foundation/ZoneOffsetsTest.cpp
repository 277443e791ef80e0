#include "common/foundation/ZoneOffsets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor {
namespace {

constexpr std::int64_t kHour = 3600 * 1000;
constexpr std::int64_t kBerlinSpring2024 = 1711846800000;  // 2024-03-31 01:00:00 UTC
constexpr std::int64_t kPacificSpring2024 = 1710064800000;  // 2024-03-10 10:00:00 UTC (02:00 PST)

TEST(ZoneOffsetsTest, OffsetsChangeExactlyAtTheZonesChange) {
  ZoneOffsets berlin("Europe/Berlin");
  const struct {
    std::int64_t at;
    std::int64_t offset;
  } cases[] = {
      {kBerlinSpring2024 - 1, 1 * kHour},
      {kBerlinSpring2024, 2 * kHour},
      {kBerlinSpring2024 - 30LL * 24 * kHour, 1 * kHour},  // remembered span, asked again below
      {kBerlinSpring2024 + 100LL * 24 * kHour, 2 * kHour},
      {kBerlinSpring2024 - 1, 1 * kHour},
      {0, 1 * kHour},
  };
  for (const auto& c : cases) EXPECT_EQ(berlin.offsetAt(c.at), std::chrono::milliseconds(c.offset)) << c.at;
  ZoneOffsets utc("UTC");
  EXPECT_EQ(utc.offsetAt(kBerlinSpring2024), std::chrono::milliseconds(0));
}

TEST(ZoneOffsetsTest, WallTimesNearAChangeAreLeftToTheCalendar) {
  ZoneOffsets pacific("America/Los_Angeles");
  const std::int64_t wallAtChange = kPacificSpring2024 - 8 * kHour;  // 02:00 wall time, skipped
  const struct {
    std::int64_t wall;
    std::optional<std::int64_t> instant;
  } cases[] = {
      {wallAtChange - 2LL * 24 * kHour, kPacificSpring2024 - 2LL * 24 * kHour},  // standard time
      {wallAtChange + 2LL * 24 * kHour, kPacificSpring2024 + 2LL * 24 * kHour - kHour},  // summer time
      {wallAtChange + 30 * 60 * 1000, std::nullopt},                                     // skipped
      {wallAtChange - 20 * kHour, std::nullopt},                                         // within a day
      {wallAtChange + 20 * kHour, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pacific.instantOfWallTime(c.wall), c.instant) << c.wall;
  ZoneOffsets utc("UTC");
  EXPECT_EQ(utc.instantOfWallTime(kPacificSpring2024), kPacificSpring2024);
}

TEST(ZoneOffsetsTest, FormatZoneOffsetFollowsTheFormatZone) {
  using DKUtility::TimePoint;
  const TimePoint spring{std::chrono::milliseconds(kBerlinSpring2024)};
  DKUtility::setFormatTimeZone(std::string("Europe/Berlin"));
  EXPECT_EQ(DKUtility::formatZoneOffset(spring - std::chrono::seconds(1)), std::chrono::hours(1));
  EXPECT_EQ(DKUtility::formatZoneOffset(spring), std::chrono::hours(2));
  DKUtility::setFormatTimeZone(std::string("America/New_York"));
  EXPECT_EQ(DKUtility::formatZoneOffset(spring), std::chrono::hours(-4));
  DKUtility::setFormatTimeZone(std::string("UTC"));
  EXPECT_EQ(DKUtility::formatZoneOffset(spring), std::chrono::hours(0));
  DKUtility::setFormatTimeZone(std::nullopt);
}

}  // namespace
}  // namespace velmor
