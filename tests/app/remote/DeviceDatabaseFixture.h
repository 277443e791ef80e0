// A small device database for the tests of device listings, searches and properties: the folder
// /MacBook/Docs holding report.pdf, a_b.txt and axb.txt (folder id fid7), and a hidden file whose time is all
// zeros; and the computer iMac with /iMac/Pics/photo.jpg (folder id fid9). Stored names are "enc-<name>".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/db/LocalVDDatabaseWrapper.h"

namespace remote_test {

inline void makeDeviceDatabase(const std::string& folder, const std::string& user) {
  velmor::LocalVDDatabaseWrapper wrapper;
  wrapper.setIsDedupServer(false);
  wrapper.setPause([](std::chrono::milliseconds) {});
  wrapper.setIsCalledFromReindexing(true);
  ASSERT_TRUE(wrapper.initializeDatabaseAtPath(folder, user, true));
  ASSERT_TRUE(wrapper.initializeReIndex());
  wrapper.addFolderToDatabase("/MacBook/Docs", "", "1024");
  std::vector<velmor::LocalIndexResultRecord> files;
  for (const char* name : {"report.pdf", "a_b.txt", "axb.txt", "hidden.txt"}) {
    velmor::LocalIndexResultRecord r;
    r.set("FilePath", name);
    r.set("FileModificationTime", std::string(name) == "hidden.txt" ? "0000/00/00 00:00:00" : "2024/01/02 03:04:05");
    r.set("FileSize", "10");
    r.set("VersionNumber", "1");
    r.set("folderID", "fid7");
    r.set("mpcName", "MacBook");
    r.set("encFilename", std::string("enc-") + name);
    files.push_back(r);
  }
  wrapper.addFilesToDatabase(files, "/MacBook/Docs");
  wrapper.addFolderToDatabase("/iMac/Pics", "", "2048");
  velmor::LocalIndexResultRecord photo;
  for (const auto& [key, value] : {std::pair<const char*, const char*>{"FilePath", "photo.jpg"},
                                   {"FileModificationTime", "2024/01/02 03:04:05"}, {"FileSize", "5"},
                                   {"VersionNumber", "1"}, {"folderID", "fid9"}, {"mpcName", "iMac"},
                                   {"encFilename", "enc-photo.jpg"}})
    photo.set(key, value);
  wrapper.addFilesToDatabase({photo}, "/iMac/Pics");
  ASSERT_TRUE(wrapper.concludeReIndex());
}

}  // namespace remote_test
