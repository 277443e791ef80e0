#include "common/foundation/RemoteFolderName.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoteFolderNameTest, ComputerNamesBecomeServerFolderNames) {
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {
      {"John's MacBook Pro (3)", "JohnsMacBookPro"},
      {"  #Lab-iMac!  ", "Lab-iMac"},
      {"(2)", ""},
      {"$$$", ""},
      {"Office Mac (2)", "OfficeMac"},
      {"Mac (work) Pro", "MacworkPro"},  // only a last word in parentheses is a counter
      {"Anna\u2019s Mac", "AnnasMac"},
      {"-Studio_", "Studio"},
      {"Caf\u00e9 (work)", "Caf\u00e9"},
      {"a+b", "a+b"},  // symbols inside the name stay
      {"+=|", ""},     // only symbols
      {"Mac\u0301", "Mac"},  // a trailing combining mark goes
      {"\u0301Mac", "Mac"},
      {"Ma\u0301c", "Ma\u0301c"},
      {"Mac-\u0301", "Mac-"},  // the mark is trimmed last: what it covered stays
      {"x\xff y", "xy"},       // an invalid byte is dropped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(velmor::getRemoteFolderName(c.name), c.folder) << c.name;
}

}  // namespace
