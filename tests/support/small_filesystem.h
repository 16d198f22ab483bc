// A real file system of a few hundred kilobytes that a test can fill up: a tmpfs mounted over a
// private folder. Mounting needs root (the CI runs tests as root); where it is not allowed the
// test says so and skips.
#pragma once

#include <string>

#include "tests/support/temp_folder.h"

namespace tamberlo::testing {

class SmallFilesystem {
 public:
  explicit SmallFilesystem(size_t bytes = 512 * 1024);
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  // Empty when it could not be mounted; unavailable() then says why.
  const std::string& path() const { return path_; }
  const std::string& unavailable() const { return unavailable_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Takes every free byte with one filler file (true when the disk is full afterwards), or gives
  // them back.
  bool fill();
  void release();

 private:
  TempFolder folder_;
  std::string path_;
  std::string unavailable_;
};

}  // namespace tamberlo::testing
