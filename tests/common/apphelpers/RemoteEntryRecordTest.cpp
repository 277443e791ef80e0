#include "common/apphelpers/RemoteEntryRecord.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace velmor::app {
namespace {

using Map = std::map<std::string, std::string>;

// What a map of the same names and texts holds, in the record's iteration order.
Map contentsOf(const RemoteEntryRecord& record) {
  Map seen;
  std::string previous;
  for (const auto& [name, value] : record) {
    EXPECT_LT(previous, name) << "out of name order";
    previous = name;
    seen.emplace(name, value);
  }
  return seen;
}

// The record reads, writes and walks as the map of names to texts it stands for, with the named fields and
// any other names (as a device database's columns) interleaved by name, whatever order they were set in.
TEST(RemoteEntryRecordTest, ReadsWritesAndWalksAsAMapInNameOrder) {
  RemoteEntryRecord record;
  Map model;
  const std::pair<const char*, const char*> writes[] = {
      {"mpcName", "mac"},     {"FileSize", "12"}, {"A-first", "a"},     {"FileName", "docs/a.txt"},
      {"encFilename", "x=="}, {"Zulu", "z"},      {"VersionInfo", ""},  {"FileSize", "13"},
      {"FileType", "F"},      {"Folder", "f"},    {"RefId", "7"},
  };
  for (const auto& [name, value] : writes) {
    record[name] = value;
    model[name] = value;
  }
  EXPECT_EQ(contentsOf(record), model);
  EXPECT_EQ(record.size(), model.size());
  EXPECT_EQ(record.at("FileSize"), "13");
  EXPECT_EQ(record.at("Folder"), "f");
  EXPECT_EQ(record.find("VersionInfo")->second, "");  // set to an empty text is set
  EXPECT_EQ(record.count("ThumbnailStatus"), 0u);
  EXPECT_EQ(record.find("Nothing"), record.end());
  EXPECT_THROW(static_cast<void>(record.at("InTrash")), std::out_of_range);

  // Walking on from a found name continues in name order, for a field and for another name alike.
  for (const char* from : {"FileName", "Folder", "A-first", "Zulu"}) {
    Map rest;
    for (auto at = record.find(from); at != record.end(); ++at) rest.emplace(at->first, at->second);
    EXPECT_EQ(rest, Map(model.find(from), model.end())) << from;
  }

  EXPECT_FALSE(record.emplace("FileSize", "99"));
  EXPECT_TRUE(record.emplace("InTrash", "0"));
  EXPECT_EQ(record.erase("FileSize") + record.erase("Zulu") + record.erase("Zulu"), 2u);
  model.erase("FileSize"), model.erase("Zulu"), model["InTrash"] = "0";
  EXPECT_EQ(contentsOf(record), model);
  for (auto [name, value] : record) value += "!";  // texts change in place through the walk
  EXPECT_EQ(record.at("Folder"), "f!");
}

TEST(RemoteEntryRecordTest, CopiesAreDeepAndEqualityIsByContent) {
  const RemoteEntryRecord original{{"FileName", "a"}, {"folderID", "3"}};
  RemoteEntryRecord copy = original;
  EXPECT_EQ(copy, original);
  copy["FileName"] = "b";
  EXPECT_EQ(original.at("FileName"), "a");
  EXPECT_NE(copy, original);

  // Absent differs from empty; a record emptied again equals a new one.
  EXPECT_NE((RemoteEntryRecord{{"FileSize", ""}}), RemoteEntryRecord{});
  RemoteEntryRecord emptied = original;
  emptied.erase("FileName");
  emptied.erase("folderID");
  EXPECT_TRUE(emptied.empty());
  EXPECT_EQ(emptied, RemoteEntryRecord{});
  EXPECT_EQ(RemoteEntryRecord{}.begin(), RemoteEntryRecord{}.end());

  // Made from a map, it holds what the map holds.
  const Map values = {{"FileName", "n"}, {"mpcName", "m"}};
  EXPECT_EQ(contentsOf(RemoteEntryRecord(values.begin(), values.end())), values);
}

}  // namespace
}  // namespace velmor::app
