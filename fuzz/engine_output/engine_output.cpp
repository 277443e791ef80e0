// Text that an engine run reads from the storage utility's files: through the output parser of one
// operation type, checking what the engine's counting relies on, then as output and as error text through an
// engine run itself. A path is counted at most once, a counted line is finished, a quota is never negative,
// and an online backup's paths begin with "/".
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "daemon/engine/VelmorCoreOperationEngineOperation.h"
#include "daemon/engine/VelmorCoreOperationOutputParserController.h"

namespace {

using namespace velmor::daemon;

void check(bool condition) {
  if (!condition) std::abort();
}

class CheckingEngine : public VelmorCoreOperationOutputParserProtocol {
 public:
  explicit CheckingEngine(std::int32_t type) : type_(type) {}

  void parserDidReceiveProgressForFileData(const VelmorCoreOperationProgressModel& model,
                                           std::optional<bool> syncFile) override {
    const std::string& path = model.transferedFilePath();
    if (type_ == 0) check(!path.empty() && path.front() == '/');
    check(model.filename() == path);
    check(model.totalQuotaSize() >= 0);
    if (syncFile) {
      check(model.fileTransferedStatus() == "Done");
      check(counted_.insert(path).second);
      (*syncFile ? inSync_ : transferred_).insert(path);
    }
  }
  bool containsFileInBackupList(const std::string& path) const override {
    return transferred_.count(path) > 0;
  }
  bool containsFileInSyncList(const std::string& path) const override { return inSync_.count(path) > 0; }
  std::int32_t engineOperationType() const override { return type_; }
  void addSkippingNonRegularFileLine(std::string_view line) override {
    check(line.rfind(VelmorCoreOperationOutputParserController::kSkippingNonRegularPrefix, 0) == 0);
  }

 private:
  std::int32_t type_;
  std::set<std::string> counted_, transferred_, inSync_;
};

class NoOpManager : public VelmorEngineOperationManagerProtocol {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::int32_t type = in.ConsumeIntegralInRange<std::int32_t>(0, 3);
  const std::string text = in.ConsumeRemainingBytesAsString();

  CheckingEngine checking(type);
  VelmorCoreOperationOutputParserController parser(&checking);
  parser.parseOutputForEngine(text);

  EngineOperationSettings settings;
  settings.operationType = type;
  const auto manager = std::make_shared<NoOpManager>();
  const auto engine = std::make_shared<VelmorCoreOperationEngineOperation>(
      settings, std::weak_ptr<VelmorEngineControllerProtocol>(), manager);
  VelmorCoreOperationProcessLib runner;
  engine->taskDidReceiveData(text, runner);
  const VelmorCoreOperationStatsModel once = engine->engineStatsModel();
  // The same lines again count nothing more.
  engine->taskDidReceiveData(text, runner);
  const VelmorCoreOperationStatsModel twice = engine->engineStatsModel();
  check(twice.fileCountSuccessForEngine() == once.fileCountSuccessForEngine());
  check(twice.fileCountSyncForEngine() == once.fileCountSyncForEngine());
  engine->taskDidReceiveError(text, runner);
  engine->taskDidReceiveError(text, runner);
  check(engine->engineStatsModel().fileCountFailureForEngine() <= text.size());
  return 0;
}
