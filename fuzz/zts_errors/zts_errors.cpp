// Error text an older run's engines write, through both of its readers, for any kind of run and account:
// pieces as the live handler polls them while the engines run, the same text as the error file each engine
// leaves when it ends, then the reading of the kept text at the run's end; and the end-of-run reading and
// the keeping of text on their own. Checks what the run's outcome and session log rely on: a file's error
// line names the file, the run ends in at most one outcome, no count goes below zero, every reason found
// at the end names a file and says "Reason:", and the kept text stays within its limit and ends with the
// text kept last.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/ZTSErrorFiles.h"
#include "daemon/legacy/ZTSLiveErrors.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/DispatchQueue.h"

namespace {

using namespace velmor::daemon;

void check(bool condition) {
  if (!condition) std::abort();
}

class CheckingController : public LegacyEngineManagerDelegate {
 public:
  void operationDidReceiveErrors(const std::string& message, const std::optional<std::string>& file) override {
    if (file) check(!file->empty() && message.find(*file) != std::string::npos);
  }
  void operationDidFinishSuccessfully() override { ++outcomes; }
  void operationDidFailWithError(const std::string&) override { ++outcomes; }
  void operationDidFailWithOverQuota(const std::string&) override { ++outcomes; }
  void operationDidCancel() override { ++outcomes; }
  int outcomes = 0;
};

std::shared_ptr<platform::DispatchQueue>& mainQueue() {
  static std::shared_ptr<platform::DispatchQueue> queue;
  return queue;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Trace lines are built as usual but go nowhere: the fuzzer's output stays readable and fast.
  EngineTrace::setSink([](std::string_view line, bool) {
    volatile std::size_t length = line.size();
    (void)length;
  });
  mainQueue() = platform::DispatchQueue::serial("fuzz.zts-errors.main");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ZTSLiveErrors::Options options;
  options.online = in.ConsumeBool();
  options.restore = !options.online && in.ConsumeBool();
  const int userType = in.ConsumeIntegralInRange<int>(0, 3);
  const bool cancelled = in.ConsumeBool();
  const int pieces = in.ConsumeIntegralInRange<int>(1, 4);
  std::vector<std::string> polls;
  for (int i = 0; i < pieces; ++i) polls.push_back(in.ConsumeRandomLengthString(in.remaining_bytes()));
  const std::string errorFile = in.ConsumeRemainingBytesAsString();

  {
    auto controller = std::make_shared<CheckingController>();
    auto manager = std::make_shared<ZTSOperationManager>(nullptr, mainQueue());
    manager->setUserType(userType);
    manager->setRestore(options.restore);
    manager->setMIsLocalBackup(!options.online && !options.restore);
    manager->setDelegate(controller);
    ZTSLiveErrors live(*manager);
    ZTSErrorFiles files(*manager);
    for (std::size_t i = 0; i < polls.size(); ++i) live.getError(polls[i], static_cast<int>(i % 2) + 1, options);
    files.parseErrorFileForEngine(1, errorFile, cancelled, options);
    files.parseErrorFileForEngine(2, polls.front(), cancelled, options);
    files.parseError(options);
    // Read again, nothing is left to tell.
    files.parseError(options);
    mainQueue()->sync([] {});
    check(controller->outcomes <= 1);
    check(manager->mFailureCount() >= 0);
    check(manager->filesConsideredForBackup() >= 0);
  }

  const ZTSErrorFiles::EndOfRun found = ZTSErrorFiles::readEndOfRun(errorFile);
  for (const auto& [path, reason] : found.reasons) {
    check(!path.empty());
    check(reason.reason.rfind("Reason:", 0) == 0);
  }
  for (const auto& path : found.writeModePaths) check(found.reasons.count(path) == 1);
  check(found.verificationFailed >= 0);

  for (const auto& [key, reason] : ZTSLiveErrors::reasonMap(errorFile)) {
    check(!key.empty());
    check(reason.rfind("Reason:", 0) == 0);
  }

  std::string kept = polls.front();
  for (const bool lineFeed : {false, true}) {
    ZTSErrorFiles::keep(kept, errorFile, lineFeed);
    check(kept.size() <= ZTSErrorFiles::kKeptTextLimit);
    const std::string tail = errorFile + (lineFeed ? "\n" : "");
    const std::size_t compared = std::min(tail.size(), kept.size());
    check(kept.compare(kept.size() - compared, compared, tail, tail.size() - compared, compared) == 0);
  }
  return 0;
}
