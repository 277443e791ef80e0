// The computer menu of a dedup account's Restore tab: the computers offered (the account's online, or those
// whose backups a local device holds as its device list names them), which one is shown, and what choosing
// another one changes. Ids from the device list come from removable media: only plain names of at most 128
// letters, digits, ".", "_" or "-" (not "." or "..") are taken, the others skipped with a trace. Plain
// values; main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor::app {

class ComputerMenu {
 public:
  static constexpr const char* kThisComputer = "%@ (This Computer)";

  struct Computer {
    std::string id;  // online: the device id; on a local device: its server root
    std::string nickName;
    bool operator==(const Computer&) const = default;
  };
  // This machine's facts: its device id online and its server root on a local device.
  struct DeviceInformation {
    std::string deviceId, serverRoot;
  };
  // The menu as it is to be shown.
  struct Menu {
    std::vector<std::string> titles;  // one empty or folder-named item when no computer is offered
    int selected = 0;
    std::string deviceId, nickName;  // the computer shown; empty when none
    bool operator==(const Menu&) const = default;
  };
  // What choosing an entry changes.
  struct Choice {
    std::string deviceId, nickName;
    bool emptiesRestoreSet = false;  // another computer than the one shown
  };

  static bool isSafeId(const std::string& id);
  // The computers of a device list ("dbpaths.xml"), read line by line: each line holding an element with a
  // nickname gives [serverroot, nickname]. A missing file gives none.
  static std::vector<Computer> localComputers(const std::string& pathListFile,
                                              const std::function<void(const std::string&)>& trace = {});
  // The device information file's two ids; nullopt when the file is missing or no dictionary.
  static std::optional<DeviceInformation> deviceInformation(const std::string& file);

  // The menu of a list: at sign-in this machine's entry is shown; otherwise the one shown before (shownId),
  // else this machine's, else the first. folderName titles the one item of an empty local list.
  static Menu setNickNameMenu(const std::vector<Computer>& list, bool localMode,
                              const std::optional<DeviceInformation>& device, bool fromLogin,
                              const std::string& shownId, const std::string& folderName);
  // The entry at index of the list, against the index shown; nullopt for an index the list does not have.
  static std::optional<Choice> machineIdChanged(const std::vector<Computer>& list, int index, int shownIndex);
};

}  // namespace velmor::app
