#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/foundation/DKSYNCParser.h"
#include "common/apphelpers/VelmorRestoreSearchData.h"
#include "common/apphelpers/ZTSFileListHandler.h"

// A named namespace: the folder's test sources are compiled together in batches.
namespace search_output_records_test {

using velmor::DKSYNCParser;
using velmor::VelmorRestoreSearchData;
using velmor::ZTSFileListHandler;
using Text = std::optional<std::string>;

// type, size, version, thumbnail, name, modification time, in trash, reference id
using StorageFields = std::vector<Text>;
// modification time, size, version, in trash, path, type, permissions
using RsyncFields = std::vector<Text>;

const StorageFields kNoStorageFields(8);
const RsyncFields kNoRsyncFields(7);

StorageFields fieldsOf(const ZTSFileListHandler& r) {
  return {r.fileType(), r.fileSize(),         r.fileVersion(), r.thumbnail(),
          r.fileName(), r.modificationTime(), r.inTrash(),     r.refId()};
}

RsyncFields fieldsOf(const VelmorRestoreSearchData& r) {
  return {r.ModifiedTime(), r.FileSize(), r.FileVersion(), r.InTrash(),
          r.FilePath(),     r.resType(),  r.Permissions()};
}

TEST(SearchOutputRecordsTest, EachRecordTakesExactlyItsOwnOutputNames) {
  const struct {
    const char* name;
    std::string line;
    int option;
    StorageFields storage;
    RsyncFields rsync;
  } cases[] = {
      {"every name of both records",
       R"(<item restype="F" size="12" file_ver="3" thumb="1" fname="/a/b &amp; c.txt" mod_time="2024-01-02" )"
       R"(in_trash="0" ref_id="r9" perm="-rw-r--r--" />)",
       0,
       {"F", "12", "3", "1", "/a/b & c.txt", "2024-01-02", "0", "r9"},
       {"2024-01-02", "12", "3", "0", "/a/b & c.txt", "F", "-rw-r--r--"}},
      {"thumbnail and reference id fill only the storage record",
       R"(<item thumb="1" ref_id="r9" />)",
       0,
       {{}, {}, {}, "1", {}, {}, {}, "r9"},
       kNoRsyncFields},
      {"names differing in case fill nothing", R"(<item FNAME="/x" Size="1" RESTYPE="D" Perm="d" />)", 0,
       kNoStorageFields, kNoRsyncFields},
      {"search columns",
       "[Jan 2] [   5] [2] [1] [/a/my file.txt]",
       1,
       {{}, "   5", "2", {}, "/a/my file.txt", "Jan 2", "1", {}},
       {"Jan 2", "   5", "2", "1", "/a/my file.txt", {}, {}}},
      {"older search columns with permissions",
       "[drwxr-xr-x] [0] [Jan 2] [/a/dir]",
       8,
       {{}, "0", {}, {}, "/a/dir", "Jan 2", {}, {}},
       {"Jan 2", "0", {}, {}, "/a/dir", {}, "drwxr-xr-x"}},
  };
  for (const auto& c : cases) {
    ZTSFileListHandler storage;
    VelmorRestoreSearchData rsync;
    ASSERT_EQ(DKSYNCParser::ParseLineStr(c.line, storage, c.option), DKSYNCParser::kParsed) << c.name;
    ASSERT_EQ(DKSYNCParser::ParseLineStr(c.line, rsync, c.option), DKSYNCParser::kParsed) << c.name;
    EXPECT_EQ(fieldsOf(storage), c.storage) << c.name;
    EXPECT_EQ(fieldsOf(rsync), c.rsync) << c.name;
  }
}

TEST(SearchOutputRecordsTest, ClearDataLeavesEveryFieldAbsent) {
  const std::string full =
      R"(<item restype="F" size="1" file_ver="2" thumb="1" fname="/f" mod_time="t" in_trash="0" ref_id="r" perm="p" />)";
  ZTSFileListHandler storage;
  VelmorRestoreSearchData rsync;
  DKSYNCParser::ParseLineStr(full, storage, 0);
  DKSYNCParser::ParseLineStr(full, rsync, 0);
  storage.ClearData();
  rsync.ClearData();
  EXPECT_EQ(fieldsOf(storage), kNoStorageFields);
  EXPECT_EQ(fieldsOf(rsync), kNoRsyncFields);

  // The parser empties the record before each line: nothing of the line before stays.
  DKSYNCParser::ParseLineStr(full, storage, 0);
  DKSYNCParser::ParseLineStr(full, rsync, 0);
  DKSYNCParser::ParseLineStr(R"(<item fname="/g" />)", storage, 0);
  DKSYNCParser::ParseLineStr(R"(<item fname="/g" />)", rsync, 0);
  EXPECT_EQ(fieldsOf(storage), (StorageFields{{}, {}, {}, {}, "/g", {}, {}, {}}));
  EXPECT_EQ(fieldsOf(rsync), (RsyncFields{{}, {}, {}, {}, "/g", {}, {}}));
}

}  // namespace search_output_records_test
