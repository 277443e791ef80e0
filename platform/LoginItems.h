// The signed-in person's login items: the XDG autostart entries in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart). An item's display name is the Name= of its [Desktop Entry] group; an entry with
// Hidden=true is the person's way of switching an item off, so it is no item. Runs as that person, in their
// own folder. Stateless; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

class LoginItems {
 public:
  // The autostart folder of the current user.
  static std::string folder();
  // The file name of the first entry, in file-name order, whose display name is one of `names`; nullopt when
  // none matches or the folder cannot be read.
  static std::optional<std::string> firstNamed(const std::vector<std::string>& names);
  // Deletes that entry (a link is removed itself, never its target); whether one was removed.
  static bool removeFirstNamed(const std::vector<std::string>& names);
  // Deletes the entry of that file name in the autostart folder; whether it went.
  static bool remove(const std::string& fileName);

  // Makes `program` a login item: the entry `fileName` (which overrides a system entry of the same name)
  // written with Name=, Exec= and TryExec=, atomically, the folder made when missing. Whether it was written.
  static bool add(const std::string& fileName, const std::string& name, const std::string& program);
  // Switches that item off: the same entry written with Hidden=true, so a system entry of that name stays
  // off too. Whether it was written.
  static bool hide(const std::string& fileName, const std::string& name, const std::string& program);
};

}  // namespace platform
