#include "common/widgets/LocaleTimes.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <string>

#include "common/foundation/ScheduleDates.h"

namespace {

using velmor::widgets::LocaleTimes;

// Every form the programs write of one moment is shown in one form: the desktop's short date and its clock
// with seconds, as a time itself is. Other texts stay as they are.
TEST(LocaleTimes, EveryFormOfAMomentIsShownInTheDesktopsOneForm) {
  const auto moment = velmor::ScheduleDates::localDate(2026, 12, 29, 13, 41, 16);
  const std::string shown = LocaleTimes::dateTime(moment);
  for (const char* written : {"12/29/2026 01:41:16 PM", "12/29/2026 01:41:16 pm", "12/29/2026 13:41:16",
                              "Dec 29, 2026 01:41:16 PM", "Tue Dec 29 2026 01:41:16 PM", "Tue Dec 29 2026 13:41:16"}) {
    SCOPED_TRACE(written);
    EXPECT_EQ(LocaleTimes::shown(written), shown);
  }
  for (const char* other : {"", "--", "yesterday", "2026-12-29 13:41:16", "13/45/2026 01:41:16 PM"})
    EXPECT_EQ(LocaleTimes::shown(other), other);
  EXPECT_NE(LocaleTimes::timeOfDay(moment).find("41:16"), std::string::npos);
  EXPECT_FALSE(LocaleTimes::timeFormat(false).contains(QLatin1String("ss")));
  EXPECT_TRUE(LocaleTimes::timeFormat(true).contains(QLatin1String("ss")));
  // The tests' desktop speaks the C locale: its date, and a 24-hour clock.
  if (QLocale::system().name() == QLatin1String("C")) EXPECT_EQ(shown, "29 Dec 2026 13:41:16");
}

}  // namespace
