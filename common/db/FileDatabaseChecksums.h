// The checksum side of the main file database: storing the storage utility's checksums, the table of
// distinct checksums still to upload, the "considered" marks of the current upload pass, and the reads
// that hand files to the upload code. A read that hands rows out marks them in the same transaction, so
// two readers never get the same rows. Safe to call from any thread except the main write queue itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/FileDatabaseRecords.h"
#include "common/db/FileDatabaseStore.h"

namespace velmor {

class FileDatabaseChecksums {
 public:
  // The marker checksum of a file of length 0.
  static constexpr const char* kZeroLengthChecksum = "000000000000000000000000000000NA";
  // Columns of a joined dkfile/dkfolder row read by recordFromRow().
  static const char* const kRecordColumns;
  static ChecksumFileRecord recordFromRow(const ResultSet& row, bool withBackupStatus);

  // The store outlives this object (both belong to one controller).
  explicit FileDatabaseChecksums(FileDatabaseStore& store) : store_(store) {}

  // Up to 4,000 files without a checksum after the row key offset, in key order.
  FilePathPage fetchFilesFromDBForCheckSumCalculationWithOffSet(std::int64_t offset, std::string_view profile,
                                                                std::string_view backupType,
                                                                bool withBackupStatus1);

  // Store checksum results: the checksum and seek identifiers only; also marking the files considered;
  // also setting their backup status. Ends early when the main database is being stopped.
  bool updateChecksumForFileDetails(const std::vector<ChecksumResultRecord>& records, std::string_view profile,
                                    std::string_view backupType);
  bool updateChecksumAndConsideredInDkfile(const std::vector<ChecksumResultRecord>& records,
                                           std::string_view profile, std::string_view backupType);
  bool updateChecksumConsideredAndBackupstatusInDkfile(const std::vector<ChecksumResultRecord>& records,
                                                       std::string_view profile, std::string_view backupType);

  // Fills dkchecksum with the distinct checksums of the files still to back up.
  bool insertChecksumIndkchecksumForProfileName(std::string_view profile, std::string_view backupType);
  bool updateChecksumTableForProfile(std::string_view profile, std::string_view backupType,
                                     const std::vector<std::string>& checksums);
  // Up to 1,000 checksums not yet considered after the row key offset (callers pass 0: each page is
  // marked considered as it is read).
  std::vector<std::string> fetchCheckSumWithOffSet(std::int64_t offset, std::string_view profile,
                                                   std::string_view backupType);
  void setConsideredForChecksums(const std::vector<std::string>& checksums, std::string_view profile,
                                 std::string_view backupType, bool check);
  bool setConsideredForFilePaths(const std::vector<std::string>& paths, std::string_view profile,
                                 std::string_view backupType);
  // Queued: sets the considered mark of the checksum of one file (false after a failed upload).
  void setConsideredInDkchecksumAsValue(bool value, const std::string& filePath, std::string_view profile,
                                        std::string_view backupType);
  // Included files: not considered while still to back up, considered once backed up.
  bool updateConsideredInDkfileBasedOnBackupStatusForProfile(std::string_view profile,
                                                             std::string_view backupType);

  // One file per checksum, not yet considered; marked considered.
  std::map<std::string, ChecksumFileRecord> fetchSingleFileWithChecksumsInfo(
      const std::vector<std::string>& checksums, std::string_view profile, std::string_view backupType);
  // Every file of one checksum, not yet considered; marked considered.
  std::map<std::string, std::vector<ChecksumFileRecord>> fetchAllFilesForChecksum(const std::string& checksum,
                                                                                  std::string_view profile,
                                                                                  std::string_view backupType);
  std::vector<ChecksumFileRecord> fetchAllFilesForMultipleChecksums(const std::vector<std::string>& checksums,
                                                                    std::string_view profile,
                                                                    std::string_view backupType);
  // Up to 1,000 files of length 0, not yet considered; marked considered.
  std::vector<ChecksumFileRecord> fetchZeroKBFilesForProfileName(std::string_view profile,
                                                                 std::string_view backupType);
  // The checksum of one file (empty when unknown); a found checksum is marked considered in dkchecksum.
  std::string fetchCheckSumForFileName(const std::string& filePath, std::string_view profile,
                                       std::string_view backupType);
  bool deleteRecordsFromChecksumForProfile(std::string_view profile, std::string_view backupType);

 private:
  enum class StoreKind { checksumOnly, considered, consideredAndStatus };
  bool storeChecksums(const std::vector<ChecksumResultRecord>& records, std::string_view profile,
                      StoreKind kind);
  // Reads records with the query and marks the rows read considered, in one transaction.
  std::vector<ChecksumFileRecord> takeFiles(const std::string& sql, const std::vector<SqlValue>& values);

  FileDatabaseStore& store_;
};

}  // namespace velmor
