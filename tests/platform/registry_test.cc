// The POSIX build's registry: values read from a .reg export.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/registry_file.h"
#include "support/temp_dir.h"

namespace lorvan::platform {
namespace {

using test::ScopedRegistryFile;
using test::TempDir;

// Exercises ReadRegistryValue and WatchRegistryKey against registry contents the tests control. In
// the POSIX build a ScopedRegistryFile puts a .reg body on disk and points a variable at it.
// ReadValue then queries it, and the tests compare result code, type and raw bytes.
// RegistryFromFile() splits the suite: the fixture tests run when it is true, and the
// SystemRegistryTest cases run when it is false, against the real registry. Paths given to the
// platform functions carry no root, and the expected answers come from the HKEY_LOCAL_MACHINE
// sections.
struct Read {
  int result = -1;
  uint32_t type = 0xFFFF;
  std::string data;
};

// The size argument works both ways: it goes in as the capacity and comes back as the number of
// bytes stored, terminator included. Data is copied only on success, so after a failure it stays
// empty. A small buffer_size provokes the failure for a value that does not fit.
Read ReadValue(const char* key, const char* name, uint32_t buffer_size = 256) {
  Read read;
  std::vector<char> buffer(buffer_size);
  uint32_t size = buffer_size;
  read.result = ReadRegistryValue(key, name, &read.type, buffer.data(), &size);
  if (read.result == 0) read.data.assign(buffer.data(), size);
  return read;
}

// Builds the four bytes a DWORD is expected to come back as, lowest byte first whatever the host's
// byte order: Dword(1000) is E8 03 00 00.
std::string Dword(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

class RegistryFileTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so the fixture's tests need no
  // check of their own.
  void SetUp() override {
    if (!test::RegistryFromFile()) GTEST_SKIP() << "this build reads the real registry";
  }
  // Puts down exactly these bytes, header line or byte order mark included if the test supplies
  // one. Binary mode prevents newline translation, and the stream closes on return, so the next
  // read sees the whole content.
  void WriteRaw(const std::string& bytes) {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Must stay declared before file_, whose initializer calls dir_.path(). Registry objects local
  // to a test body are destroyed before this directory is.
  TempDir dir_;
  std::string file_ = dir_.path("settings.reg");
};

// One body for several tests. Blob continues over a line ending in a backslash, and Gone is set
// and then deleted by "-". The HKEY_CURRENT_USER section repeats the Settings path with Sleep 0x63
// (99), so a reader that ignored the root could answer 99 instead of 10. The hex data is in memory
// order: Big is 0x8000000000000001.
const char kBody[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lorvan\\Settings]\r\n"
    "\"Sleep\"=dword:0000000a\r\n"
    "\"Name\"=\"C:\\\\logs\\\\\\\"main\\\"\"\r\n"
    "\"Blob\"=hex:01,02,ff,\\\r\n"
    "  00,7f\r\n"
    "\"Path\"=hex(2):25,00,54,00,4d,00,50,00,25,00,5c,00,e9,00,00,00\r\n"
    "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Big\"=hex(b):01,00,00,00,00,00,00,80\r\n"
    "@=\"default\"\r\n"
    "; a comment\r\n"
    "\r\n"
    "[hklm\\Software\\Other]\r\n"
    "\"empty\"=\"\"\r\n"
    "\"Gone\"=dword:1\r\n"
    "\"Gone\"=-\r\n"
    "[HKEY_CURRENT_USER\\Software\\Lorvan\\Settings]\r\n"
    "\"Sleep\"=dword:00000063\r\n";

TEST_F(RegistryFileTest, ReadsEachKindOfValue) {
  ScopedRegistryFile registry(file_, kBody);
  struct Case {
    const char* key;
    const char* name;
    uint32_t type;
    // Expected bytes are built with an explicit length because they hold NULs, which would end a
    // plain C string. Path shows the conversion: 16 bytes of UTF-16 in the file become 8 narrow
    // bytes, the terminator among them.
    std::string data;
  } cases[] = {
      {"SOFTWARE\\Lorvan\\Settings", "Sleep", kRegDword, Dword(10)},
      {"SOFTWARE\\Lorvan\\Settings", "Name", kRegSz, std::string("C:\\logs\\\"main\"\0", 15)},
      {"SOFTWARE\\Lorvan\\Settings", "Blob", kRegBinary, std::string("\x01\x02\xff\x00\x7f", 5)},
      // UTF-16LE string data comes back in the ANSI code page
      // (Windows-1252), NUL included.
      {"SOFTWARE\\Lorvan\\Settings", "Path", kRegExpandSz, std::string("%TMP%\\\xE9\0", 8)},
      {"SOFTWARE\\Lorvan\\Settings", "List", kRegMultiSz, std::string("a\0b\0\0", 5)},
      {"SOFTWARE\\Lorvan\\Settings", "Big", kRegQword, std::string("\x01\0\0\0\0\0\0\x80", 8)},
      {"SOFTWARE\\Lorvan\\Settings", "", kRegSz, std::string("default\0", 8)},
      // Keys and names match without regard to case; HKLM names the same root.
      {"software\\LORVAN\\settings\\", "sLEEP", kRegDword, Dword(10)},
      {"SOFTWARE\\Other", "Empty", kRegSz, std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    // Names the key and value in any failure message, since the loop shares the same assertion
    // lines among its cases.
    SCOPED_TRACE(std::string(c.key) + " / " + c.name);
    const Read read = ReadValue(c.key, c.name);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.data, c.data);
  }
}

TEST_F(RegistryFileTest, MissingKeysValuesAndOtherRootsFail) {
  ScopedRegistryFile registry(file_, kBody);
  EXPECT_NE(ReadValue("SOFTWARE\\Lorvan\\Nothing", "Sleep").result, 0);
  EXPECT_NE(ReadValue("SOFTWARE\\Lorvan\\Settings", "Nothing").result, 0);
  EXPECT_NE(ReadValue("SOFTWARE\\Other", "Gone").result, 0);  // deleted by "-"
  EXPECT_NE(ReadValue("Software\\Lorvan", "Sleep").result, 0);  // a parent is not the key
}

// A type other than the one the caller hopes for is not an error of the read: the call succeeds
// and the caller has to look at the type. The text "10" comes back as two characters and a NUL,
// not as the number.
TEST_F(RegistryFileTest, StringWhereDwordIsExpectedReportsItsType) {
  ScopedRegistryFile registry(file_, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\L]\r\n\"Sleep\"=\"10\"\r\n");
  const Read read = ReadValue("SOFTWARE\\L", "Sleep");
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(read.type, kRegSz);
  EXPECT_EQ(read.data, std::string("10\0", 3));
}

TEST_F(RegistryFileTest, ValueLargerThanTheBufferFails) {
  ScopedRegistryFile registry(file_, kBody);
  uint32_t type = 0;
  char buffer[16] = {};
  // The size passed in is what counts, not the real length of the array: the 16-byte buffer is
  // offered as 3 bytes, one short of a DWORD.
  uint32_t size = 3;
  EXPECT_NE(ReadRegistryValue("SOFTWARE\\Lorvan\\Settings", "Sleep", &type, buffer, &size), 0);
  EXPECT_EQ(size, 4u);  // the size it needs
  size = 14;  // "C:\logs\"main"" plus NUL is 15 bytes
  EXPECT_NE(ReadRegistryValue("SOFTWARE\\Lorvan\\Settings", "Name", &type, buffer, &size), 0);
  // Set again before the call because a failing read may overwrite size, as the first one here
  // did.
  size = 4;
  EXPECT_EQ(ReadRegistryValue("SOFTWARE\\Lorvan\\Settings", "Sleep", &type, buffer, &size), 0);
  EXPECT_EQ(size, 4u);
}

// Covers two ways to have no registry file: the variable is not set, or it names a path that does
// not exist. The successful read in the inner block comes first so that there is something cached
// which could wrongly answer later.
TEST_F(RegistryFileTest, NoVariableOrNoFileMeansNoValues) {
  {
    ScopedRegistryFile registry(file_, kBody);
    ASSERT_EQ(ReadValue("SOFTWARE\\Lorvan\\Settings", "Sleep").result, 0);
  }
  // The destructor unset the variable: the cached file must not answer.
  EXPECT_NE(ReadValue("SOFTWARE\\Lorvan\\Settings", "Sleep").result, 0);
  ScopedRegistryFile registry(dir_.path("absent.reg"), kBody);
  std::filesystem::remove(dir_.path("absent.reg"));
  EXPECT_NE(ReadValue("SOFTWARE\\Lorvan\\Settings", "Sleep").result, 0);
}

TEST_F(RegistryFileTest, AChangedFileIsReadAgain) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\L]\r\n";
  ScopedRegistryFile registry(file_, key + "\"Sleep\"=dword:00000001\r\n");
  EXPECT_EQ(ReadValue("SOFTWARE\\L", "Sleep").data, Dword(1));
  // Same size, written at once: the file's times may not have moved.
  registry.Rewrite(key + "\"Sleep\"=dword:00000002\r\n");
  EXPECT_EQ(ReadValue("SOFTWARE\\L", "Sleep").data, Dword(2));

