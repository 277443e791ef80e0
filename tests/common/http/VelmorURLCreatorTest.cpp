#include "common/http/VelmorURLCreator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/foundation/ConsoleProtocol.h"

namespace velmor {
namespace {

namespace protocol = console_protocol;

VelmorRemoteAccessUrlDataModel description(std::string api) {
  VelmorRemoteAccessUrlDataModel data;
  data.setProtocolString("http");
  data.setServerIP("console.example");
  data.setPort("443");
  data.setApiName(std::move(api));
  data.setCName("Q05BTUU=");
  data.setServerTime("0710000080046201");
  return data;
}

TEST(VelmorURLCreatorTest, TwoURLsOfOneDescriptionDifferOnlyInTheApiIdAmongItsFive) {
  auto data = description("sub");
  data.setContent("Q09OVEVOVA==");
  data.setExtraParameters({{"seq", {std::string(protocol::kSeqParameter), "1"}},
                           {"ps", {std::string(protocol::kPsParameter), "1"}}});
  VelmorURLCreator& creator = VelmorURLCreator::sharedURLCreator();
  const auto ids = creator.getApiIdentifierSetForApiName("sub");
  ASSERT_EQ(ids.size(), 5u);
  const std::string first = creator.getUrlWithUrlData(data, [](int) { return 0; });
  const std::string last = creator.getUrlWithUrlData(data, [](int count) { return count - 1; });
  const std::string prefix = "http://console.example:443/" + std::string(protocol::kPathWord) + "?" +
                             std::string(protocol::kApiParameter) + "=";
  EXPECT_EQ(first, prefix + ids.front() + "&" + std::string(protocol::kCNameParameter) + "=Q05BTUU=&" +
                       std::string(protocol::kServerTimeParameter) + "=0710000080046201&" +
                       std::string(protocol::kContentParameter) + "=Q09OVEVOVA==&" +
                       std::string(protocol::kPsParameter) + "=1&" + std::string(protocol::kSeqParameter) + "=1");
  std::string replaced = last;
  replaced.replace(prefix.size(), ids.back().size(), ids.front());
  EXPECT_EQ(replaced, first);
  // The default choice stays among the five.
  for (int i = 0; i < 50; ++i) {
    const std::string url = creator.getUrlWithUrlData(data);
    EXPECT_NE(std::find(ids.begin(), ids.end(), url.substr(prefix.size(), 8)), ids.end()) << url;
  }
  EXPECT_EQ(creator.getRawURLFromUrl(first),
            "http://console.example:443/" + std::string(protocol::kPathWord) +
                "?api=sub&cname=Q05BTUU=&st=0710000080046201&content=Q09OVEVOVA==&ps=1&seq=1");
}

TEST(VelmorURLCreatorTest, WithoutContentAndExtrasTheUrlEndsWithTheToken) {
  const std::string url = VelmorURLCreator::sharedURLCreator().getUrlWithUrlData(description("push"));
  const std::string end = "&" + std::string(protocol::kServerTimeParameter) + "=0710000080046201";
  ASSERT_GT(url.size(), end.size());
  EXPECT_EQ(url.substr(url.size() - end.size()), end);
}

TEST(VelmorURLCreatorTest, EveryApiHasItsOwnFiveIdsAndAnUnknownNameHasNone) {
  std::set<std::string> all;
  for (const char* api : {"push", "cdpush", "websock", "clear", "sub", "websockr"})
    for (const auto& id : VelmorURLCreator::sharedURLCreator().getApiIdentifierSetForApiName(api)) all.insert(id);
  EXPECT_EQ(all.size(), 30u);
  EXPECT_TRUE(VelmorURLCreator::sharedURLCreator().getApiIdentifierSetForApiName("other").empty());
  const std::string url = VelmorURLCreator::sharedURLCreator().getUrlWithUrlData(description("other"));
  EXPECT_NE(url.find(std::string(protocol::kApiParameter) + "=&"), std::string::npos) << url;
}

}  // namespace
}  // namespace velmor
