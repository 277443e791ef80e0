// A list file of one storage-utility request (the rename pairs, the put-back items): made with mkstemp in
// the user's private run folder under a name beginning with the given prefix, 0600, written whole before
// anyone reads it, and removed when the object goes. One file per request, so two requests never share
// one. Not synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::app {

class RunListFile {
 public:
  // The lines joined by "\n", no final line feed. nullopt (error set) when the file cannot be made.
  static std::optional<RunListFile> make(std::string_view prefix, const std::vector<std::string>& lines,
                                         std::string& error);
  // A value that cannot be a line of a list: it holds a line feed, a carriage return or a NUL.
  static bool breaksLines(std::string_view value);

  RunListFile(RunListFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  RunListFile& operator=(RunListFile&& other) noexcept;
  RunListFile(const RunListFile&) = delete;
  RunListFile& operator=(const RunListFile&) = delete;
  ~RunListFile();

  const std::string& path() const { return path_; }
  // The first line as written.
  std::string firstLine() const;

 private:
  explicit RunListFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace velmor::app
