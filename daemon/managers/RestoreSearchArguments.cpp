/*
 * Builds the command line of one restore search. The account and request flags are first reduced
 * to a single case, whose options are then laid out after the executable, with the remote path
 * last. An rsync account's list is built separately and consults no case. A caller can ask
 * beforehand whether the chosen list names the password and key files.
 */
#include "daemon/managers/RestoreSearchArguments.h"

#include <algorithm>
#include <cctype>

#include "common/foundation/SSLTunnelConfiguration.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace detail_search_arguments {

std::string lowerAscii(std::string text) {
  // tolower is defined only for unsigned char values and EOF, so the lambda takes an unsigned
  // char; a plain char above 127 could arrive negative.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace detail_search_arguments

// The order of the tests decides: a folder version wins over the trash, and a snapshot wins over
// the newer database, so a dedup account with type 5 and useNewArguments gives snapshot. With
// neither isDedup nor isService, the same request falls through to the plain search.
RestoreSearchArguments::Case RestoreSearchArguments::caseFor(const Input& input) {
  const bool account = input.isDedup || input.isService;
  if (input.isFolderVersionRestore) return input.isDedup ? Case::versionDedup : Case::version;
  if (account && input.useNewArguments && input.detailedType == kTrashRestore) return Case::trashNew;
  // A restore from the trash reads the trash, so its folders are searched there whatever the account's kind
  // and whether the request named the newer database: a search of the live tree would list other files.
  if (input.detailedType == kTrashRestore) return Case::trash;
  if (account && input.detailedType == kSnapshotRestore) return Case::snapshot;
  if (account && input.useNewArguments) return Case::searchNew;
  return Case::search;
}

// Must agree with the lists in arguments(), where versionDedup is the one case without P and K.
bool RestoreSearchArguments::usesSecretFiles(Case searchCase) { return searchCase != Case::versionDedup; }

// User Ann on srv with root Docs/ and key a gives ann@srv::home/Docs/a.
std::string RestoreSearchArguments::remotePath(const Input& input) {
  return platform::format("%@@%@::home/%@%@", detail_search_arguments::lowerAscii(input.userName),
                          input.server, input.root, input.searchKey);
}

// In rsync's options -n is a dry run and -r recurses, so the run lists files without transferring
// them. Root and key follow the module with no separator added.
std::vector<std::string> RestoreSearchArguments::rsyncArguments(const Input& input) {
  // Never the server's clear rsync port: the typed name reaches the module through the tunnel alone.
  return {input.executable,
          "-n",
          "-r",
          "-v",
          "-t",
          "--timeout=900",
          input.port,
          "--progress",
          "--block-size=30720",
          "--xml-output",
          platform::format("--o=%@", input.outputFile),
          platform::format("--e=%@", input.errorFile),
          "--",  // the module's operand begins with the account's name, which may begin with "-"
          SSLTunnelConfiguration::moduleThroughTunnel(input.loggedUserName) + input.root + input.searchKey};
}

std::vector<std::string> RestoreSearchArguments::arguments(const Input& input) {
  const std::string P = platform::format("--password-file=%@", input.passwordFile);
  const std::string K = platform::format("--pvt-key=%@", input.keyFile);
  const std::string& T = input.port;
  const std::string& X = input.proxy;
  const std::string O = platform::format("--o=%@", input.outputFile);
  const std::string R = platform::format("--e=%@", input.errorFile);
  const std::string V = platform::format("--prv-versions=%ld", input.folderVersion);
  const std::string E = platform::format("--snapshot-edate=%@", input.snapshotEndDate);
  const std::string U = remotePath(input);
  const std::string timeout = "--timeout=900";

  std::vector<std::string> list{input.executable};
  auto add = [&list](std::initializer_list<std::string> values) { list.insert(list.end(), values); };
  switch (caseFor(input)) {
    case Case::versionDedup:
      add({timeout, "--case", "--xml-output", "--encode", "--search", "--file", V, X, O, R, U});
      break;
    case Case::version:
      add({timeout, "--case", "--xml-output", "--encode", "--search", "--file", V, X, T, P, K, O, R, U});
      break;
    // Differs from the trash list only by --search-criteria=2, which is also all that sets
    // searchNew apart from search.
    case Case::trashNew:
      add({timeout, "--case", "--xml-output", "--encode", "--search", "--trash", X, "--search-criteria=2", O,
           R, T, P, K, U});
      break;
    case Case::trash:
      add({timeout, "--case", "--xml-output", "--encode", "--search", "--trash", X, O, R, T, P, K, U});
      break;
    // The one case that uses snapshotEndDate; the start date is fixed at 0.
    case Case::snapshot:
      add({timeout, "--all", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0", E, O, R, X,
           "--case", T, P, K, U});
      break;
    case Case::searchNew:
      add({timeout, "--case", "--xml-output", "--encode", "--search", X, "--search-criteria=2", T, P, K,
           "--file", O, R, U});
      break;
    case Case::search:
      add({timeout, "--case", "--xml-output", "--encode", "--search", X, T, P, K, "--file", O, R, U});
      break;
  }
  return list;
}

}  // namespace velmor::daemon
