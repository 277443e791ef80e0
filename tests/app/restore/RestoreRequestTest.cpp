/*
 * Checks how a restore request becomes the JSON message sent for it. A request's kind and flags
 * choose the two operation numbers, and its filled-in fields become the operation data. The first
 * test compares the result of details() with literal JSON over a table of requests. The second
 * sends requests through the view controller into a recording sender, with and without a caller's
 * dictionary, to show which side wins when both give a value.
 */
#include "app/restore/RestoreRequest.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/restore/RemoteViewController.h"

namespace {

using velmor::app::RestoreRequest;
using nlohmann::json;
using Kind = RestoreRequest::Kind;

RestoreRequest make(Kind kind, bool local) {
  RestoreRequest r;
  r.kind = kind;
  r.localDisk = local;
  return r;
}

TEST(RestoreRequest, EachKindCarriesItsTypesAndData) {
  struct Row {
    RestoreRequest request;
    json details;
  };
  // The first entry of the table is the bare request, whose data is an empty object. The ones
  // built here set one or a few fields more, so a field that was not set must leave no key behind,
  // not even an empty one.
  RestoreRequest plainTo = make(Kind::Plain, false);
  plainTo.restoreLocation = "/home/ann/Restored";
  RestoreRequest plainLocal = make(Kind::Plain, true);
  plainLocal.localBackupDestination = "/media/USB";
  RestoreRequest snapshot = make(Kind::Plain, false);
  snapshot.dedup = true;
  snapshot.snapShotEndDate = 1700000000;
  snapshot.deviceID = "d1";
  snapshot.nickName = "Mac";
  RestoreRequest dedupPlain = snapshot;
  // Without the end date the same dedup request falls back from detailed type 5 to 2, yet deviceID
  // and nickName stay in the data. The date alone decides between the two.
  dedupPlain.snapShotEndDate.reset();
  RestoreRequest newTrash = make(Kind::Trash, false);
  newTrash.newDatabaseTrash = true;
  RestoreRequest folder = make(Kind::FolderVersion, true);
  folder.version = "3";
  RestoreRequest fileInTrash = make(Kind::FileVersion, false);
  fileInTrash.inTrash = true;
  fileInTrash.version = "2";
  fileInTrash.extra = {{"versionRestoreFileName", "a.txt"}};
  RestoreRequest dragged = make(Kind::Dragged, false);
  dragged.restoreLocation = "/home/ann/Desktop";
  dragged.extra = {{"restoreSetSize", 10}};
  // The local flag turns Plain from 2/2 into 3/10 and Search from 2/4 into 3/11, while Trash stays
  // 2/3 even with the flag set.
  const std::vector<Row> rows = {
      {make(Kind::Plain, false), json::parse(R"({"operationType":2,"operationDetailedType":2,"operationData":{}})")},
      {plainTo, json::parse(R"({"operationType":2,"operationDetailedType":2,"operationData":{"restoreLocation":"/home/ann/Restored"}})")},
      {plainLocal, json::parse(R"({"operationType":3,"operationDetailedType":10,"operationData":{"localBackupDestination":"/media/USB"}})")},
      {snapshot, json::parse(R"({"operationType":2,"operationDetailedType":5,"operationData":{"snapShotEndDate":1700000000,"deviceID":"d1","nickName":"Mac"}})")},
      {dedupPlain, json::parse(R"({"operationType":2,"operationDetailedType":2,"operationData":{"deviceID":"d1","nickName":"Mac"}})")},
      {make(Kind::Trash, true), json::parse(R"({"operationType":2,"operationDetailedType":3,"operationData":{}})")},
      {newTrash, json::parse(R"({"operationType":2,"operationDetailedType":3,"operationData":{"newDBZTS":"1"}})")},
      {make(Kind::Search, false), json::parse(R"({"operationType":2,"operationDetailedType":4,"operationData":{}})")},
      {make(Kind::Search, true), json::parse(R"({"operationType":3,"operationDetailedType":11,"operationData":{}})")},
      {folder, json::parse(R"({"operationType":3,"operationDetailedType":6,"operationData":{"versionRestoreType":0,"versionForRestore":"3"}})")},
      {fileInTrash, json::parse(R"({"operationType":2,"operationDetailedType":7,"operationData":{"versionRestoreFileName":"a.txt","versionRestoreType":1,"versionForRestore":"2"}})")},
      {dragged, json::parse(R"({"operationType":2,"operationDetailedType":2,"operationData":{"restoreSetSize":10,"restoreLocation":"/home/ann/Desktop"}})")},
  };
  // JSON objects compare by content, so key order plays no part; the dump names the row that
  // failed.
  for (const Row& row : rows) EXPECT_EQ(row.request.details(), row.details) << row.details.dump();
}

TEST(RestoreRequest, ACallersDictionaryGivesTheTypesAndItsDataIsMergedIn) {
  struct Sender : velmor::app::CoreOperationSender {
    void sendDataToDaemonForCoreOperationWithDetails(const json& details) override { sent.push_back(details); }
    std::vector<json> sent;
  } sender;
  velmor::app::RemoteViewController screen;
  screen.setMainController(&sender);
  RestoreRequest plain;
  plain.restoreLocation = "/home/ann/Restored";
  // The caller's 3/11 replaces the plain request's 2/2, and its restoreLocation replaces the
  // request's own, while the extra key k is kept. The first argument arrives as actionType.
  screen.sendRestoreRequest(1, json{{"operationType", 3}, {"operationDetailedType", 11},
                                    {"operationData", {{"restoreLocation", "/home/ann/Other"}, {"k", 1}}}},
                            plain);
  // With no dictionary the types and the data come from the request itself.
  screen.sendRestoreRequest(0, std::nullopt, plain);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0], json::parse(R"({"operationType":3,"operationDetailedType":11,"actionType":1,
      "operationData":{"restoreLocation":"/home/ann/Other","k":1}})"));
  EXPECT_EQ(sender.sent[1], json::parse(R"({"operationType":2,"operationDetailedType":2,"actionType":0,
      "operationData":{"restoreLocation":"/home/ann/Restored"}})"));
}

}  // namespace
