#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace tamberlo::files {
namespace {

// As many links as the kernel itself follows in one path before it calls it a loop.
constexpr int kLongestLinkChain = 40;

std::mutex callsMutex;
// Shared, so that a write still running on another thread keeps the calls it started with when a
// test puts others in their place.
std::shared_ptr<FileCalls> testCalls;  // guarded by callsMutex

// The destination of the write the calls below belong to, for a WriteFault to look at.
thread_local const std::string* currentDestination = nullptr;

std::shared_ptr<FileCalls> calls() {
  std::lock_guard lock(callsMutex);
  if (testCalls) return testCalls;
  return std::shared_ptr<FileCalls>(std::shared_ptr<FileCalls>(), &systemFileCalls());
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

// Makes the real call unless the fault hook names an errno for its step.
class FaultingCalls : public FileCalls {
 public:
  explicit FaultingCalls(WriteFault fault) : fault_(std::move(fault)) {}

  int makeTemporary(char* pathTemplate) override {
    return injected(WriteStep::create) ? -1 : FileCalls::makeTemporary(pathTemplate);
  }
  ssize_t write(int fd, const void* bytes, size_t size) override {
    return injected(WriteStep::write) ? -1 : FileCalls::write(fd, bytes, size);
  }
  int syncFile(int fd) override { return injected(WriteStep::sync) ? -1 : FileCalls::syncFile(fd); }
  int close(int fd) override {
    if (const int error = fault(WriteStep::close)) {
      // The descriptor goes all the same, as after a real failing close.
      FileCalls::close(fd);
      errno = error;
      return -1;
    }
    return FileCalls::close(fd);
  }
  int rename(const char* from, const char* to) override {
    return injected(WriteStep::rename) ? -1 : FileCalls::rename(from, to);
  }
  int syncFolder(int fd) override { return injected(WriteStep::syncFolder) ? -1 : FileCalls::syncFolder(fd); }

 private:
  int fault(WriteStep step) const {
    static const std::string none;
    return fault_(step, currentDestination ? *currentDestination : none);
  }
  bool injected(WriteStep step) const {
    const int error = fault(step);
    if (error != 0) errno = error;
    return error != 0;
  }
  WriteFault fault_;
};

// Names the destination for the fault hook while a step runs.
class Destination {
 public:
  explicit Destination(const std::string& path) : previous_(currentDestination) { currentDestination = &path; }
  ~Destination() { currentDestination = previous_; }

 private:
  const std::string* previous_;
};

}  // namespace

int FileCalls::makeTemporary(char* pathTemplate) { return ::mkostemp(pathTemplate, O_CLOEXEC); }
ssize_t FileCalls::write(int fd, const void* bytes, size_t size) { return ::write(fd, bytes, size); }
int FileCalls::syncFile(int fd) { return ::fsync(fd); }
int FileCalls::close(int fd) { return ::close(fd); }
int FileCalls::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileCalls::openFolder(const char* folder) { return ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
int FileCalls::syncFolder(int fd) { return ::fsync(fd); }
int FileCalls::closeFolder(int fd) { return ::close(fd); }

FileCalls& systemFileCalls() {
  static FileCalls real;
  return real;
}

void setFileCallsForTesting(FileCalls* replacement) {
  // The caller owns `replacement`; the pointer only borrows it.
  std::shared_ptr<FileCalls> borrowed =
      replacement ? std::shared_ptr<FileCalls>(std::shared_ptr<FileCalls>(), replacement) : nullptr;
  std::lock_guard lock(callsMutex);
  testCalls.swap(borrowed);
}

void setWriteFaultForTesting(WriteFault fault) {
  std::shared_ptr<FileCalls> faulting = fault ? std::make_shared<FaultingCalls>(std::move(fault)) : nullptr;
  {
    std::lock_guard lock(callsMutex);
    testCalls.swap(faulting);
  }
  // The calls replaced are let go here, outside the lock; a write still using them keeps them
  // until it ends.
}

AtomicFile::AtomicFile(std::string path, mode_t mode) : path_(std::move(path)), target_(path_), mode_(mode) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_.valid()) calls()->close(fd_.release());
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Result<void> AtomicFile::fail(const std::string& what, int errorNumber) {
  failed_ = true;
  discard();
  return errnoError(what + " " + path_, errorNumber);
}

// Follows a chain of links at the path to the file it ends at. A path that is no link is its own
// target, whatever it is (a missing file is made; anything else fails at the rename as before).
Result<void> AtomicFile::resolveTarget() {
  target_ = path_;
  for (int hops = 0;; ++hops) {
    struct stat info;
    if (::lstat(target_.c_str(), &info) != 0) {
      if (errno == ENOENT && hops == 0) return {};
      if (errno == ENOENT) {
        failed_ = true;
        return errnoError(path_ + " is a link to " + target_ + ", which does not exist", ENOENT);
      }
      return fail("cannot look at", errno);
    }
    if (!S_ISLNK(info.st_mode)) {
      if (hops > 0 && !S_ISREG(info.st_mode)) {
        failed_ = true;
        return errnoError(path_ + " is a link to " + target_ + ", which is not a regular file", EINVAL);
      }
      if (S_ISREG(info.st_mode)) {
        mode_ = info.st_mode & 07777;
        otherLinks_ = info.st_nlink > 1 ? static_cast<unsigned long>(info.st_nlink - 1) : 0;
      }
      return {};
    }
    if (hops == kLongestLinkChain) {
      failed_ = true;
      return errnoError(path_ + " is a link that leads round in a loop", ELOOP);
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(target_.c_str(), link, sizeof link);
    if (n < 0) return fail("cannot read the link", errno);
    if (size_t(n) >= sizeof link) return fail("cannot read the link", ENAMETOOLONG);
    const std::string next(link, size_t(n));
    if (next.empty()) return fail("cannot read the link", ENOENT);
    target_ = next.front() == '/' ? next : folderOf(target_) + "/" + next;
  }
}

Result<void> AtomicFile::open() {
  const Destination destination(path_);
  if (Result<void> resolved = resolveTarget(); !resolved) return resolved;
  // Hidden and beside the file it replaces: the rename must not cross file systems, and a
  // temporary file left by a crash must not look like a picture or a document.
  std::string name = folderOf(target_) + "/." + baseNameOf(target_) + ".XXXXXX";
  const int fd = calls()->makeTemporary(name.data());
  if (fd < 0) return fail("cannot create a file beside", errno);
  fd_.reset(fd);
  temporary_ = std::move(name);
  if (::fchmod(fd, mode_) != 0) return fail("cannot set the permissions of", errno);
  return {};
}

Result<void> AtomicFile::write(std::string_view bytes) {
  if (failed_ || !fd_.valid()) return errnoError("cannot write " + path_, EBADF);
  const Destination destination(path_);
  const std::shared_ptr<FileCalls> held = calls();
  FileCalls& system = *held;
  while (!bytes.empty()) {
    const ssize_t n = system.write(fd_.get(), bytes.data(), bytes.size());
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
  const Destination destination(path_);
  const std::shared_ptr<FileCalls> held = calls();
  FileCalls& system = *held;
  // The data must be on disk before the name points at it; close() can report a late write
  // error of its own (network file systems), so it is checked too.
  if (system.syncFile(fd_.get()) != 0) return fail("cannot store", errno);
  if (system.close(fd_.release()) != 0) return fail("cannot store", errno);
  if (system.rename(temporary_.c_str(), target_.c_str()) != 0) return fail("cannot replace", errno);
  temporary_.clear();

  // The new file is in place from here on; a folder that cannot be synced only means its name
  // might not survive a power cut, which is still worth reporting.
  const std::string folder = folderOf(target_);
  const int folderFd = system.openFolder(folder.c_str());
  if (folderFd < 0) {
    failed_ = true;
    return errnoError("cannot store the name of " + path_ + " in the folder " + folder, errno);
  }
  const int synced = system.syncFolder(folderFd);
  const int syncError = errno;
  system.closeFolder(folderFd);
  // Some file systems cannot sync a folder (EINVAL): their renames are as safe as they get.
  if (synced != 0 && syncError != EINVAL) {
    failed_ = true;
    return errnoError("cannot store the name of " + path_ + " in the folder " + folder, syncError);
  }
  return {};
}

Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode, Replaced* replaced) {
  AtomicFile file(path, mode);
  if (Result<void> step = file.open(); !step) return step;
  if (replaced) *replaced = Replaced{file.target(), file.otherLinks()};
  if (Result<void> step = file.write(bytes); !step) return step;
  return file.commit();
}

Result<void> checkFolderTakesData(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = folder + "/.tamberlo-space-XXXXXX";
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.valid()) ::unlink(name.c_str());
  }
  if (!fd.valid()) return errnoError("cannot create a file in " + folder);
  // One page: the least a file system hands out, so a disk that cannot give it is full.
  static const char page[4096] = {};
  const ssize_t written = ::write(fd.get(), page, sizeof page);
  if (written < 0) return errnoError("cannot write into " + folder);
  if (written != ssize_t(sizeof page)) return errnoError("cannot write into " + folder, ENOSPC);
  if (fd.close() != 0) return errnoError("cannot write into " + folder);
  return {};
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
