#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/apphelpers/StoredVersionName.h"

// A named namespace: the folder's test sources are compiled together in batches.
namespace stored_version_name_test {

using velmor::StoredVersionName;

TEST(StoredVersionNameTest, NumbersArePaddedToThreeDigitsUpTo999) {
  const struct {
    std::int64_t version;
    std::optional<std::string> name;
  } cases[] = {
      {0, "/a/f.txt"},  // the current file
      {3, "/a/f.txt_DKVER003"},
      {5, "/a/f.txt_DKVER005"},
      {9, "/a/f.txt_DKVER009"},  // twelve versions, the third one asked for
      {12, "/a/f.txt_DKVER012"},
      {30, "/a/f.txt_DKVER030"},
      {99, "/a/f.txt_DKVER099"},
      {100, "/a/f.txt_DKVER100"},
      {999, "/a/f.txt_DKVER999"},
      {1000, std::nullopt},
      {-1, std::nullopt},
      {INT64_MAX, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StoredVersionName::nameForVersion("/a/f.txt", c.version), c.name) << c.version;
}

TEST(StoredVersionNameTest, VersionTextsAreReadAsDecimalNumbers) {
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"7", "f_DKVER007"},
      {"007", "f_DKVER007"},
      {"12", "f_DKVER012"},
      {"0", "f"},
      {"999", "f_DKVER999"},
      {"1000", std::nullopt},
      {"99999999999999999999999999", std::nullopt},  // longer than any integer
      {"", std::nullopt},
      {"-3", std::nullopt},
      {" 3", std::nullopt},
      {"3a", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StoredVersionName::nameForVersion("f", std::string(c.text)), c.name) << c.text;
}

}  // namespace stored_version_name_test
