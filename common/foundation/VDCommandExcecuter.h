// The one way a program starts the storage utility (or another outside program): argument vector, never a
// shell; the child's own environment gets the run's password (RSYNC_PASSWORD) and any extra entries, the
// parent's environment never does. One run at a time per object; configure before running. isRunning(),
// processIdentifier() and terminate() are safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/foundation/VDCommandDelegate.h"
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

 private:
  std::unique_ptr<platform::Process> makeProcess() const;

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
};

}  // namespace velmor
