// The two records the storage utility's dedup output is read into: each field is taken by its name, other
// names are left alone, and a new line starts from an empty record.
#include <gtest/gtest.h>

#include "common/foundation/DKSYNCParser.h"
#include "common/apphelpers/DedupChecksumData.h"
#include "common/apphelpers/DedupFileIndexData.h"

namespace velmor {
namespace {

TEST(DedupRecordsTest, ADateCheckLineFillsTheChecksumRecordByName) {
  DedupChecksumData data;
  ASSERT_EQ(DKSYNCParser::ParseLineStr(
                "<item fname=\"/a/b &amp; c.txt\" checksum=\"abc\" fileSeekID=\"1\" folderSeekID=\"2\" mdt=\"1700000000\" "
                "fileSize=\"5\" status=\"SUCCESS\" fullPathSeekID=\"3\" other=\"ignored\"/>",
                data, 0),
            DKSYNCParser::kParsed);
  EXPECT_EQ(data.fname(), "/a/b & c.txt");
  EXPECT_EQ((std::vector<std::string>{data.checksum(), data.fileSeekID(), data.folderSeekID(), data.mdt(),
                                      data.fileSize(), data.status(), data.fullPathSeekID()}),
            (std::vector<std::string>{"abc", "1", "2", "1700000000", "5", "SUCCESS", "3"}));
  EXPECT_EQ(data.description(),
            "fileName /a/b & c.txt \nfileChecksum abc  \nfileSeekID 1 \nfolderSeekID 2 \nmdt 1700000000 \nfileSize 5 "
            "\nstatus SUCCESS");
  // The next line starts from nothing: a field it lacks is empty, not the previous line's.
  DKSYNCParser::ParseLineStr("<item fname=\"/other\"/>", data, 0);
  EXPECT_EQ(data.fname(), "/other");
  EXPECT_TRUE(data.checksum().empty());
}

TEST(DedupRecordsTest, AFileIndexLineFillsEveryFieldOfTheIndexRecord) {
  DedupFileIndexData data;
  ASSERT_EQ(DKSYNCParser::ParseLineStr(
                "<item mod_time=\"1\" size=\"2\" file_ver=\"3\" in_trash=\"0\" thumb=\"1\" restype=\"F\" index=\"77\" "
                "fnameold=\"/old\" attrib_ornt=\"a\" attrib_star=\"b\" attrib_desc=\"c\" share_id=\"s\" "
                "fname=\"/new\" last_recreate_time=\"9\" unknown=\"x\"/>",
                data, 0),
            DKSYNCParser::kParsed);
  EXPECT_EQ((std::vector<std::string>{data.mod_time(), data.size(), data.file_ver(), data.in_trash(), data.thumb(),
                                      data.restype(), data.index(), data.fnameold(), data.attrib_ornt(),
                                      data.attrib_star(), data.attrib_desc(), data.share_id(), data.fname(),
                                      data.last_recreate_time()}),
            (std::vector<std::string>{"1", "2", "3", "0", "1", "F", "77", "/old", "a", "b", "c", "s", "/new", "9"}));
  data.ClearData();
  EXPECT_TRUE(data.index().empty());
  EXPECT_TRUE(data.fname().empty());
}

}  // namespace
}  // namespace velmor
