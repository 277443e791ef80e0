#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/DKSYNCParser.h"
#include "common/apphelpers/DKSYNCParserDictionaryData.h"
#include "common/apphelpers/DeleteHandlerData.h"
#include "common/foundation/FileTransferData.h"
#include "common/apphelpers/RestFileListHandler.h"

using velmor::DeleteHandlerData;
using velmor::DKSYNCParser;
using velmor::DKSYNCParserDictionaryData;
using velmor::FileTransferData;
using velmor::RestFileListHandler;

namespace records_test {

using Field = std::optional<std::string>;

template <typename Record>
struct FieldOf {
  const char* name;
  std::function<const Field&(const Record&)> get;
};

const std::vector<FieldOf<RestFileListHandler>> kListingFields = {
    {"fileType", &RestFileListHandler::fileType},
    {"fileSize", &RestFileListHandler::fileSize},
    {"fileVersion", &RestFileListHandler::fileVersion},
    {"thumbnail", &RestFileListHandler::thumbnail},
    {"fileName", &RestFileListHandler::fileName},
    {"modificationTime", &RestFileListHandler::modificationTime},
    {"inTrash", &RestFileListHandler::inTrash},
    {"messageStatus", &RestFileListHandler::messageStatus},
    {"errorDescription", &RestFileListHandler::errorDescription},
};

const std::vector<FieldOf<DeleteHandlerData>> kDeleteFields = {
    {"operationStatus", &DeleteHandlerData::operationStatus},
    {"fileName", &DeleteHandlerData::fileName},
    {"totalItemsDeleted", &DeleteHandlerData::totalItemsDeleted},
};

// Every field of the record is absent except `expected`, which holds `value`.
template <typename Record>
void expectOnly(const Record& record, const std::vector<FieldOf<Record>>& fields, const char* expected,
                const std::string& value, const std::string& context) {
  for (const auto& f : fields) {
    if (expected != nullptr && std::string(f.name) == expected) {
      EXPECT_EQ(f.get(record), Field(value)) << context << " -> " << f.name;
    } else {
      EXPECT_EQ(f.get(record), std::nullopt) << context << " sets " << f.name;
    }
  }
}

TEST(ParsedLineRecordsTest, TransferLineKeysFillTheirFieldsAndNothingElse) {
  const std::vector<std::string> names = {
      "offset",   "size",        "tottrf_sz", "tot_sz", "cum_size",         "per",
      "rate_trf", "remain_time", "trf_type",  "fname",  "file_ver",         "mpc",
      "enc_name", "folder_id",   "mod_time",  "chk",    "checksum_changed", "initial_checksum"};
  for (const std::string& key : names) {
    FileTransferData record;
    record.Data("v", key);
    for (const std::string& name : names) {
      ASSERT_NE(record.field(name), nullptr) << name;
      EXPECT_EQ(*record.field(name), name == key ? Field("v") : std::nullopt) << key << " -> " << name;
    }
  }
  // A key that names no field changes nothing on a filled record.
  FileTransferData filled;
  for (const std::string& name : names) filled.Data(name + "-value", name);
  for (const char* unknown : {"fname ", "FNAME", "bogus", ""}) filled.Data("changed", unknown);
  for (const std::string& name : names) EXPECT_EQ(*filled.field(name), Field(name + "-value")) << name;
}

TEST(ParsedLineRecordsTest, ListingLineKeysFillTheirFields) {
  const struct {
    const char* key;
    const char* field;  // nullptr: ignored key
  } cases[] = {
      {"resname", "fileName"},     {"restype", "fileType"}, {"size", "fileSize"},    {"ver", "fileVersion"},
      {"lmd", "modificationTime"}, {"thumb", "thumbnail"},  {"in_trash", "inTrash"}, {"fname", nullptr},
      {"messageStatus", nullptr},  {"RESNAME", nullptr},    {"", nullptr},
  };
  for (const auto& c : cases) {
    RestFileListHandler record;
    record.Data("v-" + std::string(c.key), c.key);
    expectOnly(record, kListingFields, c.field, "v-" + std::string(c.key), c.key);
  }
}

TEST(ParsedLineRecordsTest, ListingClearKeepsTheReadersOwnFields) {
  RestFileListHandler record;
  record.setMessageStatus("shown");
  record.setErrorDescription("Reason: denied");
  ASSERT_EQ(
      DKSYNCParser::xmlParseStringData(
          R"(<item resname="a&amp;b.txt" restype="F" size="12" ver="3" lmd="1700000000" thumb="0" in_trash="1"/>)",
          record),
      DKSYNCParser::kParsed);
  EXPECT_EQ(record.fileName(), Field("a&b.txt"));
  EXPECT_EQ(record.inTrash(), Field("1"));
  record.ClearData();
  for (const auto& f : kListingFields) {
    const std::string name = f.name;
    if (name == "messageStatus") {
      EXPECT_EQ(f.get(record), Field("shown"));
    } else if (name == "errorDescription") {
      EXPECT_EQ(f.get(record), Field("Reason: denied"));
    } else {
      EXPECT_EQ(f.get(record), std::nullopt) << name;
    }
  }
}

TEST(ParsedLineRecordsTest, DeleteLineKeysFillTheirFields) {
  const struct {
    const char* key;
    const char* field;
  } cases[] = {
      {"op", "operationStatus"}, {"fname", "fileName"}, {"tot_items_deleted", "totalItemsDeleted"},
      {"size", nullptr},         {"Op", nullptr},
  };
  for (const auto& c : cases) {
    DeleteHandlerData record;
    record.Data("v", c.key);
    expectOnly(record, kDeleteFields, c.field, "v", c.key);
  }
  DeleteHandlerData record;
  DKSYNCParser::xmlParseStringData(R"(<item op="deleted" fname="/a/b" tot_items_deleted="4"/>)", record);
  EXPECT_EQ(record.operationStatus(), Field("deleted"));
  EXPECT_EQ(record.totalItemsDeleted(), Field("4"));
  record.ClearData();
  expectOnly(record, kDeleteFields, nullptr, "", "cleared");
}

TEST(ParsedLineRecordsTest, DictionaryHoldsOneLineAtATime) {
  DKSYNCParserDictionaryData record;
  ASSERT_EQ(
      DKSYNCParser::ParseLineStr(R"(<item fname="/first" size="1" size="2" extra="&#x1F600;"/>)", record, 0),
      DKSYNCParser::kParsed);
  EXPECT_EQ(record.dataDictionary(), (DKSYNCParserDictionaryData::Dictionary{
                                         {"fname", "/first"}, {"size", "2"}, {"extra", "\xF0\x9F\x98\x80"}}));
  // ParseLineStr clears the record before each line.
  ASSERT_EQ(DKSYNCParser::ParseLineStr(R"(<item fname="/second"/>)", record, 0), DKSYNCParser::kParsed);
  EXPECT_EQ(record.dataDictionary(), (DKSYNCParserDictionaryData::Dictionary{{"fname", "/second"}}));
}

}  // namespace records_test
