// The seven older console channels on their common poll cycle. Each acts on its own account and profile
// only, through the live handlers: account status (the monitor told, queued state changes pushed one per
// cycle), schedule and settings (the store's apply and render), backup sets (the request channel's fetch,
// cleaning and confinement), restore (the destination confined to the profile's home or a volume mounted
// now, the set written to files of its own, starts and stops handed to the older job route), tree view (the
// confined listing, the local backup's index within a deadline) and log (machine information, drive usage,
// system time, session logs, the log list, the local drive, deletion relayed for single names only).
// Answers are written with the escaping writer. Safe to call from any thread; handlers run on the channel's.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleRestores.h"
#include "daemon/remote/OlderChannelFrame.h"

namespace velmor::daemon {

class StartStopChannel : public OlderChannelFrame {
 public:
  static const Kind kKind;
  static constexpr int kPushTries = 3;
  static constexpr std::chrono::seconds kPushRetryWait{2};
  StartStopChannel(const ChannelParams& params, Host host, OlderHost older = {})
      : OlderChannelFrame(params, std::move(host), std::move(older), kKind) {}
  void parseData(const std::string& content) override;

 protected:
  // One queued {"disable", "block"} change per cycle, pushed to the account-status channel.
  void queueWork() override;
};

class ScheduleChannel : public OlderChannelFrame {
 public:
  static const Kind kKind;
  ScheduleChannel(const ChannelParams& params, Host host, OlderHost older = {})
      : OlderChannelFrame(params, std::move(host), std::move(older), kKind) {}
  void parseData(const std::string& content) override;

 protected:
  void queueWork() override;
};

class SettingsChannel : public OlderChannelFrame {
 public:
  static const Kind kKind;
  SettingsChannel(const ChannelParams& params, Host host, OlderHost older = {})
      : OlderChannelFrame(params, std::move(host), std::move(older), kKind) {}
  void parseData(const std::string& content) override;

 protected:
  void queueWork() override;
};

class BackupsetChannel : public OlderChannelFrame {
 public:
  static const Kind kKind;
  BackupsetChannel(const ChannelParams& params, Host host, OlderHost older = {})
      : OlderChannelFrame(params, std::move(host), std::move(older), kKind) {}
  // The content names the set that changed ("Default BackupSet_<profile>" or "LocalBackupSet_<profile>").
  void parseData(const std::string& content) override;

 protected:
  void queueWork() override;
};

class RestoreChannel : public OlderChannelFrame {
 public:
  static const Kind kKind;
  RestoreChannel(const ChannelParams& params, Host host, OlderHost older = {})
      : OlderChannelFrame(params, std::move(host), std::move(older), kKind) {}
  void parseData(const std::string& content) override;

  // The drive the console named last ("path" of setpath as received; at start the chosen local drive).
  std::string currentLocalDrive() const { return currentLocalDrive_; }
  bool isLocalDiskRestore() const { return isLocalDiskRestore_; }

 protected:
  void prepare() override;

 private:
  // The destination as stored: the path when it exists, else below the volumes root; nullopt when refused.
  std::optional<std::string> storeDestination(const std::string& path);
  void startRestore(const ConsoleItemRecord::Attributes& command, const std::string& text, bool local);
  void stopJobs(long type);
  void job(const std::string& type, const std::string& state);
  ConsoleRestores& restores();

  std::string currentLocalDrive_;
  bool isLocalDiskRestore_ = false;
  std::unique_ptr<ConsoleRestores> restores_;
};

class TreeviewChannel : public OlderChannelFrame {
 public:
  static const Kind kKind;
  TreeviewChannel(const ChannelParams& params, Host host, OlderHost older = {})
      : OlderChannelFrame(params, std::move(host), std::move(older), kKind) {}
  void parseData(const std::string& content) override;

 protected:
  void prepare() override;
};

class LogChannel : public OlderChannelFrame {
 public:
  static const Kind kKind;
  LogChannel(const ChannelParams& params, Host host, OlderHost older = {})
      : OlderChannelFrame(params, std::move(host), std::move(older), kKind) {}
  void parseData(const std::string& content) override;
  // Every record of the profile's log indexes, one line each ("\r\n" when there is none).
  std::string fetchLogsAndSend();
};

}  // namespace velmor::daemon
