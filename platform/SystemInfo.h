// Facts about this machine: computer name, serial number, the machine identifier shared by every program,
// operating-system version and hardware type. Reads its files afresh on each call; safe from any thread.
// A root folder other than "/" points every file at a fixture tree (tests).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct OSVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text;  // as the system states it ("12", "22.04", "6.1.0-13-amd64")
};

class SystemInfo {
 public:
  explicit SystemInfo(std::string root = "/");

  // PRETTY_HOSTNAME of /etc/machine-info, else the host name; nullopt when neither is set.
  std::optional<std::string> computerName() const;
  // /sys/class/dmi/id/product_serial (readable by root only), else /etc/machine-id; nullopt when neither.
  std::optional<std::string> serialNumber() const;
  // 32 lower-case hex digits derived from /etc/machine-id for this application alone, the same for every
  // program of the system, root or not; never the raw machine id. nullopt when there is no machine id.
  std::optional<std::string> machineIdentifier() const;
  // VERSION_ID of os-release (/etc, then /usr/lib), else the kernel release.
  OSVersion osVersion() const;
  // NAME of os-release (/etc, then /usr/lib), else the kernel's name ("Linux").
  std::string osName() const;
  // The hardware name of uname ("x86_64", "aarch64").
  std::string hardwareType() const;

  // The derivation of machineIdentifier from a machine id of 32 hex digits (empty when it is not one).
  static std::string appSpecificIdentifier(std::string_view machineIdHex);

 private:
  std::string path(std::string_view absolute) const;
  std::string root_;
};

}  // namespace platform
