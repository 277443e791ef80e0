// The progress records a watching browser of the web console reads: one XML element per item, in the three
// forms the console knows (preparing the file list, progress, stop). Every value is escaped before it goes
// into its attribute, so a file name never adds attributes or elements to what the console parses.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class ConsoleProgressItem {
 public:
  // The fields of a progress item; the rest of the element is fixed.
  struct Progress {
    std::string fname, type, fsize, cumsize, totrfsize, trfrate, totpers, telapse, tleft;
  };

  static std::string preparing(std::string_view opType, std::string_view username, std::string_view prgtype);
  static std::string progress(const Progress& values, std::string_view opType, std::string_view username,
                              std::string_view prgtype);
  static std::string stop(std::string_view opType, std::string_view username, std::string_view prgtype);

  // The same three items as attributes for the WebSocket route: a JSON object with the element's fourteen
  // attribute names, the values unescaped.
  static nlohmann::json preparingAttributes(std::string_view opType, std::string_view username,
                                            std::string_view prgtype);
  static nlohmann::json progressAttributes(const Progress& values, std::string_view opType,
                                           std::string_view username, std::string_view prgtype);
  static nlohmann::json stopAttributes(std::string_view opType, std::string_view username,
                                       std::string_view prgtype);

  // The key of the current file's transfer mode in the progress messages' "progressData" (spelled so by
  // every writer and reader of those messages).
  static constexpr std::string_view kTransferModeKey = "tansferMode";

  // "1" for full transfers, "2" for incremental ones, "4" for a synced file; empty for any other mode.
  static std::string typeForTransferMode(std::string_view mode);
  // The fields from a progress dictionary ("filename", "Remotefilesize", … and the transfer mode under
  // modeKey); numbers are taken as their text, missing keys as empty.
  static Progress fromProgressData(const platform::PlistDict& data, std::string_view modeKey);
};

}  // namespace velmor::daemon
