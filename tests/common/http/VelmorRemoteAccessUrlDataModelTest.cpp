#include <gtest/gtest.h>

#include "common/http/VelmorRemoteAccessUrlDataModel.h"

using namespace velmor;

namespace {

TEST(VelmorRemoteAccessUrlDataModelTest, FreshModelIsEmpty) {
  VelmorRemoteAccessUrlDataModel model;
  EXPECT_FALSE(model.protocolString());
  EXPECT_FALSE(model.content());
  EXPECT_TRUE(model.extraParameters().empty());
}

TEST(VelmorRemoteAccessUrlDataModelTest, CopyIsIndependentOfItsSource) {
  VelmorRemoteAccessUrlDataModel base;
  base.setProtocolString(VelmorRemoteAccessUrlDataModel::kConsoleProtocol);
  base.setServerIP("console.example");
  base.setServerTime("token-1");
  base.setExtraParameter("con", {"con", "1"});

  VelmorRemoteAccessUrlDataModel copy = base;
  base.setServerTime("token-2");
  base.setExtraParameter("ps", {"ps", "2"});
  base.setContent("x");

  EXPECT_EQ(copy.protocolString(), "https");
  EXPECT_EQ(copy.serverIP(), "console.example");
  EXPECT_EQ(copy.serverTime(), "token-1");
  EXPECT_FALSE(copy.content());
  const auto params = copy.extraParameters();
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params.at("con"), (VelmorRemoteAccessUrlDataModel::ExtraParameter{"con", "1"}));
}

TEST(VelmorRemoteAccessUrlDataModelTest, ConcurrentReadsAndWritesSeeWholeValues) {
  VelmorRemoteAccessUrlDataModel model;
  const std::string a(200, 'a'), b(200, 'b');
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) model.setServerTime(i % 2 ? a : b);
  });
  for (int i = 0; i < 2000; ++i) {
    const auto v = model.serverTime();
    if (v) {
      EXPECT_TRUE(*v == a || *v == b);
    }
  }
  writer.join();
}

}  // namespace
