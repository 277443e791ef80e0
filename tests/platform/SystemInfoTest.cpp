/*
 * Checks what SystemInfo reports about a machine: its names, serial, derived identifier, system
 * version and hardware type. Most tests write files such as etc/machine-id into a temporary
 * directory and pass that as the root, so the answer depends on those files alone. Where the files
 * give nothing, the host name or the kernel answers, and the expectation is then read from the
 * running system or kept loose. A file has to be written before the SystemInfo that is asked about
 * it is made.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

#include "tests/support/TempDir.h"

namespace platform {
namespace {

std::string hostName() {
  // A name that fills the buffer may come back without a terminating NUL. The zeroed array and the
  // byte held back from the call keep the conversion to a string within bounds.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

TEST(SystemInfoTest, ComputerNameFromMachineInfoElseHostName) {
  struct Case {
    const char* machineInfo;  // nullptr: no file
    std::string expected;
  };
  // The rows follow shell quoting: outer quotes go, the other kind of quote inside them stays, and
  // a backslash outside quotes yields the character after it. An empty value counts like a missing
  // key and gives the host name.
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Ann's Laptop\"\nCHASSIS=laptop\n", "Ann's Laptop"},
      {"# set by hostnamectl\nPRETTY_HOSTNAME='Office \"Box\" 2'\n", "Office \"Box\" 2"},
      {"PRETTY_HOSTNAME=Plain\\ Name\n", "Plain Name"},
      {"CHASSIS=desktop\n", hostName()},
      {"PRETTY_HOSTNAME=\n", hostName()},
      {nullptr, hostName()},
  };
  for (const auto& c : cases) {
    // A new root for each row, so the row without a file can't find one left by the row before.
    testsupport::TempDir root;
    if (c.machineInfo != nullptr) root.write("etc/machine-info", c.machineInfo);
    EXPECT_EQ(SystemInfo(root.path()).computerName().value_or("<none>"), c.expected)
        << (c.machineInfo ? c.machineInfo : "no file");
  }
}

// One root is filled step by step, and a new SystemInfo looks after each step: no file gives no
// serial, the machine id fills in, a blank firmware serial changes nothing, and a real one takes
// over.
TEST(SystemInfoTest, SerialFromFirmwareElseMachineId) {
  testsupport::TempDir root;
  EXPECT_FALSE(SystemInfo(root.path()).serialNumber());
  root.write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(SystemInfo(root.path()).serialNumber(), "0123456789abcdef0123456789abcdef");
  root.write("sys/class/dmi/id/product_serial", "   \n");  // blank: not a serial
  EXPECT_EQ(SystemInfo(root.path()).serialNumber(), "0123456789abcdef0123456789abcdef");
  root.write("sys/class/dmi/id/product_serial", "SN4711ABC09\n");
  EXPECT_EQ(SystemInfo(root.path()).serialNumber(), "SN4711ABC09");
}

TEST(SystemInfoTest, MachineIdentifierIsDerivedNeverTheRawId) {
  testsupport::TempDir a, b;
  a.write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  // The same id in capitals and without the final newline; it must give the same identifier as the
  // first root.
  b.write("etc/machine-id", "0123456789ABCDEF0123456789ABCDEF");
  const auto id = SystemInfo(a.path()).machineIdentifier();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  EXPECT_NE(*id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  // In a UUID written without dashes, 8 + 4 digits come before the version digit, which puts it at
  // index 12.
  EXPECT_EQ((*id)[12], '4');  // version 4 form
  EXPECT_EQ(SystemInfo(b.path()).machineIdentifier(), id);  // letter case of the file does not matter

  testsupport::TempDir other;
  other.write("etc/machine-id", "fedcba9876543210fedcba9876543210\n");
  EXPECT_NE(SystemInfo(other.path()).machineIdentifier(), id);

  testsupport::TempDir broken;
  // Text that isn't an id gives no identifier at all, rather than one derived from whatever the
  // file holds.
  broken.write("etc/machine-id", "not-a-machine-id\n");
  EXPECT_FALSE(SystemInfo(broken.path()).machineIdentifier());
  testsupport::TempDir empty;
  EXPECT_FALSE(SystemInfo(empty.path()).machineIdentifier());
}

TEST(SystemInfoTest, MachineIdentifierMatchesTheSystemDerivation) {
  std::ifstream file("/etc/machine-id");
  std::string machineId;
  // Reading with >> drops the newline, so a proper id is exactly 32 characters; a missing file or
  // another length skips the test.
  if (!(file >> machineId) || machineId.size() != 32) GTEST_SKIP() << "no machine id here";
  // The system library's value and our own derivation of the same id agree, so every program computes one
  // value whichever path it takes.
  EXPECT_EQ(SystemInfo().machineIdentifier(), SystemInfo::appSpecificIdentifier(machineId));
}

TEST(SystemInfoTest, OsVersionFromOsReleaseElseKernel) {
  struct Case {
    const char* file;
    const char* osRelease;
    int major, minor, patch;
    const char* text;
  };
  // Parts that are absent count as 0, so "12" becomes 12, 0, 0. The numbers are decimal, so
  // "22.04" has minor 4, while text keeps the zero as written. The last row has only the file
  // under usr/lib.
  const Case cases[] = {
      {"etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", 12, 0, 0, "12"},
      {"etc/os-release", "VERSION_ID=22.04\n", 22, 4, 0, "22.04"},
      {"usr/lib/os-release", "VERSION_ID='3.18.4'\n", 3, 18, 4, "3.18.4"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir root;
    root.write(c.file, c.osRelease);
    const auto version = SystemInfo(root.path()).osVersion();
    EXPECT_EQ(version.major, c.major) << c.osRelease;
    EXPECT_EQ(version.minor, c.minor) << c.osRelease;
    EXPECT_EQ(version.patch, c.patch) << c.osRelease;
    EXPECT_EQ(version.text, c.text);
  }
  // With neither os-release file in the root, the version comes from the running kernel, so only
  // loose bounds can be checked.
  testsupport::TempDir none;
  const auto kernel = SystemInfo(none.path()).osVersion();
  EXPECT_GT(kernel.major, 2);  // the kernel release, e.g. "6.1.0-13-amd64"
  EXPECT_FALSE(kernel.text.empty());
}

TEST(SystemInfoTest, OsNameFromOsReleaseElseTheKernelsName) {
  const struct {
    const char* file;
    const char* osRelease;
    const char* name;
  } cases[] = {
      {"etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux"},
      {"usr/lib/os-release", "NAME='Alpine Linux'\n", "Alpine Linux"},
      {"etc/os-release", "VERSION_ID=22.04\nNAME=\n", "Linux"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir root;
    root.write(c.file, c.osRelease);
    EXPECT_EQ(SystemInfo(root.path()).osName(), c.name) << c.osRelease;
  }
}

// This asks the real machine, whose type the test can't know, so it only requires some answer.
TEST(SystemInfoTest, HardwareTypeIsKnown) { EXPECT_FALSE(SystemInfo().hardwareType().empty()); }

}  // namespace
}  // namespace platform
