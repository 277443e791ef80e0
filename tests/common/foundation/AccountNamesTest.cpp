/*
 * Checks two name rules, a strict one for account names and a looser one for path components, with
 * names on both sides of each bound.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/foundation/AccountNames.h"

namespace velmor {
namespace {

TEST(AccountNamesTest, AccountNamesAreShortPlainAsciiNames) {
  // 128 characters is the most an account name may have; 129 is refused below.
  const std::string longest(128, 'n');
  for (const std::string& good :
       {std::string("alice"), std::string("a.b_c-d+e@example.com"), std::string("...x"), longest}) {
    EXPECT_TRUE(isValidAccountName(good)) << good;
  }
  // The explicit length 5 keeps the NUL inside the string; without it the text would end at "na",
  // a good name.
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("../etc"), std::string("a/b"),
        std::string("a b"), std::string(129, 'n'), std::string("na\0me", 5), std::string("é")}) {
    EXPECT_FALSE(isValidAccountName(bad)) << bad;
  }
}

TEST(AccountNamesTest, SinglePathComponentsAllowAnyByteButSlashAndNul) {
  for (const std::string& good : {std::string("Office Mac"), std::string("Büro"), std::string("..."),
                                  std::string(".hidden"), std::string("a..b")}) {
    EXPECT_TRUE(isSinglePathComponent(good)) << good;
  }
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("/"), std::string("../x"), std::string("x\0y", 3)}) {
    EXPECT_FALSE(isSinglePathComponent(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmor
