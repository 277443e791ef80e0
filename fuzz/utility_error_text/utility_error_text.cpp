// A block of the storage utility's error text through both classifiers with any context, and its bytes
// through the decoding the file tailer uses. Checks what the engine and the restore search rely on: every
// record has a known type, a critical record carries a code and a description, a skip is a missing file or
// path, a failure always says something, decoded text is always UTF-8, and the utility's words that the
// engine keeps for the files it never reached are one short line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/apphelpers/ErrorTextClassifier.h"
#include "common/foundation/TextDecoding.h"
#include "daemon/engine/UnreportedListedFiles.h"

namespace {

using velmor::OperationFailureType;
using velmor::VelmorOperationErrorDataModel;

void check(bool condition) {
  if (!condition) std::abort();
}

class CheckingSink : public velmor::ErrorClassificationSink {
 public:
  void deliver(const VelmorOperationErrorDataModel& m) override {
    const auto type = static_cast<int>(m.FailureType());
    check(type >= 0 && type <= 4);
    if (m.FailureType() == OperationFailureType::critical)
      check(m.errorCode() != 0 && !m.errorDescription().empty());
    if (m.FailureType() == OperationFailureType::skip) {
      check(m.errorCode() == VelmorOperationErrorDataModel::kFileMissingCode ||
            m.errorCode() == VelmorOperationErrorDataModel::kPathNotFoundCode);
    }
    if (m.FailureType() == OperationFailureType::failure) check(!m.errorDescription().empty());
    ++delivered;
  }
  void trace(std::string_view line) override { check(!line.empty()); }
  // Paths from the input never reach the file system.
  bool isExistingDirectory(const std::string& path) override { return path.size() % 2 == 0; }
  std::optional<std::uint64_t> fileSizeOnDisk(const std::string& path) override { return path.size(); }
  std::string sessionLogTime() override { return "01/02/2024 03:04:05 pm"; }
  int delivered = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  velmor::ErrorTextContext context;
  context.exitStatus = in.ConsumeIntegralInRange<int>(-1, 2);
  context.notifySpecialFailureState = in.ConsumeBool();
  context.accountType = in.ConsumeIntegralInRange<int>(0, 3);
  context.operationName = "OnlineBackup";
  const std::string text = in.ConsumeRemainingBytesAsString();

  for (const bool engine : {true, false}) {
    velmor::ErrorTextClassifier classifier(engine ? velmor::ErrorClassificationOptions::engine()
                                                  : velmor::ErrorClassificationOptions::universal());
    CheckingSink sink;
    classifier.classify(text, context, sink);
    // Two blocks in a row: the block record is reused.
    classifier.classify(text, context, sink);
  }

  const std::string words = velmor::daemon::UnreportedListedFiles::generalErrorWords(text);
  check(words.size() <= 203 && words.find('\n') == std::string::npos);
  check(words.empty() || (words.front() != ' ' && words.front() != '\t'));

  const velmor::TextDecoding::Utf8Check utf8 = velmor::TextDecoding::checkUtf8(text);
  check(!utf8.valid || utf8.incompleteTail <= 3);
  const std::string decoded = velmor::TextDecoding::decodeUtf8OrEightBit(text);
  check(velmor::TextDecoding::isUtf8(decoded));
  if (utf8.valid && utf8.incompleteTail == 0) check(decoded == text);
  return 0;
}
