// Writes the run's output (the --o file, else standard output) as the script shapes it: whole lines, or
// pieces of a fixed size with a pause between them, optionally without the last line feed. Owned by the
// run; one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace standin {

class OutputWriter {
 public:
  // fd is borrowed and stays open; splitBytes 0 writes every piece whole.
  OutputWriter(int fd, std::size_t splitBytes, int splitMilliseconds, bool noFinalLineFeed);

  void line(std::string_view text);
  void raw(std::string_view bytes);
  // Ends the output: the held line feed is written unless the last line is to go without it.
  void finish();

 private:
  void emit(std::string_view bytes);

  int fd_;
  std::size_t splitBytes_;
  int splitMilliseconds_;
  bool noFinalLineFeed_;
  bool lineFeedHeld_ = false;
  std::size_t sinceLastPiece_ = 0;
};

}  // namespace standin
