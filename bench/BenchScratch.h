// A temporary folder for one benchmark program or run, removed with everything in it when the object goes;
// optionally holding the resource and settings the bundle reads. Not thread-safe: make it before the timed threads start.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/foundation/Settings.h"
#include "platform/Bundle.h"

namespace benchsupport {

struct BenchScratch {
  std::filesystem::path dir;

  explicit BenchScratch(const std::string& prefix = "velmor-bench") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~BenchScratch() { std::filesystem::remove_all(dir); }
  BenchScratch(const BenchScratch&) = delete;
  BenchScratch& operator=(const BenchScratch&) = delete;

  // Writes a Localizable.plist of these text values into the folder and points the bundle at it; the
  // settings file beside it holds the given settings too.
  void useResource(std::initializer_list<std::pair<const char*, std::string>> values,
                   std::initializer_list<std::pair<const char*, std::string>> settingValues = {}) const {
    std::ofstream out(dir / "Localizable.plist");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : values) out << "<key>" << key << "</key><string>" << value << "</string>";
    out << "</dict></plist>\n";
    out.close();
    // Keyed databases need a key; any will do for a measurement.
    std::ofstream settings(dir / "Settings.plist");
    settings << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             << "<key>DatabaseKey</key><string>bench-key</string>";
    for (const auto& [key, value] : settingValues) settings << "<key>" << key << "</key><string>" << value << "</string>";
    settings << "</dict></plist>\n";
    settings.close();
    setenv("VELMOR_BUNDLE_DIR", dir.c_str(), 1);
    platform::Bundle::main().reloadForTesting();
    velmor::Settings::shared().reloadForTesting();
  }
};

}  // namespace benchsupport
