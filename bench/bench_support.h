// Helpers shared by the benchmark programs (each bench/*.cc is its own
// program, so they live here, header-only).
#ifndef LORVAN_BENCH_BENCH_SUPPORT_H_
#define LORVAN_BENCH_BENCH_SUPPORT_H_

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace lorvan::bench {

// A fresh scratch directory under the temp directory, named `prefix` and a
// random number, removed with everything in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace lorvan::bench

#endif  // LORVAN_BENCH_BENCH_SUPPORT_H_
