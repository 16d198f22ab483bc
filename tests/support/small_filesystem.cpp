/*
 * Mounts a tmpfs of limited size over a temporary folder, then fills or frees it on request. path_
 * is set only after the mount succeeds, so the destructor unmounts only what was mounted, and does
 * so before folder_ removes its directory.
 */
#include "tests/support/small_filesystem.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tamberlo::testing {
namespace {
constexpr const char* kFillerName = ".filler";
}

SmallFilesystem::SmallFilesystem(size_t bytes) {
  if (folder_.path().empty()) {
    unavailable_ = "no temporary folder";
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    unavailable_ = std::string("cannot mount a small tmpfs (needs root): ") + std::strerror(errno);
    return;
  }
  path_ = folder_.path();
}

SmallFilesystem::~SmallFilesystem() {
  // MNT_DETACH takes the mount away even while a file in it is still open.
  if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallFilesystem::fill() {
  const std::string filler = file(kFillerName);
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Creating the file may already fail for lack of space, which counts as full.
  if (fd < 0) return errno == ENOSPC;
  std::vector<char> block(4096, 'x');
  bool full = false;
  // Down to single bytes, so not even a short write fits afterwards.
  for (size_t size = block.size(); size > 0; size /= 2) {
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        full = full || errno == ENOSPC;
        break;
      }
    }
  }
  ::close(fd);
  return full;
}

// fill() has closed the file, so unlinking frees its blocks at once.
void SmallFilesystem::release() { ::unlink(file(kFillerName).c_str()); }

}  // namespace tamberlo::testing
