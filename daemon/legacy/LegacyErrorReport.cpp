#include "daemon/legacy/LegacyErrorReport.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilityListings.h"
#include "daemon/legacy/LegacyErrorClassifier.h"
#include "daemon/legacy/RsyncCompletion.h"
#include "daemon/legacy/ZTSErrorVocabulary.h"

namespace velmor::daemon {

namespace legacy_error_report_detail {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool containsAnyCase(std::string_view text, std::string_view part) {
  const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = text.find(separator, at);
    if (next == std::string_view::npos) {
      parts.emplace_back(text.substr(at));
      return parts;
    }
    parts.emplace_back(text.substr(at, next - at));
    at = next + separator.size();
  }
}

bool marksFailedFile(std::string_view line) {
  static constexpr std::string_view kMarkers[] = {"SFERROR",
                                                  "[skipped-over limit]",
                                                  "IOERROR",
                                                  "mkstemp",
                                                  "failed: No such file or directory",
                                                  "error in file write",
                                                  "Directory not empty",
                                                  "skipping non-regular",
                                                  "Error in transfer to device"};
  if (containsAnyCase(line, "file name too long")) return true;
  return std::any_of(std::begin(kMarkers), std::end(kMarkers), [&](std::string_view m) { return contains(line, m); });
}

}  // namespace legacy_error_report_detail

using namespace legacy_error_report_detail;

LegacyErrorReportResult LegacyErrorReport::report(const LegacyErrorReportInput& in) {
  LegacyErrorReportResult r;
  std::string all = in.engineOne;
  if (!in.engineTwo.empty()) all += (all.empty() ? "" : "\n") + in.engineTwo;
  const std::string& t = in.time;
  std::set<std::string> counted;  // an online backup counts each file once

  if (!all.empty()) {
    for (const std::string& line : split(all, "\n")) {
      if (contains(line, "failed verification -- update")) {
        const auto kept = in.storageService ? ZTSErrorVocabulary::updateVerificationFailed(line)
                                            : RsyncCompletion::updateVerificationFailed(line);
        if (kept) {
          ++r.verificationFailed;
          const std::string text = "Error:" + *kept + " Reason: failed verification -- update retained";
          r.daemonLog.push_back(text);
          r.sessionFile.push_back(text);
        }
      }
      if (!marksFailedFile(line)) continue;
      r.errorInTransfer = true;
      if (!in.onlineBackup ||
          !(containsAnyCase(line, "file name too long") || contains(line, "No such file or directory") || contains(line, "Path not Found")))
        ++r.failures;

      if (!in.storageService) {
        if (line.size() < 10) continue;
        const auto parts = split(std::string_view(line).substr(9), "\",");
        if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) continue;
        r.daemonLog.push_back("Error: [" + t + "] " + parts[0] + " " + parts[1]);
        r.sessionFile.push_back("Info: [" + t + "] " + parts[0] + " " + parts[1]);
        continue;
      }

      const bool w = line.starts_with("error in file write");
      const bool n = containsAnyCase(line, "file name too long");
      const bool d = contains(line, "Directory not empty");
      const bool tr = contains(line, "Error in transfer to device :");
      const bool io = line.starts_with("IOERROR");
      if (!(io || w || n || d || tr)) continue;
      std::vector<std::string> parts = split(line, ", :");
      if (parts.size() == 1) {
        if (n || d) {
          parts = {DKUtility::getZtsOutFileName(line), n ? "file name too long" : "Directory not empty"};
        } else if (tr) {
          std::string rest = line;
          for (const std::string_view cut : {std::string_view("Error in transfer to device : "),
                                             std::string_view("Error in transfer to device")})
            for (std::size_t at; (at = rest.find(cut)) != std::string::npos;) rest.erase(at, cut.size());
          parts = {rest, "Error in transfer to device"};
        } else {
          parts = split(line, w ? "for" : ", ");
          if (parts.size() < 2) continue;
        }
      }
      std::optional<std::string> file;
      if (n || d || tr)
        file = parts[0];
      else
        file = LegacyErrorClassifier::PathInBack(w ? parts[1] : parts[0]);
      if (!file) continue;
      if (!w) {
        const std::string description = LegacyErrorClassifier::getErrorDescription(parts[1]);
        const std::string m = "Error Info: [" + t + "] " + *file + " " + description;
        r.daemonLog.push_back(m);
        bool count = n;
        if (description == " Reason: No such file or directory" || description == " Reason: Path not Found") {
          r.errorsFile.push_back(m);
          count = true;
        } else {
          r.sessionFile.push_back(m);
        }
        if (count && (in.accountType == 0 || in.accountType == 2) && (!in.onlineBackup || counted.insert(*file).second))
          ++r.tempCount;
      } else {
        const std::string description = LegacyErrorClassifier::getErrorDescription(parts[0]);
        const auto size = in.fileSize ? in.fileSize(*file) : std::nullopt;
        const std::string m = "[Error] File: " + *file + ", " + description +
                              " File size: " + DKUtility::formatedFileSizeAsString(size) +
                              " Description: The destination drive format is of FAT32, so it can backup files only "
                              "up to 4 GB in size.";
        r.daemonLog.push_back(m);
        r.sessionFile.push_back(m);
      }
    }
  }
  // The folders the walk could not open, every time.
  for (const std::string& folder : in.permissionDenied) {
    const std::string text = "Error: " + folder + " Reason: Permission denied";
    r.daemonLog.push_back(text);
    r.sessionFile.push_back(text);
  }
  return r;
}

}  // namespace velmor::daemon
