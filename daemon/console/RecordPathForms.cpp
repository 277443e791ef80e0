#include "daemon/console/RecordPathForms.h"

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

}  // namespace velmor::daemon
