// The storage utility's string encoding of a password or a key: the text, escaped in the storage service's
// form or the older one and preceded by the prefix the utility expects, goes into a command file named by
// "--utf8-cmd="; the utility writes the encoding to an out file named in it. Both files are 0600 files of a
// 0700 folder made inside the user's work folder, removed when the run ends; the text never reaches the
// command line or a trace. A run that outlasts the time-out is stopped and gives nothing. The call blocks
// until the utility has ended; safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace velmor::app {

class UtilityStringEncoder {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{30};

  struct Options {
    std::string executable;    // "ExecuterPathZTS"
    std::string workFolder;    // a folder of the user, made when missing
    std::string encodePrefix;  // the 10 characters the utility's string encoding expects
    std::chrono::milliseconds timeout = kDefaultTimeout;
    std::function<void(const std::string&)> trace;
  };

  explicit UtilityStringEncoder(Options options);

  // The utility's encoding of the text, escaped first in the storage service's form (cluForm) or the
  // older one; "" when the run fails or writes nothing.
  std::string encode(const std::string& text, bool cluForm) const;

 private:
  void trace(const std::string& line) const;

  Options options_;
};

}  // namespace velmor::app
