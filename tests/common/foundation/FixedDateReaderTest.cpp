#include "common/foundation/FixedDateReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/LocaleDates.h"

namespace {

using velmor::FixedDateReader;
using velmor::LocaleDates;

// The quick reader gives what the locale-aware reader gives for the index's usual shape, in both month
// forms, and leaves every other text to it.
TEST(FixedDateReaderTest, AgreesWithTheLocaleAwareReaderAndLeavesOtherShapesToIt) {
  struct Case {
    std::string text, locale;
  };
  const std::vector<Case> same = {
      {"Mar 05, 2024 09:04:07 PM", "en_US"}, {"Dec 31, 2023 12:00:00 AM", "en_US"},
      {"Feb 29, 2024 12:59:59 PM", "en_US"}, {"Jan 01, 1999 01:00:00 AM", "en_US"},
  };
  for (const auto& c : same) {
    const auto quick = FixedDateReader::read(c.text, c.locale);
    ASSERT_TRUE(quick) << c.text;
    EXPECT_EQ(quick, LocaleDates::parseDate(c.text, "MMM dd, yyyy hh:mm:ss a", c.locale)) << c.text;
  }
  // A locale's own month names, as its locale-aware reading takes them.
  const auto german = LocaleDates::formatDate(*FixedDateReader::read("Mar 05, 2024 09:04:07 PM", "en_US"),
                                              "MMM dd, yyyy hh:mm:ss a", "de_DE");
  EXPECT_EQ(FixedDateReader::read(german, "de_DE"), LocaleDates::parseDate(german, "MMM dd, yyyy hh:mm:ss a", "de_DE"))
      << german;
  EXPECT_TRUE(FixedDateReader::read(german, "de_DE")) << german;
  for (const char* other : {"Feb 30, 2024 09:04:07 PM", "Mar 5, 2024 09:04:07 PM", "Mar 05, 2024 13:04:07 PM",
                            "Mar 05, 2024 00:04:07 AM", "March 05, 2024 09:04:07 PM", "Mar 05, 2024 09:04:07",
                            "Mar 05, 2024 09:04:07 PMX", "", "Mar"})
    EXPECT_FALSE(FixedDateReader::read(other, "en_US")) << other;
}

}  // namespace
