/*
 * Reads a script line by line into a Script: blank and "#" lines are dropped, a scope is matched
 * and stripped, and the first word picks the directive that checks the rest. One bad line makes
 * load() return nothing, so a caller gets the whole script or none of it. Directives kept in a
 * list add up in file order, while a repeated single-valued one replaces the earlier value.
 */
#include "Script.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace standin {

namespace {

// The number must fill the whole text: "", "12x", " 12" and a value too large for long long all
// fail. A minus sign is accepted, so callers check the range themselves.
bool readNumber(const std::string& text, long long& out) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, out);
  return result.ec == std::errc() && result.ptr == end;
}

// Takes two digits a byte, so "4f4b" gives "OK". The end pointer check refuses a pair that is only
// half hex, such as "4g", which from_chars would otherwise read as 4.
bool decodeHex(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (result.ec != std::errc() || result.ptr != text.data() + i + 2) return false;
    out += static_cast<char>(value);
  }
  return true;
}

// Splits at the first blank only: "3 disk full" gives "3" and "disk full", so message texts keep
// their inner blanks. Without a blank the second part is empty.
std::pair<std::string, std::string> firstWord(const std::string& line) {
  const auto blank = line.find(' ');
  return {line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)};
}

}  // namespace

std::optional<Script> Script::load(const char* path, int call, std::string_view command, std::string* error) {
  Script script;
  if (path == nullptr || *path == '\0') return script;
  std::ifstream in(path);
  if (!in) {
    *error = std::string("cannot read the script ") + path;
    return std::nullopt;
  }
  for (std::string line; std::getline(in, line);) {
    // The colon > 0 test keeps out an empty scope, which all_of would pass as a number and stoi
    // would then throw on.
    if (line.empty() || line[0] == '#') continue;
    // "n: directive" applies to the n-th run only, "command: directive" to runs of that command only.
    if (const auto colon = line.find(": "); colon != std::string::npos && colon > 0) {
      const std::string scope = line.substr(0, colon);
      const bool number = std::all_of(scope.begin(), scope.end(), [](char c) { return c >= '0' && c <= '9'; });
      // A blank is not allowed in a scope, so "error disk: full" stays whole as an error text
      // containing a colon.
      const bool name = std::all_of(scope.begin(), scope.end(),
                                    [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
      if (number || name) {
        // On run 2 "2: exit 5" becomes "exit 5"; on other runs the line is skipped before its
        // directive is checked. Only one scope is stripped, and one made of digits alone is always
        // a run number, never a command.
        if (number ? std::stoi(scope) != call : scope != command) continue;
        line = line.substr(colon + 2);
      }
    }
    const auto [word, rest] = firstWord(line);
    long long number = 0;
    bool ok = true;
    if (word == "error") {
      script.errors.push_back(rest);
    } else if (word == "error-after") {
      const auto [count, text] = firstWord(rest);
      ok = readNumber(count, number) && number >= 0;
      // The value is stored before ok is tested, which does no harm because a failed line discards
      // the whole script below.
      script.errorAfterFiles = static_cast<std::size_t>(number);
      script.errorAfterText = text;
    } else if (word == "output") {
      script.outputLines.push_back(rest);
    } else if (word == "output-after") {
      const auto [count, text] = firstWord(rest);
      ok = readNumber(count, number) && number >= 0;
      script.outputAfterFiles = static_cast<std::size_t>(number);
      script.outputAfterText = text;
    } else if (word == "db-size") {
      ok = readNumber(rest, number) && number >= 0;
      script.databaseSize = static_cast<unsigned long long>(number);
    } else if (word == "quota-total") {
      ok = readNumber(rest, number) && number >= 0;
      script.quotaTotalBytes = static_cast<unsigned long long>(number);
    } else if (word == "stderr") {
      script.stderrLines.push_back(rest);
    } else if (word == "vdzts-error") {
      // Shares the list of "stderr", so lines from the two directives keep their order in the
      // script.
      script.stderrLines.push_back("vdzts error: " + rest);
    } else if (word == "synthetic") {
      ok = readNumber(rest, number) && number > 0;
      script.syntheticEntries = static_cast<std::size_t>(number);
    } else if (word == "rate") {
      ok = !rest.empty();
      script.transferRate = rest;
    } else if (word == "quota") {
      const auto [used, others] = firstWord(rest);
      const auto [total, count] = firstWord(others);
      // Exactly three words are needed: a fourth would be left in count after a blank and is
      // refused. The figures stay text and are not checked as numbers.
      ok = !used.empty() && !total.empty() && !count.empty() && count.find(' ') == std::string::npos;
      script.quotaUsed = used;
      script.quotaTotal = total;
      script.quotaCount = count;
    } else if (word == "error-text") {
      script.errorFileLines.push_back(rest);
    } else if (word == "short") {
      ok = readNumber(rest, number) && number > 0;
      script.shortLines.push_back(static_cast<std::size_t>(number));
    } else if (word == "check-status") {
      ok = !rest.empty();
      script.checkStatus = rest;
    } else if (word == "exit") {
      // The range is that of an exit status, which keeps only its low 8 bits on POSIX systems, so
      // 256 would come out as 0.
      ok = readNumber(rest, number) && number >= 0 && number <= 255;
      script.exitCode = static_cast<int>(number);
    } else if (word == "slow") {
      ok = readNumber(rest, number) && number >= 0;
      script.slowMilliseconds = static_cast<int>(number);
    } else if (word == "hang") {
      ok = rest.empty();
      script.hang = true;
    } else if (word == "split") {
      const auto [bytes, pause] = firstWord(rest);
      long long milliseconds = 0;
      ok = readNumber(bytes, number) && number > 0 && readNumber(pause, milliseconds) && milliseconds >= 0;
      script.splitBytes = static_cast<std::size_t>(number);
      script.splitMilliseconds = static_cast<int>(milliseconds);
    } else if (word == "raw") {
      std::string bytes;
      ok = decodeHex(rest, bytes);
      script.raw.push_back(bytes);
    } else if (word == "stderr-flood") {
      ok = readNumber(rest, number) && number > 0;
      script.stderrFloodBytes = static_cast<std::size_t>(number);
    } else if (word == "nolf") {
      ok = rest.empty();
      script.noFinalLineFeed = true;
    } else if (word == "progress") {
      // With at most 99 lines, Run::transfer() can give each a different whole percentage from 1
      // to 99.
      ok = readNumber(rest, number) && number >= 0 && number <= 99;
      script.progressLines = static_cast<int>(number);
    } else {
      // An unknown word is an error too, so a misspelled directive cannot pass as a script that
      // does nothing.
      ok = false;
    }
    if (!ok) {
      *error = "unreadable script line: " + line;
      return std::nullopt;
    }
  }
  return script;
}

}  // namespace standin
