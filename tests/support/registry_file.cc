/*
 * Writes a .reg file and points the LORVAN_REGISTRY environment variable at it. The variable
 * belongs to the whole process, so a second ScopedRegistryFile replaces the first one's path, and
 * destroying either unsets it.
 */
#include "support/registry_file.h"

#include <cstdlib>
#include <fstream>

namespace lorvan::test {
namespace {

void SetVariable(const char* value) {
#if defined(_WIN32)
  // An empty value removes the variable on Windows.
  _putenv_s("LORVAN_REGISTRY", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("LORVAN_REGISTRY", value, 1);
  } else {
    unsetenv("LORVAN_REGISTRY");
  }
#endif
}

}  // namespace

ScopedRegistryFile::ScopedRegistryFile(const std::string& path, const std::string& body)
    : path_(path) {
  // The file is in place before the variable names it.
  Rewrite(body);
  SetVariable(path_.c_str());
}

ScopedRegistryFile::~ScopedRegistryFile() { SetVariable(nullptr); }

void SetRegistryVariable(const std::string& path) { SetVariable(path.c_str()); }

void ScopedRegistryFile::Rewrite(const std::string& body) {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
}

bool RegistryFromFile() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

}  // namespace lorvan::test
