#include "daemon/console/AdminConsoleData.h"

#include <gtest/gtest.h>

namespace velmor::daemon {
namespace {

using Items = AdminConsoleDataParseOperation::Items;

std::vector<std::string> users(const AdminConsoleDataParseOperation& parsed) {
  std::vector<std::string> ids;
  for (const auto& record : parsed.parsedData().value_or(std::vector<AdminConsoleData>())) ids.push_back(record.user);
  return ids;
}

TEST(AdminConsoleDataTest, ItemsAreKeptUnderTheirKeysPerUser) {
  const AdminConsoleDataParseOperation parsed(
      "<Admin><User id=\"u1\">"
      "<freq bksetname=\"B\" type=\"sch\" n=\"1\"/>"
      "<DefaultBackupSet type=\"bkpset\" n=\"2\"/>"
      "<DefaultBackupSet type=\"set\" n=\"3\"/>"
      "<freq type=\"sch\"/>"
      "<lock type=\"lock\" n=\"4\"/><lock type=\"lock\" n=\"5\"/>"
      "</User></Admin>");
  ASSERT_EQ(users(parsed), std::vector<std::string>{"u1"});
  const AdminConsoleData& record = parsed.parsedData()->front();
  EXPECT_TRUE(record.set.empty() && record.lock.empty() && record.data.empty() && record.txt_mpc.empty());
  ASSERT_EQ(parsed.parsedDict().count("u1"), 1u);
  const Items& items = parsed.parsedDict().at("u1");
  const Items expected = {
      {"freq_B", {{"bksetname", "B"}, {"type", "sch"}, {"n", "1"}}},
      {"DefaultBackupSet", {{"type", "set"}, {"n", "3"}}},
      {"freq_(null)", {{"type", "sch"}}},
      {"lock", {{"type", "lock"}, {"n", "5"}}},
  };
  EXPECT_EQ(items, expected);
}

struct DocumentCase {
  const char* name;
  std::string text;
  std::optional<std::vector<std::string>> records;  // nullopt: parsedData is nullopt
  std::vector<std::string> dictUsers;
};

TEST(AdminConsoleDataTest, DamagedStrayAndRepeatedUsers) {
  const std::vector<DocumentCase> cases = {
      {"items outside a user are stored nowhere",
       "<Admin><set type=\"set\"/><User id=\"a\"><x k=\"1\"/></User><y k=\"2\"/><User id=\"b\"/></Admin>",
       std::vector<std::string>{"a", "b"}, {"a", "b"}},
      {"the same id twice: both records, the later items",
       "<Admin><User id=\"a\"><x k=\"1\"/></User><User id=\"a\"><z k=\"2\"/></User></Admin>",
       std::vector<std::string>{"a", "a"}, {"a"}},
      {"a user without id is skipped", "<Admin><User><x k=\"1\"/></User><User id=\"b\"/></Admin>",
       std::vector<std::string>{"b"}, {"b"}},
      {"damage keeps the users completed before it and drops the open one",
       "<Admin><User id=\"a\"><x k=\"1\"/></User><User id=\"b\"><x k=\"2\"/><broken", std::nullopt, {"a"}},
      {"damage after a completed user", "<Admin><User id=\"a\"><x k=\"1\"/></User><User id=\"b\"/>&bad;", std::nullopt,
       {"a", "b"}},
      {"not XML at all", "garbage", std::nullopt, {}},
  };
  for (const DocumentCase& row : cases) {
    SCOPED_TRACE(row.name);
    const AdminConsoleDataParseOperation parsed(row.text);
    if (row.records) {
      ASSERT_TRUE(parsed.parsedData());
      EXPECT_EQ(users(parsed), *row.records);
    } else {
      EXPECT_FALSE(parsed.parsedData());
    }
    std::vector<std::string> ids;
    for (const auto& [id, items] : parsed.parsedDict()) ids.push_back(id);
    EXPECT_EQ(ids, row.dictUsers);
  }
  const AdminConsoleDataParseOperation repeated(cases[1].text);
  EXPECT_EQ(repeated.parsedDict().at("a").count("x"), 0u);
  EXPECT_EQ(repeated.parsedDict().at("a").count("z"), 1u);
}

TEST(AdminConsoleDataTest, EntitiesSizeAndDepthAreBounded) {
  const AdminConsoleDataParseOperation entity(
      "<!DOCTYPE Admin [<!ENTITY big \"EXPANDED\">]><Admin><User id=\"a\"><x v=\"&big;\"/></User></Admin>");
  ASSERT_EQ(entity.parsedDict().count("a"), 1u);
  EXPECT_EQ(entity.parsedDict().at("a").at("x").at("v").find("EXPANDED"), std::string::npos);

  const std::string head = "<Admin><User id=\"a\"><x v=\"", tail = "\"/></User></Admin>";
  const std::string big =
      head + std::string(AdminConsoleDataParseOperation::kMaxBytes + 1 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(big.size(), AdminConsoleDataParseOperation::kMaxBytes + 1);
  EXPECT_TRUE(AdminConsoleDataParseOperation(big.substr(0, head.size()) + std::string(100, 'x') + tail).parsedData());
  const AdminConsoleDataParseOperation tooLarge(big);
  EXPECT_FALSE(tooLarge.parsedData());
  EXPECT_TRUE(tooLarge.parsedDict().empty());

  std::string deep = "<Admin><User id=\"a\">";
  for (int i = 0; i < 100; ++i) deep += "<n>";
  for (int i = 0; i < 100; ++i) deep += "</n>";
  deep += "</User></Admin>";
  const AdminConsoleDataParseOperation tooDeep(deep);
  EXPECT_FALSE(tooDeep.parsedData());
  EXPECT_TRUE(tooDeep.parsedDict().empty());
}

}  // namespace
}  // namespace velmor::daemon
