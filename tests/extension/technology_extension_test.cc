// CTechnologyExtension: names, paths, opening, records and EncodeHex.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extension/log_fixture.h"
#include "extension/technology_extension.h"
#include "lorvan.h"
#include "support/service_in_dir.h"
#include "support/temp_dir.h"

namespace {

using lorvan::extension::CTechnologyExtension;
using lorvan::test::IsWholeEntry;
using lorvan::test::TempDir;

// A log service whose Security limits the extensions take.
class ExtensionTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so the tests use service_ without
  // checking it for null.
  void SetUp() override {
    service_ = lorvan::test::CreateServiceIn(service_dir_);
    ASSERT_NE(service_, nullptr);
  }
  // Runs after the test body has destroyed its local extensions, which were given this service,
  // and before the temporary directories go away with the fixture.
  void TearDown() override { LvDeleteLorvan(service_); }

  std::string Path(const std::string& name) { return dir_.path(name); }

  // The service has a directory of its own, so the checks for log files in dir_ see only what the
  // extensions create.
  TempDir service_dir_;
  TempDir dir_;
  ILorvan* service_ = nullptr;
};

// Runs the test body with the process's current directory in `dir`.
class ScopedCurrentDir {
 public:
  // The old directory is saved in the initializer list, before the body changes it. The setting is
  // process-wide, so relative paths used anywhere in the process follow it until the destructor
  // runs.
  explicit ScopedCurrentDir(const std::filesystem::path& dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentDir() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST_F(ExtensionTest, OpensWithTheSecurityLimitsAndWritesRecords) {
  CTechnologyExtension ext("alpha", Path("alpha.log").c_str(), service_);
  ASSERT_TRUE(ext.IsOpen());
  EXPECT_STREQ(ext.GetName(), "alpha");
  EXPECT_EQ(ext.log()->size_limit(), static_cast<int32_t>(service_->GetMaxLogSize(kLvSecurity)));
  EXPECT_EQ(ext.log()->age_days(), static_cast<int32_t>(service_->GetMaxLogAge(kLvSecurity)));
  EXPECT_EQ(ext.GetLastReadIndex(), -1);

  const std::string data = lorvan::test::EntryData(7, 20);
  ASSERT_EQ(ext.AppendRecord(0, 0, 7, 20, reinterpret_cast<const uint8_t*>(data.data())), 0);
  uint64_t count = 0, bytes = 0;
  ASSERT_TRUE(ext.GetUnreadSummary(12345, &count, &bytes));
  EXPECT_EQ(count, 1u);
  // One line is 68 bytes of prefix, a tab, the 20 data bytes and CR LF: 68 + 1 + 20 + 2 = 91.
  EXPECT_EQ(bytes, 91u);
  EXPECT_FALSE(ext.GetUnreadSummary(0, nullptr, &bytes));

  char buffer[200];
  uint64_t size = sizeof buffer;
  EXPECT_EQ(ext.ReadRecord(0, nullptr, &size), -112);
  EXPECT_EQ(ext.ReadRecord(0, buffer, nullptr), -112);
  ASSERT_EQ(ext.ReadRecord(0, buffer, &size), 0);
  EXPECT_TRUE(IsWholeEntry(std::string(buffer, size), 7, 20));
  EXPECT_EQ(ext.GetLastReadIndex(), 0);
  // The size goes in as the buffer's capacity and comes back as the length read, so it has to be
  // set again before the next call.
  size = sizeof buffer;
  // Slot 0 still exists, but the last read slot now equals the last written one, which gives 8 for
  // nothing unread.
  EXPECT_EQ(ext.ReadRecord(0, buffer, &size), 8);
}

TEST_F(ExtensionTest, ReopeningAnExistingFileKeepsItsEntries) {
  const std::string path = Path("keep.log");
  const std::string data = "payload";
  {
    // The inner scope destroys the first extension before the second one opens the same path, so
    // the entries counted below come from the file and not from memory.
    CTechnologyExtension ext("keep", path.c_str(), service_);
    ASSERT_EQ(ext.AppendRecord(1, 2, 3, 7, reinterpret_cast<const uint8_t*>(data.data())), 0);
    ASSERT_EQ(ext.AppendRecord(1, 2, 4, 7, reinterpret_cast<const uint8_t*>(data.data())), 0);
  }
  CTechnologyExtension ext("keep", path.c_str(), service_);
  ASSERT_TRUE(ext.IsOpen());
  uint64_t count = 0, bytes = 0;
  ASSERT_TRUE(ext.GetUnreadSummary(0, &count, &bytes));
  EXPECT_EQ(count, 2u);
}

TEST_F(ExtensionTest, NamesAndPaths) {
  // The relative paths of the cases resolve inside the temporary directory. As a local of the test
  // body this is undone before the fixture removes that directory.
  ScopedCurrentDir cwd(dir_.dir());
  const std::string n260(260, 'n');
  const std::string n261(261, 'n');
  // 252 letters and the 9 characters of "/long.log" make 261, one more than is accepted. Such a
  // path is not an error for the constructor: the file is named after the extension instead, as
  // with an empty or null path.
  const std::string p261 = std::string(261 - 9, 'p') + "/long.log";
  struct Case {
    const char* what;
    const char* name;
    const char* path;
    bool open;
    std::string file;  // expected path, relative to the current directory
  };
  // The name of 260 comes with a short path of its own, because 260 letters plus ".log" would
  // exceed the 255 that common file systems allow for one file name. The strings behind the
  // c_str() pointers must outlive this table.
  const std::vector<Case> cases = {
      {"given path", "given", "given-file.log", true, "given-file.log"},
      {"empty path", "plain", "", true, "plain.log"},
      {"null path", "nopath", nullptr, true, "nopath.log"},
      {"path of 261", "longpath", p261.c_str(), true, "longpath.log"},
      {"name of 260", n260.c_str(), "n260.log", true, "n260.log"},
      {"name of 261", n261.c_str(), "n261.log", false, ""},
      {"empty name", "", "empty.log", false, ""},
      {"null name", nullptr, "null.log", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTechnologyExtension ext(c.name, c.path, service_);
    EXPECT_EQ(ext.IsOpen(), c.open);
    if (c.open) {
      EXPECT_EQ(ext.file_path(), c.file);
      EXPECT_TRUE(std::filesystem::exists(dir_.dir() / c.file));
      continue;
    }
    // From here on only refused names are left. The arguments are valid, so the codes come from
    // the extension being closed, and a usable path next to a bad name must not leave a file
    // behind.
    const uint8_t data[1] = {'x'};
    EXPECT_EQ(ext.AppendRecord(0, 0, 0, 1, data), 1);
    char buffer[100];
    uint64_t size = sizeof buffer;
    EXPECT_EQ(ext.ReadRecord(0, buffer, &size), -112);
    EXPECT_EQ(ext.GetLastReadIndex(), -1);
    uint64_t count, bytes;
    EXPECT_FALSE(ext.GetUnreadSummary(0, &count, &bytes));
    EXPECT_FALSE(std::filesystem::exists(dir_.dir() / (c.path != nullptr ? c.path : "x")));
  }
}

TEST_F(ExtensionTest, SetNameAndSetFilePathCodes) {
  // Without a service the extension stays closed, yet the setters below still work, since they
  // only change the stored name and path.
  CTechnologyExtension ext("x", Path("x.log").c_str(), nullptr);
  EXPECT_FALSE(ext.IsOpen()) << "no owner: closed";
  EXPECT_EQ(ext.SetName(nullptr), 2);
  EXPECT_EQ(ext.SetName(""), 2);
  EXPECT_EQ(ext.SetName(std::string(261, 'a').c_str()), 3);
  EXPECT_STREQ(ext.GetName(), "x") << "a refused name changes nothing";
  EXPECT_EQ(ext.SetName(std::string(260, 'a').c_str()), 0);
  EXPECT_EQ(ext.GetName(), std::string(260, 'a'));
  // The first argument is a name and the second a path. A path is taken as it is, even with a null
  // name; without one the path becomes the name plus ".log", so "nm" gives "nm.log". With neither
  // usable the result is 4.
  EXPECT_EQ(ext.SetFilePath(nullptr, nullptr), 4);
  EXPECT_EQ(ext.SetFilePath("", ""), 4);
  EXPECT_EQ(ext.SetFilePath(std::string(261, 'a').c_str(), nullptr), 4);
  EXPECT_EQ(ext.SetFilePath(nullptr, "p.log"), 0);
  EXPECT_EQ(ext.file_path(), "p.log");
  EXPECT_EQ(ext.SetFilePath("nm", nullptr), 0);
  EXPECT_EQ(ext.file_path(), "nm.log");
}

TEST_F(ExtensionTest, EncodeHex) {
  CTechnologyExtension ext("hex", Path("hex.log").c_str(), service_);
  struct Case {
    std::vector<uint8_t> input;
    uint64_t output_size;
    int32_t result;
    std::string text;  // expected output; the size becomes its length on success
  };
  // Encoding stops before the first CR or LF, so 41 0d 42 gives only "41". Each byte takes two
  // characters and no terminator is added: four bytes fit exactly into 8, while two bytes need 4
  // and fail with a size of 3. An input that starts with CR needs no room at all.
  const std::vector<Case> cases = {
      {{0x41, 0x0d, 0x42}, 10, 0, "41"},
      {{0x41, 0x0a, 0x42}, 10, 0, "41"},
      {{}, 10, 0, ""},
      {{0x00, 0xff, 0x7f, 0xa0}, 8, 0, "00ff7fa0"},
      {{0x01, 0x02}, 3, -109, ""},
      {{0x0d, 0x01}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // The filler is longer than the longest expected text of 8, so output[size] below is a real
    // character that shows whether anything was written past the end.
    std::string output(16, '#');
    uint64_t size = c.output_size;
    const uint64_t length = c.input.size();
    // data() of an empty vector may be null, and a null input is refused with 4 instead of being
    // encoded as empty.
    const uint8_t none = 0;  // an empty input is still a valid pointer
    const uint8_t* input = c.input.empty() ? &none : c.input.data();
    EXPECT_EQ(ext.EncodeHex(output.data(), &size, input, &length), c.result);
    if (c.result == 0) {
      EXPECT_EQ(size, c.text.size());
      EXPECT_EQ(output.substr(0, size), c.text);
      EXPECT_EQ(output[size], '#') << "no terminating zero";
    } else {
      EXPECT_EQ(size, c.output_size) << "size left as it was";
      EXPECT_EQ(output, std::string(16, '#'));
    }
  }
  // One input byte needs two of the four characters, so only the null pointer can be the reason
  // for each refusal.
  char out[4];
  uint64_t size = 4, length = 1;
  const uint8_t in[1] = {1};
  EXPECT_EQ(ext.EncodeHex(nullptr, &size, in, &length), 4);
  EXPECT_EQ(ext.EncodeHex(out, nullptr, in, &length), 4);
  EXPECT_EQ(ext.EncodeHex(out, &size, nullptr, &length), 4);
  EXPECT_EQ(ext.EncodeHex(out, &size, in, nullptr), 4);
}

TEST_F(ExtensionTest, NewFilesTakeTheSecurityLimitOfTheirTime) {
  // Reading the limit back also catches a setter that reports success but keeps another value.
  if (service_->SetMaxLogSize(200000, kLvSecurity) != 0 ||
      service_->GetMaxLogSize(kLvSecurity) != 200000) {
    GTEST_SKIP() << "the Security size limit cannot be changed in this build";
  }
  // Created after the change and on a path that does not exist yet: a log file stores its size
  // limit in its header, so an existing one could bring back its own.
  CTechnologyExtension ext("later", Path("later.log").c_str(), service_);
  EXPECT_EQ(ext.log()->size_limit(), 200000);
}

}  // namespace
