/*
 * Builds the computer menu as plain values, without touching a widget. localComputers and
 * deviceInformation read the files; their results go into setNickNameMenu, which words the titles
 * and picks the entry to show. machineIdChanged later answers a choice by position in that same
 * list, so the list must not be reordered between the two calls.
 */
#include "app/restore/ComputerMenu.h"

#include "common/apphelpers/DKXMLParserController.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::app {

// Compares against explicit ASCII ranges, so the result does not depend on the locale, and each
// byte of a non-ASCII letter is refused. With "/" excluded too, an accepted id is always a single
// path component. The limit of 128 counts bytes.
bool ComputerMenu::isSafeId(const std::string& id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  for (const char c : id) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// Each line is parsed as an XML document of its own, so one damaged line loses only its own
// entries. File order is kept and duplicates are not merged.
std::vector<ComputerMenu::Computer> ComputerMenu::localComputers(const std::string& pathListFile,
                                                                 const std::function<void(const std::string&)>& trace) {
  std::vector<Computer> computers;
  const auto text = loadStringFromFile(pathListFile);
  if (!text) return computers;
  for (const std::string& line : splitKeepingEmpty(*text, '\n')) {
    DKXMLParserController parser(line);
    if (!parser.parseXML()) continue;
    for (const auto& attributes : parser.iTemArray()) {
      const auto nick = attributes.find("nickname");
      if (nick == attributes.end()) continue;
      const auto root = attributes.find("serverroot");
      // A missing server root becomes an empty id, which isSafeId refuses, so such an entry is
      // skipped with a trace.
      const std::string id = root == attributes.end() ? std::string() : root->second;
      if (!isSafeId(id)) {
        if (trace) trace("Skipping a device list entry whose server root is not a plain name");
        continue;
      }
      computers.push_back({id, nick->second});
    }
  }
  return computers;
}

// An id that is absent or not a string stays empty; the menu code checks for that so an empty id
// never matches an entry.
std::optional<ComputerMenu::DeviceInformation> ComputerMenu::deviceInformation(const std::string& file) {
  const auto stored = platform::PropertyList::readFile(file);
  if (!stored || !stored->asDict()) return std::nullopt;
  DeviceInformation info;
  const auto& dict = *stored->asDict();
  if (const auto it = dict.find("device_id"); it != dict.end() && it->second.asString()) info.deviceId = *it->second.asString();
  if (const auto it = dict.find("server_root"); it != dict.end() && it->second.asString())
    info.serverRoot = *it->second.asString();
  return info;
}

// For ids a, b, c with this machine b and c shown before, c is selected and b is titled as this
// computer; at sign-in b is selected instead.
ComputerMenu::Menu ComputerMenu::setNickNameMenu(const std::vector<Computer>& list, bool localMode,
                                                 const std::optional<DeviceInformation>& device, bool fromLogin,
                                                 const std::string& shownId, const std::string& folderName) {
  Menu menu;
  if (list.empty()) {
    menu.titles.push_back(localMode ? folderName : std::string());
    return menu;
  }
  // Kept apart because their priority is settled only after the whole list has been seen. If an id
  // occurs twice, the later position wins.
  std::optional<int> atLogin, chosen, thisMachine;
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    const Computer& entry = list[static_cast<std::size_t>(i)];
    std::string title = entry.nickName;
    if (device) {
      const std::string& mine = localMode ? device->serverRoot : device->deviceId;
      if (fromLogin && !mine.empty() && entry.id == mine) {
        title = platform::format(kThisComputer, entry.nickName);
        atLogin = i;
      } else {
        if (!shownId.empty() && entry.id == shownId) {
          title = entry.id == device->deviceId ? platform::format(kThisComputer, entry.nickName) : entry.nickName;
          chosen = i;
        }
        // On a local device either of this machine's two ids marks the entry; online only the
        // device id does.
        if ((!device->deviceId.empty() && entry.id == device->deviceId) ||
            (localMode && !device->serverRoot.empty() && entry.id == device->serverRoot)) {
          title = platform::format(kThisComputer, entry.nickName);
          thisMachine = i;
        }
      }
    }
    menu.titles.push_back(title);
  }
  // At sign-in this machine is shown whatever was shown before.
  menu.selected = atLogin ? *atLogin : chosen ? *chosen : thisMachine ? *thisMachine : 0;
  menu.deviceId = list[static_cast<std::size_t>(menu.selected)].id;
  menu.nickName = list[static_cast<std::size_t>(menu.selected)].nickName;
  return menu;
}

// Positions are compared, not ids, so shownIndex must refer to the same list. An index of -1, as
// Qt reports for no selection, gives nullopt.
std::optional<ComputerMenu::Choice> ComputerMenu::machineIdChanged(const std::vector<Computer>& list, int index,
                                                                   int shownIndex) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return std::nullopt;
  const Computer& entry = list[static_cast<std::size_t>(index)];
  return Choice{entry.id, entry.nickName, index != shownIndex};
}

}  // namespace velmor::app
