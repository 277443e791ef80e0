// Turns every daemon message into calls on the screens and the main controller: progress to the
// core-operation router, the other types by the table of the application's dispatch (remote-management
// commands, the older job progress, version-restore events, alerts), and the screens' reset after a loss
// of the link. Files the daemon writes for the web console are taken with care: the preferences only by
// whitelisted keys of the right kind, paths only when absolute, normalised and inside the home or a
// mounted volume, and a local backup set replaced only by a temporary set that reads as a list. Main
// thread only; host, screens and router are kept alive by the main controller.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/link/AppScreens.h"
#include "app/link/CoreOperations.h"
#include "app/link/DaemonLinkReceiver.h"
#include "app/link/MainControllerActions.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class DaemonMessageDispatch : public DaemonLinkReceiver {
 public:
  // The kinds a preference the web console may set can take.
  enum class PreferenceKind { Flag, Number, Text };
  using PreferenceWhitelist = std::map<std::string, PreferenceKind>;
  // The application's general settings.
  static PreferenceWhitelist defaultPreferenceWhitelist();

  DaemonMessageDispatch(MainControllerActions& host, AppScreens screens, CoreOperations& operations,
                        PreferenceWhitelist whitelist = defaultPreferenceWhitelist());

  void didReceiveIPCMessageOperationForProgress(const nlohmann::json& progress) override;
  void didReceiveIPCMessage(const DaemonMessageFields& fields) override;
  // The daemon's answers to the schedule editor's changes and to the account settings' changes.
  bool takesAtOnce(const DaemonMessageFields& fields) override;
  void daemonLinkWasLost() override;

  // A remote-management message's data.
  void updateClientUI(const nlohmann::json& data);
  void updateFileCountUI(const nlohmann::json& details);

  // The values of the remote-details file that pass the whitelist, set in the preferences and traced;
  // the others are traced and dropped. Returns how many were set.
  std::size_t mergeRemotePreferences(const platform::PlistDict& remote);
  // The path when it is absolute, normalised, and inside the home or on a mounted volume; else nullopt.
  std::optional<std::string> confinedPath(const std::string& path) const;

 private:
  void olderJobProgress(const DaemonMessageFields& fields);
  void versionRestore(const DaemonMessageFields& fields);
  void archiveCleanup(const DaemonMessageFields& fields);
  void scanningStatus(const nlohmann::json& data);
  void remoteSettings(const nlohmann::json& data);
  void lockDetails(const std::string& tabType);
  void refreshRestoreTree(const nlohmann::json& data);
  // Replaces the local backup set by the temporary one the daemon wrote; false (the set kept) when the
  // temporary file is missing or is not a list.
  bool takeTemporaryLocalBackupSet();
  void reloadOnlineBackupSet();
  void reloadLocalBackupSet();
  std::optional<std::string> readRemoteText(const std::string& name) const;
  bool isForSignedInAccount(const std::string& account) const;

  MainControllerActions& host_;
  AppScreens screens_;
  CoreOperations& operations_;
  PreferenceWhitelist whitelist_;
};

}  // namespace velmor::app
