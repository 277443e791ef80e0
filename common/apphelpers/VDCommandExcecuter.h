// The application's runner of the storage utility: one child at a time, started from an argument vector.
// The asynchronous run reads the child on the process's own thread and hands every chunk, in order, to the
// queue that started it (the main queue unless setDeliveryQueue says otherwise), where the texts grow, the
// delete and search runs spool complete lines into a folder made for that run alone, and the delegate hears
// ztsTaskFinished exactly once, after the last chunk. The synchronous and wait-for-exit runs block their
// caller. Configure and start from the delivery queue; isRunning(), processId() and stopProcess() are safe
// from any thread. The destructor kills a child that still runs; nothing is delivered after it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/VDCommandDelegate.h"
#include "platform/DispatchQueue.h"
#include "platform/Process.h"

namespace velmor::app {

// The output mode of an asynchronous run; only the delete and search modes spool.
enum class ExecuterType : std::int32_t { plain = 0, deletion = 1, search = 2, rename = 3, listing = 5, properties = 6 };

class VDCommandExcecuter {
 public:
  // Spooling starts once the collected output holds more than this many characters.
  static constexpr std::size_t kSpoolAfterCharacters = 51199;
  // Prefix of the per-run spool folders made inside the configured spool folder.
  static constexpr std::string_view kSpoolFolderPrefix = "run-";

  VDCommandExcecuter();
  ~VDCommandExcecuter();
  VDCommandExcecuter(const VDCommandExcecuter&) = delete;
  VDCommandExcecuter& operator=(const VDCommandExcecuter&) = delete;

  void setCommandString(std::string path) { commandString_ = std::move(path); }
  const std::string& commandString() const { return commandString_; }
  void setCommandArguments(std::vector<std::string> arguments) { commandArguments_ = std::move(arguments); }
  const std::vector<std::string>& commandArguments() const { return commandArguments_; }
  // Entries added to the inherited environment of the child (the proxy password, for one).
  void setEnvironment(std::map<std::string, std::string> environment) { environment_ = std::move(environment); }
  void setDelegate(std::weak_ptr<VDCommandDelegate> delegate) { delegate_ = std::move(delegate); }
  // Where the chunks and the end go; by default the main queue.
  void setDeliveryQueue(std::shared_ptr<platform::DispatchQueue> queue) { queue_ = std::move(queue); }
  // The folder inside which each spooling run makes its own folder; nullopt keeps the one set before.
  void setListingPath(std::optional<std::string> folder);

  // Starts the asynchronous run and returns at once. False, with no delegate call, when the executable
  // cannot be started or a run is still going; startError() then says why.
  bool performAsynchronousExecutionFor(ExecuterType mode, std::optional<std::string> spoolFolder);
  // Runs the child to its end on the caller's thread and returns its output (nullopt when it could not
  // start); error gets the standard-error text when there is any, processID the child's id.
  std::optional<std::string> excecute(std::optional<std::string>& error, pid_t& processID);
  // Runs the child to its end, its output discarded; error gets the text of the delegate's error file when
  // it is not empty. Both of the delegate's files are removed.
  bool executeThumbnailBackup(std::optional<std::string>& error);

  // Kills this runner's own child (SIGKILL) while it runs; the run still ends through ztsTaskFinished.
  void stopProcess();
  bool isRunning() const { return running_.load(); }
  pid_t processId() const { return processId_.load(); }

  // The texts of the current or last asynchronous run (read them in ztsTaskFinished).
  const std::string& outStr() const { return outStr_; }
  const std::string& errorStr() const { return errorStr_; }
  ExecuterType executerType() const { return executerType_; }
  // The folder made for this run's spool files; empty until the first spool. Removed, with what is left in
  // it, after ztsTaskFinished has returned.
  const std::string& spoolFolder() const { return runSpoolFolder_; }
  // How the last run's child ended (kept after ztsTaskFinished).
  const platform::ProcessResult& lastResult() const { return lastResult_; }
  const std::string& startError() const { return startError_; }

  struct Life;

 private:
  struct StreamBytes;
  void receive(bool isOutput, std::string bytes);
  void finish(platform::ProcessResult result);
  void spool();
  std::unique_ptr<platform::Process> makeProcess() const;

  std::string commandString_;
  std::vector<std::string> commandArguments_;
  std::map<std::string, std::string> environment_;
  std::weak_ptr<VDCommandDelegate> delegate_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::string listingPath_;

  std::shared_ptr<Life> life_;
  std::unique_ptr<platform::Process> process_;
  std::atomic<bool> running_{false};
  std::atomic<pid_t> processId_{0};
  ExecuterType executerType_ = ExecuterType::plain;
  std::uint64_t run_ = 0;
  std::string outStr_;
  std::size_t outCharacters_ = 0;
  std::string errorStr_;
  std::string pendingOut_;
  std::string pendingError_;
  std::string runSpoolFolder_;
  std::uint64_t spoolCounter_ = 0;
  platform::ProcessResult lastResult_;
  std::string startError_;
};

}  // namespace velmor::app
