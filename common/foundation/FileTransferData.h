// One transfer-progress or listing line of the storage utility, filled field by field by DKSYNCParser: each
// field is a text that is absent until the line carried it; a name that is no field is ignored.
// A plain value owned by its reader; not synchronised.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor {

class FileTransferData : public DataHandler {
 public:
  using Field = std::optional<std::string>;

  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  const Field& offset() const { return fields_[kOffset]; }
  const Field& size() const { return fields_[kSize]; }
  const Field& tottrf_sz() const { return fields_[kTottrfSz]; }
  const Field& tot_sz() const { return fields_[kTotSz]; }
  const Field& cum_size() const { return fields_[kCumSize]; }
  const Field& per() const { return fields_[kPer]; }
  const Field& rate_trf() const { return fields_[kRateTrf]; }
  const Field& remain_time() const { return fields_[kRemainTime]; }
  const Field& trf_type() const { return fields_[kTrfType]; }
  const Field& fname() const { return fields_[kFname]; }
  const Field& file_ver() const { return fields_[kFileVer]; }
  const Field& mpc() const { return fields_[kMpc]; }
  const Field& enc_name() const { return fields_[kEncName]; }
  const Field& folder_id() const { return fields_[kFolderId]; }
  const Field& mod_time() const { return fields_[kModTime]; }
  const Field& chk() const { return fields_[kChk]; }
  const Field& checksum_changed() const { return fields_[kChecksumChanged]; }
  const Field& initial_checksum() const { return fields_[kInitialChecksum]; }

  // The field of a name, or nullptr when the record has no such field.
  const Field* field(std::string_view name) const;

  // Text form for traces: the stored-file facts.
  std::string description() const;

 private:
  enum Index {
    kOffset, kSize, kTottrfSz, kTotSz, kCumSize, kPer, kRateTrf, kRemainTime, kTrfType, kFname,
    kFileVer, kMpc, kEncName, kFolderId, kModTime, kChk, kChecksumChanged, kInitialChecksum, kCount
  };
  static int indexOf(std::string_view name);

  std::array<Field, kCount> fields_;
};

}  // namespace velmor
