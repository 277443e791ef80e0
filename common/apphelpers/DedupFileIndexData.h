// One entry of the storage utility's file-index listing, filled by DKSYNCParser: the server's record of a
// file or folder ("restype" "F" or "D") with its index, version, trash and attribute fields, all as text.
// Keys that name no field are ignored. Read by the sync check of database-fed backups. Owned by its reader;
// not synchronised.
#pragma once

#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor {

class DedupFileIndexData : public DataHandler {
 public:
  ~DedupFileIndexData() override { ClearData(); }

  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  const std::string& mod_time() const { return mod_time_; }
  const std::string& size() const { return size_; }
  const std::string& file_ver() const { return file_ver_; }
  const std::string& in_trash() const { return in_trash_; }
  const std::string& thumb() const { return thumb_; }
  const std::string& restype() const { return restype_; }
  const std::string& index() const { return index_; }
  const std::string& fnameold() const { return fnameold_; }
  const std::string& attrib_ornt() const { return attrib_ornt_; }
  const std::string& attrib_star() const { return attrib_star_; }
  const std::string& attrib_desc() const { return attrib_desc_; }
  const std::string& share_id() const { return share_id_; }
  const std::string& fname() const { return fname_; }
  const std::string& last_recreate_time() const { return last_recreate_time_; }

 private:
  std::string mod_time_;
  std::string size_;
  std::string file_ver_;
  std::string in_trash_;
  std::string thumb_;
  std::string restype_;
  std::string index_;
  std::string fnameold_;
  std::string attrib_ornt_;
  std::string attrib_star_;
  std::string attrib_desc_;
  std::string share_id_;
  std::string fname_;
  std::string last_recreate_time_;
};

}  // namespace velmor
