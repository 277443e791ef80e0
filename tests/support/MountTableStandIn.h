// A mount table kept in a file, with a manual trigger: the test rewrites the table and then pulls the
// trigger, as the kernel would signal a mount. source() hands a change source that wakes on the trigger.
// Header-only; one test thread.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "platform/MountWatch.h"
#include "platform/UniqueFd.h"

namespace testsupport {

class MountTableStandIn {
 public:
  MountTableStandIn(std::string path, const std::string& table)
      : path_(std::move(path)), trigger_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    write(table);
  }

  const std::string& path() const { return path_; }
  // Replaces the table; nothing is signalled until trigger().
  void write(const std::string& table) const { std::ofstream(path_, std::ios::trunc) << table; }
  void trigger() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(trigger_.get(), &one, sizeof one);
  }

  // A source that wakes at each trigger (several triggers before a wake count as one).
  std::unique_ptr<platform::MountChangeSource> source() const {
    return std::make_unique<Source>(platform::UniqueFd(::dup(trigger_.get())));
  }

 private:
  class Source final : public platform::MountChangeSource {
   public:
    explicit Source(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    int descriptor() const override { return fd_.get(); }
    bool signalsPriority() const override { return false; }
    void acknowledge() override {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(fd_.get(), &count, sizeof count);
    }

   private:
    platform::UniqueFd fd_;
  };

  std::string path_;
  platform::UniqueFd trigger_;
};

}  // namespace testsupport
