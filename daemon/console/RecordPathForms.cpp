#include "daemon/console/RecordPathForms.h"

#include "daemon/console/RecordDatabaseDetails.h"

namespace velmor::daemon {

namespace pathformsdetail {

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace pathformsdetail

std::string RecordPathForms::windowsConversion(std::string_view text) {
  using pathformsdetail::replaceAll;
  return "\\" + replaceAll(replaceAll(text, "/", "\\"), "'", "''");
}

std::string RecordPathForms::recordForm(std::string_view serverPath, bool storageService) {
  if (!storageService) return windowsConversion(serverPath);
  return windowsConversion(pathformsdetail::replaceAll(serverPath, "\\", "!%"));
}

std::string RecordPathForms::lookupForm(std::string_view serverPath, bool storageService) {
  std::string form = recordForm(serverPath, storageService);
  if (form.starts_with("\\\\\\")) form.erase(0, 1);
  return form;
}

std::string RecordPathForms::serverForm(std::string_view recordPath, bool storageService) {
  using pathformsdetail::replaceAll;
  std::string text = replaceAll(replaceAll(recordPath, "\\", "/"), "''", "'");
  if (storageService) text = replaceAll(text, "!%", "\\");
  if (!text.empty()) text.erase(0, 1);
  return text;
}

std::string RecordPathForms::addingMachineFolder(std::string_view path, std::string_view machineFolder) {
  if (machineFolder.empty()) return std::string(path);
  return "/" + std::string(machineFolder) + std::string(path);
}

std::string RecordPathForms::removingMachineFolder(std::string_view serverPath,
                                                   std::string_view machineFolder) {
  if (machineFolder.empty()) return std::string(serverPath);
  std::string_view rest = serverPath;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  rest.remove_prefix(slash);
  while (rest.size() > 1 && rest.front() == '/' && rest[1] == '/') rest.remove_prefix(1);
  return std::string(rest);
}

std::string RecordPathForms::joiningComponents(std::string_view first, std::string_view second) {
  std::string out(first);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (!second.empty() && second.front() == '/') second.remove_prefix(1);
  if (!second.empty()) {
    if (out.empty() || out.back() != '/') out += '/';
    out += second;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string RecordPathForms::backupEntryForm(std::string_view path, std::string_view machineFolder,
                                             std::string_view subAccountFolder, bool storageService) {
  std::string text(path);
  if (!machineFolder.empty()) text = joiningComponents("/" + std::string(machineFolder), text);
  if (!subAccountFolder.empty()) text = joiningComponents(subAccountFolder, text);
  return recordForm(text, storageService);
}

std::optional<std::string> RecordPathForms::subAccountPathForUser(std::string_view account) {
  const auto value = RecordDatabaseDetails::valueForKey(account, "Subaccount Path");
  if (!value || !value->isString()) return std::nullopt;
  return value->stringValue();
}

std::string RecordPathForms::subAccountFolderOfBackups(std::string_view) { return {}; }

}  // namespace velmor::daemon
