// A unique scratch directory for one test, removed with everything in it
// when the object goes away.
#ifndef LORVAN_TESTS_SUPPORT_TEMP_DIR_H_
#define LORVAN_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>

namespace lorvan::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory itself.
  const std::filesystem::path& dir() const { return dir_; }
  // The directory as a string (no trailing separator).
  std::string str() const { return dir_.string(); }
  // The full path of `name` inside the directory.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_TEMP_DIR_H_
