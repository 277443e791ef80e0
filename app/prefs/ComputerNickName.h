// The computer's name on the server as the general tab edits it: the stored name of the multiple-computer
// file, the check of typed characters, the store, and the rename on the server through the storage
// utility. The utility gets the password and the key as paths of 0600 files in a 0700 folder of the user,
// removed after the run, and the proxy password in its environment; a run longer than the time-out is
// stopped. The rename runs on the thread that calls it (a global queue); its result reaches the field on
// the main queue. Everything else: main thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/prefs/PrefsHost.h"
#include "common/http/ProxyController.h"

namespace velmor::app {

class ComputerNickName {
 public:
  static constexpr std::size_t kShownCharacters = 50;
  static constexpr const char* kRefusal = "This computer name cannot be used.";

  struct Files {
    std::string multiplePCState;  // machine file: account -> {"EnableMultipleMacBackupKey", "MultipleMacFolderName"}
    std::string deviceInfo;       // the account's "device_id"
    std::string proxySettings;
    std::string utility;          // the storage utility
    std::string secretsFolder;    // the user's folder for the runs' secret files
    static Files fromResource(const std::string& account);
  };

  // The signed-in account's facts the utility needs.
  struct Account {
    std::string userName;
    std::string encodedPassword;
    std::string encodedPrivateKey;
    std::string port;  // the whole port argument
    std::string serverAddress;
  };

  // What the field shows: the text and, for a long name, the whole name as tool tip.
  struct Shown {
    std::string text;
    std::string toolTip;
  };

  ComputerNickName(Files files, PrefsHost& host, std::function<Account()> account);

  void setFiles(Files files) { files_ = std::move(files); }
  // The field's text as the person left it, and the callback that shows a name in the field.
  void setFieldText(std::string text) { fieldText_ = std::move(text); }
  const std::string& fieldText() const { return fieldText_; }
  void setShowName(std::function<void(const Shown&)> show) { show_ = std::move(show); }
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // The stored name, else the machine's.
  std::string storedName() const;
  // Shows the stored name unless a rename runs.
  void mpcNamefromFile();
  static Shown shown(const std::string& name);
  // The name the server gets for a typed text (the machine's name when it comes out empty).
  std::string serverName(std::string_view typed) const;
  // The refusal of a typed name that is not one folder name, nullopt when it may be used.
  static std::optional<std::string> refusal(std::string_view typed);

  // Asks the daemon to store the field's name; false (nothing sent) without an account or for a refused name.
  bool saveMPCName();

  // Editing: the text at the start, then each change; returns the text the field keeps.
  void beginEditing(std::string text) { oldMPCName_ = std::move(text); }
  std::string textDidChange(const std::string& text);

  // The rename on the server (dedup-server accounts). Blocks until the utility ends or the time-out.
  void updateMPCNameCLUCommand(bool flag, const std::string& name);
  bool isMPCNameUpdateInProgress() const { return inProgress_.load(); }
  // The utility's arguments for a name with the secret files' paths and the proxy record's option, in order.
  std::vector<std::string> arguments(const std::string& name, const std::string& passwordFile,
                                     const std::string& keyFile, const ProxyController& proxy) const;

 private:
  // The field shows the name (cut in the middle when long).
  void showName(const std::string& name);
  void finishUpdate(bool flag, const std::optional<std::string>& error, bool hasOutput);

  Files files_;
  PrefsHost& host_;
  std::function<Account()> account_;
  std::function<void(const Shown&)> show_;
  std::string fieldText_;
  std::string oldMPCName_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(120)};
  std::atomic<bool> inProgress_{false};
};

}  // namespace velmor::app
