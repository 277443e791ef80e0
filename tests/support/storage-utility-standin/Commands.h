// The stand-in's commands, each one run over the arguments and input list of a Run; each returns the exit
// status. A run is a database probe with --db-type2, a search with --search, an upload when its last
// argument is a remote, a restore when the remote comes second to last and a local folder last, and a
// listing when it has no input list.
#pragma once

#include <optional>
#include <string>

#include "Run.h"

namespace standin {

int upload(Run& run);
// The path of a dedup record line ("<path>:<checksum>$<mtime>$<size>$<three seek ids>", read from the
// right); nullopt for a line of another form (DedupCheck.cpp).
std::optional<std::string> recordLinePath(const std::string& line);
// "--attrib-ornt2": image metadata pairs stored beside the server's files (ImageMetadata.cpp).
int imageMetadata(Run& run);
int restore(Run& run);
int list(Run& run);
// "--torvanedb-recreate": the stored file versions of a local destination (Reindex.cpp).
int recreateDatabase(Run& run);
// "--properties": the sizes and times of one item (Properties.cpp).
int properties(Run& run);
// The application's remote edits and questions (RemoteEdits.cpp): "--rename2" over the list's "--O="/"--N="
// pairs and "--rename" of "--old-path=" to "--new-path="; "--get-size" and a snapshot's "--folder-size";
// "--version-info" (of the trash with "--trash", of a local destination with "--portable-dest="); "--get-quota"
// and "--quota-fromfile" (quota_used: the stored bytes, with " bytes" after the kept figure; totalquota: the
// script's "quota-total"; or the script's "quota" figures); "--moveto-original" of the listed trash paths; "--trf-uprate"/"--trf-downrate".
// An rsync dry-run listing ("-n -r") of an older account's module (RsyncList.cpp).
int rsyncList(Run& run);
int rename(Run& run);
// Seconds since 1970 as the listings write them: "yyyy/MM/dd HH:mm:ss", in UTC.
std::string listingTime(std::int64_t seconds);
int folderSize(Run& run);
int versionInfo(Run& run);
int quota(Run& run);
int moveToOriginal(Run& run);
int transferRate(Run& run);
// The application's listings of one folder's children (AuthList.cpp).
int authList(Run& run);
// The folder a remote names: for a dedup device ("--device-id=") below its id's folder in the account's
// module, in the trash with "--trash". nullopt once the failure is reported ("Invalid device id" on standard
// error for an id the account does not hold).
std::optional<std::filesystem::path> remoteFolder(Run& run, const Remote& remote, bool trash);
int search(Run& run);
// "--delete-items": removes the listed paths below the remote's folder (Delete.cpp).
int deleteItems(Run& run);
// "--deletefrom-trash", "--empty-trash": removes the listed paths from the trash (Delete.cpp).
int deleteFromTrash(Run& run);
// "--create-chk": per listed line "<path>:<mtime>$<size>" the output line
// "<path>:<md5>$<mtime>$<size>$<file seek>$<folder seek>$<full-path seek>", seek ids derived from the path so
// they stay the same from run to run; a missing file is listed with size 0 and the MD5 of nothing.
int createChecksums(Run& run);
// "--mdt-check": per line of the checksum output it is given, one XML element with the file's fields and
// the scripted status.
int checkDates(Run& run);
// "--dedup-check": per record line, whether the server holds its content, and a link to it when it does
// (DedupCheck.cpp).
int dedupCheck(Run& run);
// "--app-index64": the files and folders changed on the server since "--file-index64" (AppIndex.cpp).
int appIndex(Run& run);
// The database probe: "message="SUCCESS" size="<bytes>"" on standard output.
int databaseSize(Run& run);
// "--utf8-cmd": the string encoding of a command file's text into its out file (StringEncode.cpp).
int stringEncode(Run& run);
// "--db-type": the database kind, all of it from the script's lines.
int databaseKind(Run& run);

// Checks every run to an rsync-type module makes: the password the daemon hands the child through its
// environment, and a bandwidth limit that is a whole non-negative number. 0 when they hold.
int checkRsyncRun(Run& run, const Remote& remote);

// The name of a stored version in a restore list: "<name>_DKVER<digits>" names version <digits> of <name>.
struct VersionedName {
  std::string name;
  int version = 0;  // 0: the current file
  static VersionedName parse(const std::string& fileName);
};

}  // namespace standin
