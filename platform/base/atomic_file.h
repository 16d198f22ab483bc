// Writing a file so that it is either all there or not touched: the bytes go to a temporary file
// beside it, which is synced and renamed over the old one only once every byte is known to be on
// disk, and the folder is synced after the rename so the new name survives a power cut.
//
// Why not QSaveFile: Qt 6.4's QSaveFile buffers writes and does not fail commit() when the last
// flush hits a full disk, so it renames a short (even empty) file over a good one.
//
// Any thread; one writer per destination at a time. Failures come back as an Error whose code is
// the errno (posix domain) of the step that failed and whose words name the step and the path. On
// failure the temporary file is removed and the destination is exactly what it was (or still
// absent).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"

namespace tamberlo::files {

// The steps a write takes, for the test seam below.
enum class WriteStep { create, write, sync, rename, syncFolder };

// A file written piece by piece and put in place by commit(). Destroying it before commit()
// removes the temporary file and leaves the destination alone.
class AtomicFile {
 public:
  // `mode` is the new file's permission bits; an existing destination keeps its own.
  explicit AtomicFile(std::string path, mode_t mode = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Makes the temporary file. Must succeed before write().
  Result<void> open();
  // Every byte or an error; a failed write fails every later call too.
  Result<void> write(std::string_view bytes);
  // Syncs, renames over the destination, syncs the folder.
  Result<void> commit();

  const std::string& path() const { return path_; }

 private:
  Result<void> fail(const std::string& what, int errorNumber);
  void discard();

  std::string path_;
  std::string temporary_;
  mode_t mode_;
  UniqueFd fd_;
  bool failed_ = false;
};

// The whole of `bytes` as the file `path`, as above.
Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Test seam: called before each step with the step and the destination path; a non-zero errno it
// returns makes that step fail with it, as a full disk (ENOSPC), a used-up quota (EDQUOT) or a
// failing disk (EIO) would. Null (the default) for none. Set it while no write runs.
using WriteFault = std::function<int(WriteStep step, const std::string& path)>;
void setWriteFaultForTesting(WriteFault fault);

// A failure of a write in words a person understands ("the disk is full"), for the errno values
// a write can end with; the system's own words for other errno values, and the error's own words
// for a failure that holds no errno.
std::string describeWriteError(const Error& error);

}  // namespace tamberlo::files
