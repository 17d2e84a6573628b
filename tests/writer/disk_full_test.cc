// A disk that fills up is reported as a failure, never as success.  The
// test runs itself again in a child whose file-size limit is a few
// kilobytes (the shell's ulimit), with the size-limit signal ignored so
// that writes past the limit fail instead of ending the process.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

constexpr char kChildDirVariable[] = "LORVAN_WRITER_DISK_FULL_DIR";

// In the child: write until the limit refuses, and check that every record
// reported written is wholly in the file.
TEST(DiskFull, Child) {
  const char* dir = std::getenv(kChildDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of DiskFull.WriteFailsInsteadOfSucceeding";
  std::string p[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = std::string(dir) + "/log" + std::to_string(k);
  CLorvan service(p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(), p[4].c_str(), 0);
  uint64_t written_end = 72;
  int32_t result = 0;
  int records = 0;
  for (; records < 1000; ++records) {
    auto r = SystemOfLength(200, static_cast<uint32_t>(records + 1));
    result = service.WriteLogRecord(kLvSystem, r.get());
    if (result != 0) break;
    written_end += 200;
    ASSERT_GE(std::filesystem::file_size(p[0]), written_end) << "reported written at record " << records;
  }
  EXPECT_NE(result, 0) << "the file-size limit never showed";
  EXPECT_LT(records, 1000);
  std::ofstream(std::string(dir) + "/saw-failure") << result;
}

TEST(DiskFull, WriteFailsInsteadOfSucceeding) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell's file-size limit";
#else
  TempDir dir;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) GTEST_SKIP() << "no /proc/self/exe";
  const std::string command = "trap '' XFSZ; ulimit -f 8 && " + std::string(kChildDirVariable) +
                              "='" + dir.str() + "' exec '" + self.string() +
                              "' --gtest_filter=DiskFull.Child > '" + dir.path("child.out") +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << ReadBytes(dir.path("child.out"));
  EXPECT_TRUE(std::filesystem::exists(dir.path("saw-failure"))) << ReadBytes(dir.path("child.out"));
  EXPECT_EQ(ReadBytes(dir.path("saw-failure")), "-1");
#endif
}

}  // namespace
}  // namespace lorvan::test
