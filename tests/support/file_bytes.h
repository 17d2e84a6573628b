// A whole file as bytes, read or written in one call.
#ifndef LORVAN_TESTS_SUPPORT_FILE_BYTES_H_
#define LORVAN_TESTS_SUPPORT_FILE_BYTES_H_

#include <fstream>
#include <iterator>
#include <string>

namespace lorvan::test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with `bytes`.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_FILE_BYTES_H_
