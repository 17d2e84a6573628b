// A byte image built in memory, handed to the log-file readers as the file
// they read (a file of an in-memory file system).  Tables of images reach
// the readers through this alone, so they stay as they are whatever file
// the readers take.
#ifndef LORVAN_TESTS_SUPPORT_IMAGE_FILE_H_
#define LORVAN_TESTS_SUPPORT_IMAGE_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/memory_file_system.h"

namespace lorvan::test {

class ImageFile {
 public:
  explicit ImageFile(const std::string& bytes);
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // The image as the readers take their file; null if it could not be
  // opened (the test fails then).
  platform::File* file() const { return file_.get(); }
  uint64_t size() const { return size_; }

 private:
  platform::MemoryFileSystem files_;
  std::unique_ptr<platform::File> file_;
  uint64_t size_ = 0;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_IMAGE_FILE_H_
