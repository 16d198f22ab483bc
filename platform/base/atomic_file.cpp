#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tamberlo::files {
namespace {

std::mutex faultMutex;
WriteFault& faultHook() {
  static WriteFault hook;
  return hook;
}

int injectedFault(WriteStep step, const std::string& path) {
  std::lock_guard lock(faultMutex);
  return faultHook() ? faultHook()(step, path) : 0;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

AtomicFile::AtomicFile(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Result<void> AtomicFile::fail(const std::string& what, int errorNumber) {
  failed_ = true;
  discard();
  return errnoError(what + " " + path_, errorNumber);
}

Result<void> AtomicFile::open() {
  if (int fault = injectedFault(WriteStep::create, path_)) return fail("cannot create a file beside", fault);
  struct stat existing;
  if (::stat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode_ = existing.st_mode & 07777;
  // Hidden and beside the destination: the rename must not cross file systems, and a temporary
  // file left by a crash must not look like a picture or a document.
  std::string name = folderOf(path_) + "/." + baseNameOf(path_) + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a file beside", errno);
  fd_.reset(fd);
  temporary_ = std::move(name);
  if (::fchmod(fd, mode_) != 0) return fail("cannot set the permissions of", errno);
  return {};
}

Result<void> AtomicFile::write(std::string_view bytes) {
  if (failed_ || !fd_.valid()) return errnoError("cannot write " + path_, EBADF);
  while (!bytes.empty()) {
    if (int fault = injectedFault(WriteStep::write, path_)) return fail("cannot write", fault);
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write", errno);
    // A write that takes nothing would loop for ever; the disk is as good as full.
    if (n == 0) return fail("cannot write", ENOSPC);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> AtomicFile::commit() {
  if (failed_ || !fd_.valid()) return errnoError("cannot write " + path_, EBADF);
  // The data must be on disk before the name points at it; close() can report a late write
  // error of its own (network file systems), so it is checked too.
  if (int fault = injectedFault(WriteStep::sync, path_)) return fail("cannot store", fault);
  if (::fsync(fd_.get()) != 0) return fail("cannot store", errno);
  if (fd_.close() != 0) return fail("cannot store", errno);
  if (int fault = injectedFault(WriteStep::rename, path_)) return fail("cannot replace", fault);
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return fail("cannot replace", errno);
  temporary_.clear();

  // The new file is in place from here on; a failed folder sync only means its name might not
  // survive a power cut, which is still worth reporting.
  const std::string folder = folderOf(path_);
  if (int fault = injectedFault(WriteStep::syncFolder, path_)) {
    failed_ = true;
    return errnoError("cannot store the folder " + folder, fault);
  }
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Some file systems cannot sync a folder (EINVAL): their renames are as safe as they get.
  if (folderFd.valid() && ::fsync(folderFd.get()) != 0 && errno != EINVAL) {
    failed_ = true;
    return errnoError("cannot store the folder " + folder, errno);
  }
  return {};
}

Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  AtomicFile file(path, mode);
  if (Result<void> step = file.open(); !step) return step;
  if (Result<void> step = file.write(bytes); !step) return step;
  return file.commit();
}

void setWriteFaultForTesting(WriteFault fault) {
  std::lock_guard lock(faultMutex);
  faultHook() = std::move(fault);
}

std::string describeWriteError(const Error& error) {
  if (error.domain != ErrorDomain::posix) return error.message;
  switch (error.code) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "your disk quota is used up";
    case EIO: return "the disk reported a read or write error";
    case EROFS: return "the disk is read-only";
    case EACCES:
    case EPERM: return "there is no permission to write there";
    case ENOENT:
    case ENOTDIR: return "the folder is missing";
    case EMFILE:
    case ENFILE: return "too many files are open";
    default: return std::strerror(error.code);
  }
}

}  // namespace tamberlo::files
