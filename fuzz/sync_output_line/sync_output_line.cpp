// One output line of the storage utility through the line parser, under every column option and both
// builds, into a recording record and the real transfer records. Checks what callers rely on: the record
// is emptied first, a refused line delivers nothing, a bracketed line fills exactly the option's columns
// in order, and entity decoding never grows a text or makes a NUL.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/FileTransferData.h"
#include "common/foundation/FileTransferRateData.h"

namespace {

using velmor::DKSYNCParser;
using velmor::SyncParserBuild;

class Recorder : public velmor::DataHandler {
 public:
  void ClearData() override {
    ++clears;
    fields.clear();
  }
  void Data(std::string_view value, std::string_view forKey) override {
    fields.emplace_back(std::string(forKey), std::string(value));
  }
  int clears = 0;
  std::vector<std::pair<std::string, std::string>> fields;
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Options past the last table and below zero are what a caller's unknown option gives.
  const int option = in.ConsumeIntegralInRange<int>(-1, 10);
  const SyncParserBuild build = in.ConsumeBool() ? SyncParserBuild::application : SyncParserBuild::daemon;
  const std::string line = in.ConsumeRemainingBytesAsString();

  Recorder recorder;
  recorder.fields.emplace_back("left", "from an earlier line");
  const int result = DKSYNCParser::ParseLineStr(line, recorder, option, build);
  check(recorder.clears == 1);
  check(result == DKSYNCParser::kParsed || result == DKSYNCParser::kTooShort || result == DKSYNCParser::kNotARecord);
  if (result != DKSYNCParser::kParsed) check(recorder.fields.empty());
  if (result == DKSYNCParser::kParsed && line[0] == '[') {
    const auto columns = DKSYNCParser::HeadderForType(option, build);
    check(recorder.fields.size() == columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      check(recorder.fields[i].first == columns[i]);
      // Only the last column may hold a "]": the others end at one.
      if (i + 1 < columns.size()) check(recorder.fields[i].second.find(']') == std::string::npos);
    }
  }

  // The real records keep the last value of each field they know.
  velmor::FileTransferData transfer;
  velmor::FileTransferRateData rate;
  check(DKSYNCParser::ParseLineStr(line, transfer, option, build) == result);
  check(DKSYNCParser::ParseLineStr(line, rate, option, build) == result);
  for (const auto& [key, value] : recorder.fields) {
    if (const auto* field = transfer.field(key)) check(field->has_value());
  }
  (void)transfer.description();

  const std::string decoded = DKSYNCParser::stringByDecodingXMLEntities(line);
  check(decoded.size() <= line.size());
  if (line.find('\0') == std::string::npos) check(decoded.find('\0') == std::string::npos);
  return 0;
}
