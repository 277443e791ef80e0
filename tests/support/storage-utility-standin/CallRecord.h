// The record of one run under <server>/.calls/call-<n>.txt, n counting runs from 1: what the product
// handed over (arguments, input list, secret files, chosen environment), the user the run had, and
// events while it ran ("held", "resumed", "limit <percent>" at each change of the rate it applies,
// "waiting" before a slow file, "cancelled", "hanging", "exit <status>"). Numbers are claimed
// with an exclusive create, so runs that start together never share one. One per run; one thread.
#pragma once

#include <filesystem>
#include <string>

#include "Arguments.h"

namespace standin {

class CallRecord {
 public:
  // Claims the next number; number() is 0 when the record folder cannot be written.
  explicit CallRecord(const std::filesystem::path& server);

  int number() const { return number_; }
  // Writes the facts of the run; replaces the claimed empty file whole.
  void write(const std::string& command, const Arguments& args) const;
  // Adds one event line.
  void event(const std::string& text) const;

 private:
  std::filesystem::path path_;
  int number_ = 0;
};

}  // namespace standin