  // An old file is trusted by its times: changing them brings the new value.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  registry.Rewrite(key + "\"Sleep\"=dword:00000003\r\n");
  std::filesystem::last_write_time(file_, old_time);
  EXPECT_EQ(ReadValue("SOFTWARE\\L", "Sleep").data, Dword(3));
  registry.Rewrite(key + "\"Sleep\"=dword:00000004\r\n");
  // One minute earlier than the previous stamp. The size is again the same, so the time is what
  // tells the two contents apart, and a time that moved backwards must count as a change too.
  std::filesystem::last_write_time(file_, old_time - std::chrono::minutes(1));
  EXPECT_EQ(ReadValue("SOFTWARE\\L", "Sleep").data, Dword(4));
  // "Other" has as many letters as "Sleep", so the size still does not change. The old value must
  // vanish with its line rather than linger from the earlier parse.
  registry.Rewrite(key + "\"Other\"=dword:00000004\r\n");
  EXPECT_NE(ReadValue("SOFTWARE\\L", "Sleep").result, 0);
}

// The watch answers "changed" when the file or the variable has changed,
// and not for reads of the file or writes to other files beside it.
TEST_F(RegistryFileTest, WatchSeesChangesOfTheFileAndTheVariableOnly) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\L]\r\n";
  ScopedRegistryFile registry(file_, key + "\"Sleep\"=dword:00000001\r\n");
  const std::string neighbour = dir_.path("system.log");
  std::ofstream(neighbour) << "log";
  std::unique_ptr<RegistryWatch> watch = WatchRegistryKey("SOFTWARE\\L");
  EXPECT_TRUE(watch->Changed()) << "the first test";
  auto quiet = [&](const char* after) {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(watch->Changed()) << after;
  };
  quiet("nothing");
  EXPECT_EQ(ReadValue("SOFTWARE\\L", "Sleep").data, Dword(1));
  std::ofstream(neighbour, std::ios::app) << "more";
  quiet("a read, and a write to another file");

  static char put[4096];  // in the environment until the variable is emptied
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"rewritten", [&] { registry.Rewrite(key + "\"Sleep\"=dword:00000002\r\n"); }},
      {"times set", [&] {
         std::filesystem::last_write_time(
             file_, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
       }},
      {"replaced by a rename", [&] {
         std::ofstream(dir_.path("new.reg")) << "Windows Registry Editor Version 5.00\r\n";
         std::filesystem::rename(dir_.path("new.reg"), file_);
       }},
      {"removed", [&] { std::filesystem::remove(file_); }},
      {"created", [&] { registry.Rewrite(key); }},
      {"variable changed", [&] { test::SetRegistryVariable(neighbour); }},
      {"variable back", [&] { test::SetRegistryVariable(file_); }},
      // A string of the host's own in the environment, then that string
      // changed where it stands.
      {"variable put", [&] {
         std::snprintf(put, sizeof put, "LORVAN_REGISTRY=%s", neighbour.c_str());
         putenv(put);
       }},
      {"put string changed in place",
       [&] { std::snprintf(put, sizeof put, "LORVAN_REGISTRY=%s", file_.c_str()); }},
      {"variable emptied", [&] { test::SetRegistryVariable(""); }},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_TRUE(watch->Changed()) << step.what;
    quiet(step.what);
  }
}

