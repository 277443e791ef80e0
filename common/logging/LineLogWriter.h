// The unbuffered line logger shared by DKLogger and ClientDKLogger: each call builds one entry, rewrites
// it and appends it at once on the caller's thread. The two differ only in their flavour (bundle look-up
// of the formats, size checks). Stateless apart from the test clock and the last session name; safe to
// call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace velmor {

class LineLogWriter {
 public:
  using Message = std::optional<std::string_view>;
  using TimePoint = std::chrono::system_clock::time_point;

  // Size past which a checked file is moved aside.
  static constexpr std::uint64_t kLogSizeLimit = 512'000;
  // Characters of a file's end that getUTT8StringFromFile returns.
  static constexpr std::size_t kTailLength = 13'312;

  struct Flavor {
    bool localizedFormats;  // date and name formats looked up in the bundle first
    bool checksSize;        // the monitor trace and the interactive session log are size-checked
  };

  enum class Trace { Interactive, Daemon, AppInterface, Monitor };

  explicit constexpr LineLogWriter(Flavor flavor) : flavor_(flavor) {}

  void logMsg(Message message, int type, std::optional<std::string_view> toFile) const;
  void trace(Trace which, Message message) const;
  void logDaemonSession(Message message) const;
  void logDunmeerSession(Message message) const;
  void writeErrorMessageForScheduledBackup(Message message) const;

  void clearLogs(const std::string& path) const;
  void insertCDPSessionLogFile(const std::string& sessionFile, const std::string& toFile) const;
  std::string constructSessionFileNameforOperarion(std::int32_t operation) const;
  std::string constructSessionFileNameforOperarion(std::int32_t operation, TimePoint now) const;
  void clearErrorLogForScheduledBackup() const;
  std::string getErrorLogContentForScheduledBackup() const;
  static std::string getUTT8StringFromFile(const std::string& path);
  // The same with the number of characters to keep.
  static std::string getUTT8StringFromFile(const std::string& path, std::size_t length);

  // Dates of every line logger's entries come from this clock (the real one unless a test sets another;
  // nullptr restores it).
  static void setClock(std::shared_ptr<platform::Clock> clock);

 private:
  Flavor flavor_;
};

}  // namespace velmor
