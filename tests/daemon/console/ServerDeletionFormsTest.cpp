#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "daemon/console/RecordPathForms.h"
#include "daemon/console/ServerDeletionForms.h"

namespace {

using velmor::HttpRequest;
using velmor::daemon::RecordPathForms;
using velmor::daemon::ServerDeletionForms;

// The form fields of a body, decoded, so tests read what the script receives.
std::map<std::string, std::string> fieldsOf(const std::string& body) {
  const auto decode = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t end = body.find('&', pos);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    EXPECT_NE(eq, std::string::npos) << pair;
    if (eq != std::string::npos) fields[pair.substr(0, eq)] = decode(pair.substr(eq + 1));
    pos = end + 1;
  }
  return fields;
}

std::vector<std::string> numbered(int count, const std::string& stem = "/a/f") {
  std::vector<std::string> out;
  // Two digits, so every request of the same size has the same length.
  for (int i = 1; i <= count; ++i) out.push_back(stem + (i < 10 ? "0" : "") + std::to_string(i));
  return out;
}

TEST(ServerDeletionForms, RequestsSplitByCountAndLength) {
  const std::string url = ServerDeletionForms::scriptUrl("web1.example", false);
  const std::string head = "user=ann&password=pw";
  // The length of a request of ten paths: a limit one above it keeps ten paths a request.
  std::size_t afterTen = url.size() + 1 + head.size();
  for (int i = 1; i <= 10; ++i)
    afterTen += ("&path" + std::to_string(i) + "=" + ServerDeletionForms::formValue("/a/f00")).size();
  struct Case {
    const char* what;
    int paths;
    std::size_t limit;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {"thirty short paths", 30, 8000, {25, 5}},
      {"exactly twenty-five", 25, 8000, {25}},
      {"the limit reached after ten", 20, afterTen + 1, {10, 10}},
      {"the limit reached exactly by the tenth", 12, afterTen, {9, 3}},
      {"no paths", 0, 8000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto made = ServerDeletionForms::requestsFor("ann", "pw", "web1.example", false, numbered(c.paths), c.limit);
    ASSERT_TRUE(made);
    const auto& requests = *made;
    ASSERT_EQ(requests.size(), c.sizes.size());
    int next = 1;
    for (std::size_t r = 0; r < requests.size(); ++r) {
      const auto fields = fieldsOf(requests[r].body);
      EXPECT_EQ(fields.size(), c.sizes[r] + 2);
      for (std::size_t n = 1; n <= c.sizes[r]; ++n)
        EXPECT_EQ(fields.at("path" + std::to_string(n)), numbered(next++).back());
      EXPECT_LT(url.size() + 1 + requests[r].body.size(), c.limit);
      EXPECT_EQ(requests[r].method, "POST");
      EXPECT_EQ(requests[r].url, url);
    }
  }
}

TEST(ServerDeletionForms, ValuesCannotAddOrAlterFields) {
  const auto made =
      ServerDeletionForms::requestsFor("ann&user=bob", "p+w=&%x", "web1.example", true,
                                       {"/a/b+c&d", "/a/x;y", "/a/50%_off", "/a/k=v", "/a/caf\xc3\xa9"});
  ASSERT_TRUE(made);
  const auto& requests = *made;
  ASSERT_EQ(requests.size(), 1u);
  // The account's kind, not the web server's name, chooses the script.
  EXPECT_EQ(requests[0].url, "https://web1.example/cgi-bin/delete_mac_1206.cgi");
  const auto fields = fieldsOf(requests[0].body);
  const std::map<std::string, std::string> expected = {
      {"user", "ann&user=bob"},    {"password", "p+w=&%x"}, {"path1", "/a/bplus_encode_maccand_encode_macd"},
      {"path2", "/a/50%_off"},  // the refused paths took no number
      {"path3", "/a/caf\xc3\xa9"},
  };
  EXPECT_EQ(fields, expected);
  EXPECT_EQ(requests[0].body.find('+'), std::string::npos);
}

TEST(ServerDeletionForms, APathTooLongForAnyRequestGoesAloneAndTheWalkEnds) {
  const std::string huge = "/a/" + std::string(9000, 'x');
  const auto made = ServerDeletionForms::requestsFor("ann", "pw", "web1.example", false, {"/a/one", huge, "/a/two"});
  ASSERT_TRUE(made);
  const auto& requests = *made;
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(fieldsOf(requests[0].body).at("path1"), "/a/one");
  EXPECT_EQ(fieldsOf(requests[1].body).at("path1"), huge);
  EXPECT_EQ(fieldsOf(requests[2].body).at("path1"), "/a/two");
  // Only refused paths: nothing to send.
  EXPECT_TRUE(ServerDeletionForms::requestsFor("ann", "pw", "s", false, {"/a;b", "."})->empty());
}

TEST(ServerDeletionForms, ANameAndPasswordFillingTheLimitMakeNoRequestsAndTheWalkEnds) {
  const std::string url = ServerDeletionForms::scriptUrl("web1.example", false);
  const std::size_t head = std::string("user=ann&password=").size();
  // The password brings the URL, "?" and the head to the limit, or one short of it.
  const std::string filling(8000 - url.size() - 1 - head, 'p');
  EXPECT_FALSE(ServerDeletionForms::requestsFor("ann", filling, "web1.example", false, {"/a/one"}));
  EXPECT_FALSE(ServerDeletionForms::requestsFor("ann", filling + "pp", "web1.example", false, {"/a/one"}));
  const auto oneShort =
      ServerDeletionForms::requestsFor("ann", filling.substr(1), "web1.example", false, {"/a/one", "/a/two"});
  ASSERT_TRUE(oneShort);
  EXPECT_EQ(oneShort->size(), 2u) << "each path goes alone, over the limit, so the walk still ends";
}

TEST(ServerDeletionForms, DeleteListNamesThumbnailsOfImagesAfterThePaths) {
  EXPECT_EQ(ServerDeletionForms::deleteList({"/a/p.jpg", "/a/doc.txt", "/a/Q.PNG"}),
            "/a/p.jpg\n/a/doc.txt\n/a/Q.PNG\n/a/p.jpg_THINT\n/a/p.jpg_THSML\n/a/Q.PNG_THINT\n/a/Q.PNG_THSML");
  EXPECT_EQ(ServerDeletionForms::deleteList({}), "");
}

TEST(ServerDeletionForms, RepliesConfirmOnlyWhatIsGone) {
  const auto replies = ServerDeletionForms::readScriptReplies(
      "unlink /home/u//Users/ann/x.txt\nunlink /MyMac/a b.txt\r\nsomething else\nunlink\nInvalid path.\n");
  EXPECT_EQ(replies.deleted, (std::vector<std::string>{"//Users/ann/x.txt", "/MyMac/a b.txt"}));
  EXPECT_TRUE(replies.refused);
  // The record that the "//" reply removes: its record form without the first character.
  EXPECT_EQ(RecordPathForms::recordForm(replies.deleted[0], false).substr(1), "\\\\Users\\ann\\x.txt");
  EXPECT_FALSE(ServerDeletionForms::readScriptReplies("").refused);

  EXPECT_EQ(ServerDeletionForms::alreadyGone("IOERROR [/a/b c.txt] Reason: No such file or directory\n"
                                             "IOERROR [/a/d.txt] Reason: Permission denied\n"
                                             "IOERROR ]broken[ Reason: No such file or directory\n"
                                             "note [/a/e.txt] Reason: No such file or directory\n"
                                             "IOERROR [/a/[x].txt] Reason:   No such file or directory  \n"),
            (std::vector<std::string>{"/a/b c.txt", "/a/[x].txt"}));
}

}  // namespace
