// The one way a program starts the storage utility (or another outside program): argument vector, never a
// shell; the child's own environment gets the run's password (RSYNC_PASSWORD) and any extra entries, the
// parent's environment never does. One run at a time per object; configure before running. isRunning(),
// processIdentifier(), terminate(), the stops and the text getters are safe from any thread.
// The chunk-file mode (performAsynchronousExecutionFor) keeps long listings out of memory: complete lines go
// to files in the listing folder once 51,200 characters are held, and the end comes once the child's has.
// What it holds is bounded: a run whose held output passes kMaxHeldCharacters (chunk files that cannot be
// written, a line without end, a kind that keeps everything) is killed, its held output dropped, and its
// end says why; error text past kMaxErrorBytes is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/foundation/VDCommandDelegate.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Process.h"

namespace velmor {

class VDCommandExcecuter {
 public:
  VDCommandExcecuter() = default;
  ~VDCommandExcecuter();
  VDCommandExcecuter(const VDCommandExcecuter&) = delete;
  VDCommandExcecuter& operator=(const VDCommandExcecuter&) = delete;

  void setCommandString(std::string program) { program_ = std::move(program); }
  void setCommandArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  // Reaches the child alone, as RSYNC_PASSWORD; an empty password sets nothing.
  void setPassword(std::string password) { password_ = std::move(password); }
  // Entries added to (or replacing those of) the inherited environment of the child.
  void setEnvironment(std::map<std::string, std::string> environment) { environment_ = std::move(environment); }
  // Runs the child as this user (its ids and groups); nullopt runs it as this process.
  void setUser(std::optional<std::string> userName) { user_ = std::move(userName); }
  void shouldShowprogress(bool show) { showProgress_ = show; }
  // Not owned; called only in the asynchronous mode.
  void setDelegate(std::weak_ptr<VDCommandDelegate> delegate) { delegate_ = std::move(delegate); }

  const std::string& commandString() const { return program_; }
  const std::vector<std::string>& commandArguments() const { return arguments_; }

  bool isRunning() const;
  pid_t processIdentifier() const;

  // Runs the program and waits for it. The result is its whole standard output; standard error, when not
  // empty, goes to error (nullopt otherwise). processID gets the child's id. nullopt when the program
  // could not be started (error then says why).
  std::optional<std::string> excecute(std::optional<std::string>& error, pid_t& processID);
  // Starts the program and returns at once; output and error chunks and the completion go to the delegate.
  // False when it could not be started (onTaskCompletion has then been called).
  bool launch();
  // Waits for a launched program to end.
  void waitUntilExit();
  // Kills the running program (SIGKILL).
  bool terminate();

  // How the last run ended: exit status, signal, start error.
  platform::ProcessResult lastResult() const;

  // --- The delete commands' form: the synchronous run's contract ---
  std::optional<std::string> excecuteForDelete(std::optional<std::string>& error, pid_t& processID);

  // --- The chunk-file mode ---
  // Output kinds that spill complete lines into chunk files; any other kind keeps all output in outStr().
  static constexpr std::int32_t kListingKind = 1;
  static constexpr std::int32_t kSearchKind = 2;
  static constexpr std::size_t kSpillCharacters = 51200;
  static constexpr std::size_t kMaxHeldCharacters = 16 * kSpillCharacters;
  static constexpr std::size_t kMaxErrorBytes = 64 * 1024;

  // The folder of the chunk files; nullopt keeps the folder set before.
  void setListingPath(std::optional<std::string> folder);
  // The clock whose time names the chunk files (default: the real clock).
  void setClock(std::shared_ptr<platform::Clock> clock);
  // The serial queue the chunk-file mode calls its delegate on (default: a queue of its own).
  void setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue);
  // Starts the program and returns at once. Output is kept in outStr() (decoded as UTF-8, else through the
  // 8-bit fallback) and, for kinds 1 and 2, spilled into chunk files; error text in errorStr(). The end
  // comes through one ztsTaskFinished, also for a program that could not start (errorStr() says why) and
  // for chunk files that could not be written (their lines stay in outStr() while they fit in the bound;
  // errorStr() says so). A run killed at the bound ends with an empty outStr() and errorStr() saying why.
  // False when a run of this object is still going.
  bool performAsynchronousExecutionFor(std::int32_t kind, std::optional<std::string> folder);
  // Ends the run at once, with no ztsTaskFinished (the caller has given up on it).
  void stopProcess();
  // Asks the program to end (SIGTERM); the run then ends as usual, with its ztsTaskFinished.
  void stopProcessForRestore();
  // What the current (or last) chunk-file run collected; emptied when the next one starts.
  std::string outStr() const;
  std::string errorStr() const;
  const std::string& listingFolderPath() const { return listingFolderPath_; }
  // A chunk file's name: the local time as "yyyy-MM-dd HH-mm-ss-SSS", then "-" and a counter that keeps two
  // files of one millisecond apart.
  static std::string chunkFileName(std::chrono::system_clock::time_point now, std::uint64_t counter);

 private:
  struct Life;
  std::unique_ptr<platform::Process> makeProcess() const;
  // Requires: mutex_ held.
  void appendOutputLocked(std::string_view chunk);
  void spillLocked();
  void stopAtBoundLocked();
  void finishRun(const platform::ProcessResult& result, std::uint64_t run);

  std::string program_;
  std::vector<std::string> arguments_;
  std::string password_;
  std::map<std::string, std::string> environment_;
  std::optional<std::string> user_;
  bool showProgress_ = false;
  std::weak_ptr<VDCommandDelegate> delegate_;

  mutable std::mutex mutex_;
  std::unique_ptr<platform::Process> process_;
  bool running_ = false;
  platform::ProcessResult lastResult_;

  // The chunk-file mode (under mutex_ unless said otherwise).
  std::shared_ptr<Life> life_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::DispatchQueue> callbackQueue_;
  std::string listingFolderPath_;  // set only while no run is going
  std::int32_t executerType_ = 0;
  std::uint64_t run_ = 0;
  bool stopped_ = false;
  std::string outStr_;
  std::size_t outCharacters_ = 0;
  std::string errorStr_;
  // Bytes of a character cut at the end of a read, per stream.
  std::string pendingOut_;
  std::string pendingError_;
  std::int64_t outputCount_ = 0;
  std::uint64_t spillCounter_ = 0;
  std::string spillFailure_;
  // The run was killed at the bound; later output is dropped.
  std::string boundFailure_;
};

}  // namespace velmor
