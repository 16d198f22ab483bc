/*
 * Makes a uniquely named folder with mkdtemp and removes it recursively on destruction, ignoring
 * errors there because nothing could handle them.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace tamberlo::testing {

TempFolder::TempFolder() {
  std::string pattern = "/tmp/tamberlo-test-XXXXXX";
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace tamberlo::testing
