/*
 * Draws random names under the system's temporary directory until one can be created, and throws
 * after 100 failed tries.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <system_error>

namespace lorvan::test {
namespace {

std::string UniqueName() {
  static std::atomic<unsigned> counter{0};
  static const uint64_t seed = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  // The seed is drawn once per process; the counter makes each call's differ, even across threads.
  std::mt19937_64 mix(seed + counter.fetch_add(1));
  return "lorvan-test-" + std::to_string(mix());
}

}  // namespace

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / UniqueName();
    std::error_code error;
    // False for an existing directory too, so the destructor deletes only what this object made.
    if (std::filesystem::create_directory(candidate, error)) {
      dir_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory under " + base.string());
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload reports failure without throwing out of the destructor.
  std::filesystem::remove_all(dir_, error);
}

}  // namespace lorvan::test
