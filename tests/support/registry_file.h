// Points the POSIX build's registry at a .reg file written by the test.
#ifndef LORVAN_TESTS_SUPPORT_REGISTRY_FILE_H_
#define LORVAN_TESTS_SUPPORT_REGISTRY_FILE_H_

#include <string>

namespace lorvan::test {

// Writes `body` (the lines after the version line) to `path` and sets
// LORVAN_REGISTRY to it; the destructor unsets the variable.
class ScopedRegistryFile {
 public:
  ScopedRegistryFile(const std::string& path, const std::string& body);
  ~ScopedRegistryFile();
  // Rewrites the file with a new body.
  void Rewrite(const std::string& body);

 private:
  std::string path_;
};

// Sets LORVAN_REGISTRY to `path`.
void SetRegistryVariable(const std::string& path);

// True when the build reads the registry from LORVAN_REGISTRY (not Windows).
bool RegistryFromFile();

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_REGISTRY_FILE_H_
