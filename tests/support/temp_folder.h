// A private folder for one test: made fresh under /tmp (mode 0700) and removed with everything
// in it when the test is done.
#pragma once

#include <string>

namespace tamberlo::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tamberlo::testing
