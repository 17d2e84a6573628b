/*
 * Puts the bytes into a private in-memory file system, then opens them read-only there.
 */
#include "support/image_file.h"

#include <gtest/gtest.h>

namespace lorvan::test {

ImageFile::ImageFile(const std::string& bytes) : size_(bytes.size()) {
  files_.SetContents("image.log", bytes);
  file_ = files_.OpenReadOnly("image.log");
  EXPECT_NE(file_, nullptr);
}

}  // namespace lorvan::test
