/*
 * Turns one output line's name-value pairs into an array whose slots follow the Index enum, a
 * field's slot being its position in the name table. Data and field share that lookup, so both
 * treat an unknown name alike. ClearData has to run between lines, or a field missing from the
 * next line would still show the previous value.
 */
#include "common/foundation/FileTransferData.h"

namespace velmor {

namespace {

// Field names in the order of FileTransferData::Index.
constexpr std::string_view kNames[] = {
    "offset", "size",     "tottrf_sz", "tot_sz",    "cum_size", "per", "rate_trf",         "remain_time",
    "trf_type", "fname",  "file_ver",  "mpc",       "enc_name", "folder_id", "mod_time", "chk",
    "checksum_changed", "initial_checksum"};

}  // namespace

int FileTransferData::indexOf(std::string_view name) {
  // Checks the count only: entries swapped in the table would compile and answer under the wrong
  // getter.
  static_assert(std::size(kNames) == kCount);
  for (int i = 0; i < kCount; ++i) {
    if (kNames[i] == name) return i;
  }
  return -1;
}

void FileTransferData::ClearData() {
  for (Field& f : fields_) f.reset();
}

void FileTransferData::Data(std::string_view value, std::string_view forKey) {
  const int i = indexOf(forKey);
  // Copied, since the view may not outlive the parser's line; a repeated name keeps the last
  // value.
  if (i >= 0) fields_[static_cast<std::size_t>(i)] = std::string(value);
}

const FileTransferData::Field* FileTransferData::field(std::string_view name) const {
  const int i = indexOf(name);
  return i < 0 ? nullptr : &fields_[static_cast<std::size_t>(i)];
}

std::string FileTransferData::description() const {
  auto text = [](const Field& f) { return f ? *f : std::string("(null)"); };
  return "mModTime " + text(mod_time()) + " \nmEncFile " + text(enc_name()) + " \nmMPCName " + text(mpc()) +
         " \nmFolderID " + text(folder_id());
}

}  // namespace velmor