TEST_F(RegistryFileTest, ReadsUtf16FilesWithByteOrderMark) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\L]\r\n"
      "\"Dir\"=\"/var/log/\xC3\xA9t\xC3\xA9\"\r\n"
      "\"Sleep\"=dword:000003e8\r\n";
  // ASCII plus one Latin-1 letter, written as UTF-16LE.
  std::string utf16 = "\xFF\xFE";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned code = static_cast<unsigned char>(text[i]);
    // Joins a two-byte UTF-8 sequence into one code: C3 A9 gives 0xC0 | (0xA9 & 0x3F) = 0xE9. The
    // ++i consumes the second byte. This covers codes 0xC0 to 0xFF, which is all the text needs.
    if (code == 0xC3) code = 0xC0 | (static_cast<unsigned char>(text[++i]) & 0x3F);
    utf16 += static_cast<char>(code);
    utf16 += '\0';
  }
  ScopedRegistryFile registry(file_, "");
  // Replaces what the line above wrote; that object is still needed for the variable that leads
  // the reader here.
  WriteRaw(utf16);
  EXPECT_EQ(ReadValue("SOFTWARE\\L", "Sleep").data, Dword(1000));
  // Answered in the ANSI code page, Windows-1252.
  EXPECT_EQ(ReadValue("SOFTWARE\\L", "Dir").data, std::string("/var/log/\xE9t\xE9\0", 13));
}

