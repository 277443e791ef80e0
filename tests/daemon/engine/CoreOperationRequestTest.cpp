/*
 * Checks that a request built from any JSON can be read without throwing: a missing or mistyped
 * value gives a default and a number outside the range is not wrapped. Requests are parsed from
 * literal text and read back through the typed getters, which look either at the top level or
 * inside operationData. The last test turns to the two models beside the request, for what a copy
 * leaves out and for type numbers outside the name tables.
 */
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/VelmorCoreOperationProgressModel.h"
#include "daemon/engine/VelmorOperationDataModel.h"

#include <gtest/gtest.h>

namespace velmor::daemon {
namespace {

// Only JSON numbers count, so "3" and true read as 0. Fractions are cut, 2.9 to 2. 4294967298 is
// 2^32 + 2 and would become the valid type 2 if narrowed to 32 bits. An unsigned value above the
// signed range stops at INT64_MAX, while a double too large to convert reads as 0.
TEST(CoreOperationRequest, NumbersReadZeroWhenMissingOrMistypedAndKeepTheirRange) {
  struct Case {
    const char* json;
    std::int64_t expected;
  } cases[] = {
      {R"({})", 0},
      {R"({"operationType": 3})", 3},
      {R"({"operationType": "3"})", 0},
      {R"({"operationType": true})", 0},
      {R"({"operationType": null})", 0},
      {R"({"operationType": 2.9})", 2},
      {R"({"operationType": -1})", -1},
      // A value past 32 bits must not wrap into a valid type.
      {R"({"operationType": 4294967298})", 4294967298},
      {R"({"operationType": 18446744073709551615})", INT64_MAX},
      {R"({"operationType": 1e300})", 0},
  };
  for (const auto& c : cases) {
    CoreOperationRequest request(nlohmann::json::parse(c.json));
    EXPECT_EQ(request.operationType(), c.expected) << c.json;
  }
}

TEST(CoreOperationRequest, OperationDataIsOptionalInEveryKey) {
  // operationData is a string here, so the getters that look inside it must treat it as absent and
  // not index into it.
  CoreOperationRequest bare(nlohmann::json::parse(R"({"userName": "u", "operationData": "junk"})"));
  EXPECT_EQ(bare.userName(), "u");
  EXPECT_EQ(bare.profileName(), "");
  EXPECT_EQ(bare.cancelType(), 0);
  EXPECT_FALSE(bare.restoreLocation());
  EXPECT_TRUE(bare.extraOperationSetting().empty());
  EXPECT_TRUE(bare.restoreSetDictionary().is_object());
  EXPECT_FALSE(bare.hasNewDBZTS());
  EXPECT_FALSE(bare.isRemoteAction());

  CoreOperationRequest full(nlohmann::json::parse(R"({"operationData": {
      "cancelType": 5, "extraOperationSetting": [0, "x", 2], "restoreLocation": "/tmp/r",
      "ztsCDPBackupSet": ["/a", 7, "/b"], "isRemoteAction": true, "newDBZTS": "0",
      "versionRestoreType": 1, "OVersionRestoreFileSizeInBytes": 12.5}})"));
  EXPECT_EQ(full.cancelType(), 5);
  // Elements of the wrong type are dropped one by one and the rest keep their order: "x" goes from
  // this list and 7 from the path list below.
  EXPECT_EQ(full.extraOperationSetting(), (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(full.restoreLocation(), "/tmp/r");
  EXPECT_EQ(full.ztsCDPBackupSet(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(full.isRemoteAction());
  // Presence counts, whatever the value.
  EXPECT_TRUE(full.hasNewDBZTS());
  EXPECT_EQ(full.versionRestoreType(), 1);
  EXPECT_DOUBLE_EQ(full.versionRestoreFileSizeInBytes(), 12.5);
}

TEST(CoreOperationRequest, NonObjectsBecomeEmptyRequests) {
  CoreOperationRequest request(nlohmann::json::array({1, 2}));
  EXPECT_TRUE(request.json().is_object());
  // The array was replaced by an empty object, so this call also has to create operationData
  // before it can store the value.
  request.setOperationDataValue("cancelType", 6);
  EXPECT_EQ(request.cancelType(), 6);
}

TEST(OperationModels, CopiedProgressStartsWithoutQuotaAndNamesAreBounded) {
  VelmorCoreOperationProgressModel progress;
  progress.setFilename("/a");
  progress.setTotalQuotaSize(10);
  VelmorCoreOperationProgressModel copy = progress.copy();
  EXPECT_EQ(copy.filename(), "/a");
  // The quota of 10 is left behind while the file name is carried over, so a copy is not a full
  // duplicate.
  EXPECT_EQ(copy.totalQuotaSize(), 0);

  EXPECT_EQ(VelmorOperationDataModel::detailedTypeName(11), "LocalRestoreSearchOp");
  // 11 is the last detailed type with a name. Numbers on either side of the table give no name and
  // must not index outside it.
  EXPECT_FALSE(VelmorOperationDataModel::detailedTypeName(12));
  EXPECT_FALSE(VelmorOperationDataModel::detailedTypeName(-1));
  EXPECT_EQ(VelmorOperationDataModel::traceNameForOperationType(3), "LocalRestore");
  EXPECT_FALSE(VelmorOperationDataModel::traceNameForOperationType(4));
}

}  // namespace
}  // namespace velmor::daemon
