// Writing a file so that it is either all there or not touched: the bytes go to a temporary file
// beside it, which is synced and renamed over the old one only once every byte is known to be on
// disk, and the folder is synced after the rename so the new name survives a power cut.
//
// A destination that is a symbolic link is written through it: the chain is followed to the file
// it ends at, the temporary file goes beside that file and is renamed over it, so the link stays a
// link and its target holds the new text. A link that ends nowhere, in a loop, or at something
// that is not a regular file is an error and nothing is touched. Other hard links of the
// destination cannot be kept by any rename: they keep the old text (otherLinks() says so).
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

// The system calls a write is made of, each with the system's own convention (-1 and errno on
// failure). Every write goes through the current set, so a test can wrap the real calls: see that
// each one happens, in order, and make any one of them fail.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  // mkostemp(pathTemplate, O_CLOEXEC): the temporary file.
  virtual int makeTemporary(char* pathTemplate);
  virtual ssize_t write(int fd, const void* bytes, size_t size);
  // fsync of the written file.
  virtual int syncFile(int fd);
  // close of the written file; its result counts (a late write error can surface only here).
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  // open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC), then fsync, then close of that folder.
  virtual int openFolder(const char* folder);
  virtual int syncFolder(int fd);
  virtual int closeFolder(int fd);
};

// The real calls.
FileCalls& systemFileCalls();
// Test seam: every later write uses `calls` (null: the real ones again). Set it while no write
// runs; the caller keeps `calls` alive until it is replaced.
void setFileCallsForTesting(FileCalls* calls);

// The steps a write takes, for the test seam below.
enum class WriteStep { create, write, sync, close, rename, syncFolder };

// A file written piece by piece and put in place by commit(). Destroying it before commit()
// removes the temporary file and leaves the destination alone.
class AtomicFile {
 public:
  // `mode` is the new file's permission bits; an existing destination keeps its own.
  explicit AtomicFile(std::string path, mode_t mode = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Follows a link at the path and makes the temporary file. Must succeed before write().
  Result<void> open();
  // Every byte or an error; a failed write fails every later call too.
  Result<void> write(std::string_view bytes);
  // Syncs and closes the file, renames it over the destination, syncs the folder.
  Result<void> commit();

  const std::string& path() const { return path_; }
  // The file that is replaced: path() or, once open() has followed a link there, the file the
  // link ends at.
  const std::string& target() const { return target_; }
  // Other hard links the replaced file had when open() looked (st_nlink - 1); they keep the old
  // text.
  unsigned long otherLinks() const { return otherLinks_; }

 private:
  Result<void> fail(const std::string& what, int errorNumber);
  Result<void> resolveTarget();
  void discard();

  std::string path_;
  std::string target_;
  std::string temporary_;
  mode_t mode_;
  UniqueFd fd_;
  unsigned long otherLinks_ = 0;
  bool failed_ = false;
};

// What a finished write found at the destination.
struct Replaced {
  std::string target;           // the file replaced: the path, or the file a link there ends at
  unsigned long otherLinks = 0;  // hard links of the old file that keep the old text
};

// The whole of `bytes` as the file `path`, as above.
Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0644,
                         Replaced* replaced = nullptr);

// Whether `folder` can take a new file with data in it now, for refusing work whose result could
// not be stored before it starts: makes an unnamed file there (a hidden one, removed at once, on a
// file system without unnamed files), writes one page into it and closes it. A full disk or a
// used-up quota shows only once data goes in. The error (errno, posix domain) of the step that
// failed: ENOSPC, EDQUOT, EACCES, ENOENT, EROFS... Leaves nothing behind. Any thread.
Result<void> checkFolderTakesData(const std::string& folder);

// Test seam over the FileCalls: called before each step with the step and the destination path;
// a non-zero errno it returns makes that step's call fail with it (the real call is not made), as
// a full disk (ENOSPC), a used-up quota (EDQUOT) or a failing disk (EIO) would. Null (the
// default) for none. Set it while no write runs; it replaces any FileCalls set for testing.
using WriteFault = std::function<int(WriteStep step, const std::string& path)>;
void setWriteFaultForTesting(WriteFault fault);

// A failure of a write in words a person understands ("the disk is full"), for the errno values
// a write can end with; the system's own words for other errno values, and the error's own words
// for a failure that holds no errno.
std::string describeWriteError(const Error& error);

}  // namespace tamberlo::files
