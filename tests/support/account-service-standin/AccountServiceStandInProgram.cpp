// velmor-account-standin: the account web service's stand-in (AccountServiceStandIn) as a program, so the
// desktop programs can be tried by hand against the real daemon. It serves one storage-service account on
// 127.0.0.1 until SIGTERM or SIGINT.
//
//   velmor-account-standin --account <e-mail> --password <password> --ready <file> --settings <file>
//                          [--ca <file>] [--quota <bytes>] [--used <bytes>] [--storage-host <host>]
//                          [--stored <folder>]
//
// The --settings file is the shipped settings file the desktop programs read: the service holds the key
// their sealed fields are read with (the trusted-device check, two-step verification). Without that key
// it does not start, since every such request would be refused.
//
// With --stored (the account's folder on the storage utility's stand-in) the used quota it reports grows by
// what the account stores there.
// It writes its certificate authority (PEM) to the --ca file, then its base address ("https://127.0.0.1:N")
// to the --ready file, each under a temporary name renamed into place, so whoever waits for the --ready
// file finds both complete. The account's computer is trusted, and two-step verification is off.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/apphelpers/FieldCipher.h"
#include "tests/support/AccountServiceStandIn.h"

namespace {

bool writeWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::permissions(temporary, std::filesystem::perms(0644), error);
  std::filesystem::rename(temporary, path, error);
  return !error;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: velmor-account-standin --account <e-mail> --password <password> --ready <file> "
      "--settings <file> [--ca <file>] [--quota <bytes>] [--used <bytes>] [--storage-host <host>] "
      "[--stored <folder>]\n");
  return 2;
}

bool isNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options{
      {"--quota", "1073741824"}, {"--used", "52428800"}, {"--storage-host", "127.0.0.1"}};
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return usage();
    options[name] = argv[++i];
  }
  for (const char* required : {"--account", "--password", "--ready", "--settings"})
    if (options[required].empty()) return usage();
  if (!isNumber(options["--quota"]) || !isNumber(options["--used"])) return usage();
  ::setenv("VELMOR_SETTINGS_FILE", options["--settings"].c_str(), 1);
  if (velmor::FieldCipher::keyFromSettings().empty()) {
    std::fprintf(stderr, "velmor-account-standin: %s sets no %s, the key shared with the programs\n",
                 options["--settings"].c_str(), velmor::FieldCipher::kKeySetting);
    return 1;
  }

  // Block the ending signals before the server's threads start, so only the wait below takes them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  testsupport::AccountServiceStandIn service;
  const std::string& account = options["--account"];
  testsupport::AccountServiceStandIn::Account served{options["--password"],
                                                     account,
                                                     "DKSYNC",
                                                     "A",
                                                     {{"cnfgstat", "SET"},
                                                      {"enctype", "DEFAULT"},
                                                      {"dedup", "off"},
                                                      {"plan_type", "Personal"},
                                                      {"quota", options["--quota"]},
                                                      {"quota_used", options["--used"]},
                                                      {"ztssrvrip", options["--storage-host"]}}};
  served.storedFolder = options["--stored"];
  service.addAccount(account, std::move(served));
  if (!options["--ca"].empty() &&
      !writeWhole(options["--ca"], testsupport::HttpsStandIn::certificates().caCertificatePem)) {
    std::fprintf(stderr, "velmor-account-standin: cannot write %s\n", options["--ca"].c_str());
    return 1;
  }
  if (!writeWhole(options["--ready"], service.base() + "\n")) {
    std::fprintf(stderr, "velmor-account-standin: cannot write %s\n", options["--ready"].c_str());
    return 1;
  }
  int received = 0;
  sigwait(&ending, &received);
  return 0;
}