// Under the REGEDIT4 header, hex(2) data holds one byte per character, whereas the other header's
// files hold UTF-16. These lines also end in a bare LF.
TEST_F(RegistryFileTest, ReadsRegedit4FilesAndRejectsOtherText) {
  ScopedRegistryFile registry(file_, "");
  WriteRaw(
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\L]\n"
      "\"Path\"=hex(2):25,54,25,00\n\"Sleep\"=dword:7fffffff\n");
  Read read = ReadValue("SOFTWARE\\L", "Path");
  EXPECT_EQ(read.type, kRegExpandSz);
  EXPECT_EQ(read.data, std::string("%T%\0", 4));  // narrow data kept as it is
  EXPECT_EQ(ReadValue("SOFTWARE\\L", "Sleep").data, Dword(0x7fffffff));

  WriteRaw("[HKEY_LOCAL_MACHINE\\SOFTWARE\\L]\n\"Sleep\"=dword:00000001\n");  // no header line
  EXPECT_NE(ReadValue("SOFTWARE\\L", "Sleep").result, 0);
}

TEST_F(RegistryFileTest, MalformedDataIsSkippedNotGuessed) {
  ScopedRegistryFile registry(file_,
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\L]\r\n"
                              "\"TooLong\"=dword:123456789\r\n"
                              "\"NotHex\"=dword:12g4\r\n"
                              "\"BadByte\"=hex:01,2x\r\n"
                              "\"Open\"=\"no end\r\n"
                              "\"Good\"=dword:00000005\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken\r\n"
                              "\"After\"=dword:1\r\n");
  // Nine digits, a letter that is not hex, a bad byte in a list and a missing closing quote: each
  // must leave the value absent, not partly read. Good stands after them in the file and shows
  // that parsing picks up again at the next line.
  for (const char* name : {"TooLong", "NotHex", "BadByte", "Open"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(ReadValue("SOFTWARE\\L", name).result, 0);
  }
  EXPECT_EQ(ReadValue("SOFTWARE\\L", "Good").data, Dword(5));
  EXPECT_NE(ReadValue("SOFTWARE\\L", "After").result, 0);  // under a broken key line
}

}  // namespace
}  // namespace lorvan::platform

namespace lorvan::platform {
namespace {

// The Windows build asks the real registry (Wine's under test): a value
// every installation has.
TEST(SystemRegistryTest, ReadsAStringValueWithItsTerminator) {
  if (test::RegistryFromFile()) GTEST_SKIP() << "this build reads a .reg file";
  const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const Read read = ReadValue(key, "SystemRoot");
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(read.type, kRegSz);
  // At least one character and the NUL; this also keeps back() and size() - 1 below meaningful.
  ASSERT_GE(read.data.size(), 2u);
  EXPECT_EQ(read.data.back(), '\0');
  EXPECT_EQ(read.data.find('\0'), read.data.size() - 1);
  // One byte less than the value needs: for "C:\Windows", 11 bytes with the NUL, the buffer would
  // be 10.
  EXPECT_NE(ReadValue(key, "SystemRoot", static_cast<uint32_t>(read.data.size() - 1)).result, 0);
  EXPECT_NE(ReadValue(key, "NoSuchValueHere").result, 0);
  EXPECT_NE(ReadValue("SOFTWARE\\NoSuchKeyHere", "SystemRoot").result, 0);
}

// The real registry's watch, changed by reg.exe: the key made below its
// nearest existing parent, a value set, the key removed.
TEST(SystemRegistryTest, WatchSeesTheKeyMadeChangedAndRemoved) {
  if (test::RegistryFromFile()) GTEST_SKIP() << "this build reads a .reg file";
  const std::string parent = "HKLM\\SOFTWARE\\LorvanWatchTest";
  // Runs reg.exe with its output discarded and returns the command's status, 0 on success. The /f
  // in the arguments keeps it from stopping to ask for confirmation.
  auto reg = [](const std::string& arguments) {
    return std::system(("reg " + arguments + " >NUL 2>&1").c_str());
  };
  // Clears what an earlier run may have left, before the watch exists. The status is ignored
  // because the key is normally absent.
  reg("delete " + parent + " /f");
  std::unique_ptr<RegistryWatch> watch = WatchRegistryKey("SOFTWARE\\LorvanWatchTest\\Inner");
  EXPECT_TRUE(watch->Changed()) << "the first test";
  ASSERT_EQ(reg("add " + parent + "\\Inner /v Serial /d one /f"), 0);
  EXPECT_TRUE(watch->Changed()) << "the key made";
  // Now the key itself is watched: nothing else writes below it.
  EXPECT_FALSE(watch->Changed());
  ASSERT_EQ(reg("add " + parent + "\\Inner /v Serial /d two /f"), 0);
  EXPECT_TRUE(watch->Changed()) << "a value set";
  EXPECT_FALSE(watch->Changed());
  // Deletes the parent and Inner with it, which also leaves the registry as the test found it.
  ASSERT_EQ(reg("delete " + parent + " /f"), 0);
  EXPECT_TRUE(watch->Changed()) << "the key removed";
}

}  // namespace
}  // namespace lorvan::platform
