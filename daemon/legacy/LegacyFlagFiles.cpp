/*
 * Works out the path of each small flag or preference file from a configuration key, then reads
 * and writes it through two shared helpers. Writes go through writeRootFile, which replaces the
 * file as root's with mode 0644; reads go through readBounded, which refuses whatever is no
 * regular file or is over its limit. The second throttle file and the pause flag have no key of
 * their own: their paths derive from the account's throttle path, so an account name refused there
 * is refused for them too. No state is kept between calls, and failures come back as false or
 * nullopt.
 */
#include "daemon/legacy/LegacyFlagFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace legacy_flag_detail {

constexpr std::size_t kMaxFlagBytes = 4096;

bool writeRootFile(const std::string& path, std::string_view text) {
  return platform::SecureFile::writeAtomically(path, text, 0644, platform::SecureFile::Owner{0, 0}).ok();
}

// A regular file's content, not through a link and at most limit bytes; nullopt otherwise. missing is set
// when nothing is at the path.
std::optional<std::string> readBounded(const std::string& path, std::size_t limit, bool* missing = nullptr) {
  // Cleared first, so a file that exists but fails a later test is never taken for a missing one.
  if (missing) *missing = false;
  platform::SecureFile::Status status;
  const platform::SecureFile::Fd fd = platform::SecureFile::openForReading(path, &status);
  if (!fd) {
    // Only ENOENT counts as missing. Any other failure to open leaves the flag false, which keeps
    // storeDaemonPreference from creating a new file over one it could not read.
    if (missing) *missing = status.error == ENOENT;
    return std::nullopt;
  }
  struct stat st {};
  // The test is made on the open descriptor, so it concerns the very file that is read even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit)
    return std::nullopt;
  auto bytes = platform::SecureFile::readAll(fd.get(), limit);
  // The file may have grown since fstat, so the size of what was read is checked again.
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return bytes;
}

std::optional<std::string> besideThrottleFile(std::string_view account, std::string_view name) {
  const auto throttle = LegacyFlagFiles::throttleFile(account);
  if (!throttle) return std::nullopt;
  return platform::Paths::join(platform::Paths::parent(*throttle), std::string(name));
}

bool setCancelFlag(std::string_view text) {
  const auto path = ConfiguredPath::forKey("RSyncCancelFilePath");
  if (!path) return false;
  // The flag's folder is a machine folder of the daemon's own: made when missing.
  std::error_code ignored;
  // An error here needs no handling of its own: without the folder the write below fails and false
  // is returned.
  std::filesystem::create_directories(platform::Paths::parent(*path), ignored);
  return writeRootFile(*path, text);
}

}  // namespace legacy_flag_detail

using namespace legacy_flag_detail;

bool LegacyFlagFiles::startRSyncOperation() { return setCancelFlag(""); }

bool LegacyFlagFiles::stopRSyncOperation() { return setCancelFlag(kStopTransfers); }

std::optional<std::string> LegacyFlagFiles::throttleFile(std::string_view account) {
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  return ConfiguredPath::forKey("BandwidthThrottleFilePathForZts", {account});
}

std::optional<std::string> LegacyFlagFiles::secondThrottleFile(std::string_view account) {
  return besideThrottleFile(account, "VDThrottleB.txt");
}

std::optional<std::string> LegacyFlagFiles::pauseFile(std::string_view account) {
  return besideThrottleFile(account, "pause.txt");
}

bool LegacyFlagFiles::setPauseState(std::string_view account, bool paused) {
  if (account.empty()) return false;
  const auto path = pauseFile(account);
  return path && writeRootFile(*path, paused ? "1" : "0");
}

bool LegacyFlagFiles::writeThrottleFiles(std::string_view account, std::string_view text) {
  const auto first = throttleFile(account);
  const auto second = secondThrottleFile(account);
  // Both paths must be known before either file is touched.
  if (!first || !second) return false;
  // The second write is tried even when the first failed, so false can also mean that one of the
  // two files already holds the new text.
  const bool wroteFirst = writeRootFile(*first, text);
  const bool wroteSecond = writeRootFile(*second, text);
  return wroteFirst && wroteSecond;
}

std::optional<std::string> LegacyFlagFiles::readThrottleFile(std::string_view account) {
  const auto path = throttleFile(account);
  if (!path) return std::nullopt;
  return readBounded(*path, kMaxFlagBytes);
}

// Fractions are cut, not rounded: 100.9 and "100.9" both give 100, while 101, -0.5 and "5." give
// nullopt.
std::optional<std::int64_t> LegacyFlagFiles::throttlePercentage(const nlohmann::json& value) {
  double number = -1;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // Compared while still unsigned, so a number beyond the signed 64-bit range is refused before
    // the conversion below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > 100) return std::nullopt;
    const std::int64_t whole = value.get<std::int64_t>();
    if (whole < 0 || whole > 100) return std::nullopt;
    return whole;
  } else if (value.is_number_float()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Digits, then at most one point and digits: no sign, blank, exponent or other text.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // True for an empty text as well, which is why the emptiness of both parts is tested
    // separately.
    const auto digitsOnly = [](const std::string& s) {
      return s.find_first_not_of("0123456789") == std::string::npos;
    };
    // At most three digits reach std::stod, so it cannot throw for range; "250" passes here and is
    // refused by the range test below.
    if (whole.empty() || whole.size() > 3 || !digitsOnly(whole) || !digitsOnly(fraction) ||
        (point != std::string::npos && fraction.empty()) || fraction.size() > 16)
      return std::nullopt;
    // Only the whole part is converted. "99.9999999999999999" therefore gives 99, where a double
    // of the full text would round to 100.
    number = std::stod(whole);
  } else {
    return std::nullopt;
  }
  // Written as a negation so that NaN is refused too. The range is settled before the cast because
  // casting a double that does not fit the integer type is undefined.
  if (!(number >= 0) || number >= 101) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(number);
  if (whole > 100) return std::nullopt;
  return whole;
}

std::optional<platform::PlistDict> LegacyFlagFiles::readDaemonPreferences() {
  const auto path = ConfiguredPath::forKey("DeamonPreferencePath");
  if (!path) return std::nullopt;
  const auto bytes = readBounded(*path, kMaxPreferenceBytes);
  if (!bytes) return std::nullopt;
  const auto parsed = platform::PropertyList::parse(*bytes);
  if (!parsed || !parsed->asDict()) return std::nullopt;
  return *parsed->asDict();
}

bool LegacyFlagFiles::storeDaemonPreference(const std::string& key, const platform::PlistValue& value,
                                            bool createWhenMissing) {
  const auto path = ConfiguredPath::forKey("DeamonPreferencePath");
  if (!path) return false;
  bool missing = false;
  platform::PlistDict preferences;
  if (const auto bytes = readBounded(*path, kMaxPreferenceBytes, &missing)) {
    const auto parsed = platform::PropertyList::parse(*bytes);
    // Content that does not parse to a dictionary is left alone, since writing now would lose
    // whatever it holds.
    if (!parsed || !parsed->asDict()) return false;
    preferences = *parsed->asDict();
  } else if (!missing || !createWhenMissing) {
    return false;
  }
  preferences[key] = value;
  // The whole dictionary is written back, so the other keys read above keep their values.
  return writeRootFile(*path, platform::PropertyList::toXml(platform::PlistValue(preferences)));
}

}  // namespace velmor::daemon
