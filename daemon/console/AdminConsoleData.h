// The administrator's propagation document of a parent account: one "User" element per sub-account, and
// under it one element per propagated item, kept as that element's attributes under its item key
// ("freq_<set>" and the like for the per-set schedule items, the element's name otherwise). Read with
// pugixml: no DTD is read and no entity expanded, a text over 16 MiB or nested deeper than 64 is refused.
// After a damaged document the users completed before the damage stay in parsedDict() and parsedData() is
// nullopt; a user still open at the damage is dropped. A user without "id" is skipped. A plain value.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

// One sub-account's record; the reader fills only `user`.
struct AdminConsoleData {
  std::string user, set, lock, cmb_cdp, cmb_7dayalert, bthrottle, lst_fullexclude, lst_partexclude, dbkpset, lbkpset,
      txt_mpc, dsch, lsch, data;
};

class AdminConsoleDataParseOperation {
 public:
  using Attributes = std::map<std::string, std::string>;
  // Item key -> the item element's attributes.
  using Items = std::map<std::string, Attributes>;

  static constexpr std::size_t kMaxBytes = 16u << 20;
  static constexpr std::size_t kMaxDepth = 64;

  // Parses at once.
  explicit AdminConsoleDataParseOperation(std::string_view xmlData);

  const std::string& xmlData() const { return xmlData_; }
  // One record per completed user, in document order; nullopt after a parse error.
  const std::optional<std::vector<AdminConsoleData>>& parsedData() const { return parsedData_; }
  // User id -> that user's items; a later user of the same id replaces the earlier.
  const std::map<std::string, Items>& parsedDict() const { return parsedDict_; }

  // The item key of an element: "<name>_<bksetname>" for the per-set items, "" for a skipped element.
  static std::string itemKey(std::string_view name, const Attributes& attributes);

 private:
  std::string xmlData_;
  std::optional<std::vector<AdminConsoleData>> parsedData_;
  std::map<std::string, Items> parsedDict_;
};

}  // namespace velmor::daemon
