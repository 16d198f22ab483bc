// Files written all or nothing: on a real full disk and with every step made to fail, the old file
// stays byte for byte and nothing is left beside it; every system call a write needs is made, in
// order, and its result counts; links at the destination are written through.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/atomic_file.h"
#include "tests/support/child_process.h"
#include "tests/support/error_printing.h"
#include "tests/support/small_filesystem.h"
#include "tests/support/temp_folder.h"

using namespace tamberlo;
using tamberlo::testing::readFile;

namespace {

// Hidden names are kept, so a temporary file left behind shows up whatever it is called. Sorting
// is needed because readdir() promises no order and the tests compare with a literal list. A
// folder that cannot be opened gives an empty list, which fails those comparisons.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The real calls, each written down as it is made; the call named `failing` fails with `error`
// instead (the real call is not made, except a close, which gives up its descriptor anyway).
class RecordingCalls : public files::FileCalls {
 public:
  struct Call {
    std::string name;
    int fd = -1;         // the descriptor it was made on (or made), -1 for none
    std::string path;    // the path it was made on, empty for none
  };

  RecordingCalls(std::string failing = {}, int error = 0) : failing_(std::move(failing)), error_(error) {}

  int makeTemporary(char* pathTemplate) override {
    if (fails("makeTemporary", -1, pathTemplate)) return -1;
    const int fd = real().makeTemporary(pathTemplate);
    calls.push_back({"makeTemporary", fd, pathTemplate});
    return fd;
  }
  ssize_t write(int fd, const void* bytes, size_t size) override {
    if (fails("write", fd)) return -1;
    calls.push_back({"write", fd, {}});
    // Half at a time, so that the writer must go on where a short write stopped.
    return real().write(fd, bytes, size > 1 ? size / 2 : size);
  }
  int syncFile(int fd) override { return fails("syncFile", fd) ? -1 : record("syncFile", fd, real().syncFile(fd)); }
  int close(int fd) override {
    if (fails("close", fd)) {
      real().close(fd);
      return -1;
    }
    return record("close", fd, real().close(fd));
  }
  int rename(const char* from, const char* to) override {
    if (fails("rename", -1, to)) return -1;
    calls.push_back({"rename", -1, to});
    return real().rename(from, to);
  }
  int openFolder(const char* folder) override {
    if (fails("openFolder", -1, folder)) return -1;
    const int fd = real().openFolder(folder);
    calls.push_back({"openFolder", fd, folder});
    return fd;
  }
  int syncFolder(int fd) override { return fails("syncFolder", fd) ? -1 : record("syncFolder", fd, real().syncFolder(fd)); }
  int closeFolder(int fd) override { return record("closeFolder", fd, real().closeFolder(fd)); }

  // The names of the calls in the order they were made, a run of writes as one.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Call& call : calls)
      if (out.empty() || out.back() != call.name || call.name != "write") out.push_back(call.name);
    return out;
  }
  const Call* find(const std::string& name) const {
    for (const Call& call : calls)
      if (call.name == name) return &call;
    return nullptr;
  }

  std::vector<Call> calls;

 private:
  static files::FileCalls& real() { return files::systemFileCalls(); }
  bool fails(const std::string& name, int fd, const std::string& path = {}) {
    if (name != failing_) return false;
    calls.push_back({name + " (failed)", fd, path});
    errno = error_;
    return true;
  }
  int record(const std::string& name, int fd, int result) {
    const int saved = errno;
    calls.push_back({name, fd, {}});
    errno = saved;
    return result;
  }

  std::string failing_;
  int error_;
};

// Installs the calls for as long as it lives.
class UsingCalls {
 public:
  explicit UsingCalls(files::FileCalls& calls) { files::setFileCallsForTesting(&calls); }
  ~UsingCalls() { files::setFileCallsForTesting(nullptr); }
};

class AtomicFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    files::setWriteFaultForTesting(nullptr);
    files::setFileCallsForTesting(nullptr);
  }
  tamberlo::testing::TempFolder folder_;
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndKeepsItsPermissions) {
  const std::string path = folder_.file("doc.json");
  ASSERT_TRUE(files::replaceFile(path, "old text", 0600).ok());
  // No mode is passed this time, yet the file must still be 0600 afterwards.
  ASSERT_TRUE(files::replaceFile(path, "new text").ok());
  EXPECT_EQ(readFile(path), "new text");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask removes the file type bits and leaves the permissions with the setuid, setgid and
  // sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{"doc.json"});
}

TEST_F(AtomicFileTest, EveryFailingStepLeavesTheOldFile) {
  struct Case {
    files::WriteStep step;
    int error;
    bool replaced;  // the step comes after the rename
  };
  const Case cases[] = {
      {files::WriteStep::create, ENOSPC, false}, {files::WriteStep::write, ENOSPC, false},
      {files::WriteStep::write, EIO, false},     {files::WriteStep::write, EDQUOT, false},
      {files::WriteStep::sync, EIO, false},      {files::WriteStep::sync, ENOSPC, false},
      {files::WriteStep::close, EIO, false},     {files::WriteStep::close, EDQUOT, false},
      {files::WriteStep::rename, EIO, false},    {files::WriteStep::syncFolder, EIO, true},
  };
  const std::string path = folder_.file("library.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.step)) + " " + std::strerror(c.error));
    ASSERT_TRUE(files::replaceFile(path, "the old document").ok());
    files::setWriteFaultForTesting([&](files::WriteStep step, const std::string&) { return step == c.step ? c.error : 0; });
    const Result<void> written = files::replaceFile(path, std::string(100000, 'n'));
    files::setWriteFaultForTesting(nullptr);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().domain, ErrorDomain::posix);
    EXPECT_EQ(written.error().code, c.error);
    EXPECT_EQ(readFile(path), c.replaced ? std::string(100000, 'n') : "the old document");
    EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{"library.json"});
  }
}

// What a power cut needs: the bytes synced, the file closed with its result checked, the rename,
// and the folder synced after it, in that order and on the right descriptors.
TEST_F(AtomicFileTest, EveryCallAWriteNeedsIsMadeInOrder) {
  const std::string path = folder_.file("library.json");
  ASSERT_TRUE(files::replaceFile(path, "the old document").ok());
  RecordingCalls recorded;
  {
    UsingCalls using_(recorded);
    ASSERT_TRUE(files::replaceFile(path, "the new document").ok());
  }
  EXPECT_EQ(recorded.names(), (std::vector<std::string>{"makeTemporary", "write", "syncFile", "close", "rename",
                                                          "openFolder", "syncFolder", "closeFolder"}));
  const RecordingCalls::Call* made = recorded.find("makeTemporary");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->path.rfind(folder_.path() + "/.library.json.", 0), 0u) << made->path;
  for (const char* name : {"write", "syncFile", "close"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(recorded.find(name), nullptr);
    EXPECT_EQ(recorded.find(name)->fd, made->fd);
  }
  for (const char* name : {"rename", "openFolder", "syncFolder", "closeFolder"}) ASSERT_NE(recorded.find(name), nullptr) << name;
  EXPECT_EQ(recorded.find("rename")->path, path);
  const RecordingCalls::Call* folder = recorded.find("openFolder");
  EXPECT_EQ(folder->path, folder_.path());
  EXPECT_GE(folder->fd, 0);
  EXPECT_EQ(recorded.find("syncFolder")->fd, folder->fd);
  EXPECT_EQ(recorded.find("closeFolder")->fd, folder->fd);
  EXPECT_EQ(readFile(path), "the new document");
  EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{"library.json"});
}

// Each real call failing in turn: the write fails with that call's errno, nothing is left beside
// the file, and the old text stays unless the failing call came after the rename.
TEST_F(AtomicFileTest, EachFailingCallFailsTheWrite) {
  const struct {
    const char* call;
    int error;
    bool replaced;
  } cases[] = {
      {"makeTemporary", ENOSPC, false}, {"write", ENOSPC, false},  {"write", EDQUOT, false},
      {"syncFile", EIO, false},         {"close", EIO, false},     {"close", ENOSPC, false},
      {"rename", EIO, false},           {"openFolder", EACCES, true}, {"syncFolder", EIO, true},
  };
  const std::string path = folder_.file("library.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.error));
    ASSERT_TRUE(files::replaceFile(path, "the old document").ok());
    RecordingCalls failing(c.call, c.error);
    Result<void> written;
    {
      UsingCalls using_(failing);
      written = files::replaceFile(path, std::string(100000, 'n'));
    }
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().domain, ErrorDomain::posix);
    EXPECT_EQ(written.error().code, c.error);
    EXPECT_NE(written.error().message.find(path), std::string::npos) << written.error().message;
    EXPECT_EQ(readFile(path), c.replaced ? std::string(100000, 'n') : "the old document");
    EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{"library.json"});
    // Nothing is called after the failure but the clean-up of what is open.
    ASSERT_FALSE(failing.calls.empty());
    std::vector<std::string> after;
    bool seen = false;
    for (const auto& call : failing.calls) {
      if (seen) after.push_back(call.name);
      seen = seen || call.name == std::string(c.call) + " (failed)";
    }
    for (const std::string& name : after) EXPECT_TRUE(name == "close" || name == "closeFolder") << name;
  }
}

// A destination that is a link is written through it: the link stays, the file it ends at gets the
// new text, and the temporary file is made beside that file.
TEST_F(AtomicFileTest, LinksAreWrittenThroughAndStayLinks) {
  const std::string synced = folder_.file("synced");
  const std::string library = folder_.file("library");
  ASSERT_EQ(::mkdir(synced.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(library.c_str(), 0700), 0);
  const std::string target = synced + "/library.json";
  ASSERT_TRUE(files::replaceFile(target, "the old document", 0640).ok());
  // library/library.json -> ../synced/hop.json -> library.json (relative at each hop)
  ASSERT_EQ(::symlink("../synced/hop.json", (library + "/library.json").c_str()), 0);
  ASSERT_EQ(::symlink("library.json", (synced + "/hop.json").c_str()), 0);

  RecordingCalls recorded;
  files::Replaced replaced;
  {
    UsingCalls using_(recorded);
    ASSERT_TRUE(files::replaceFile(library + "/library.json", "the new document", 0644, &replaced).ok());
  }
  char* real = ::realpath(replaced.target.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(std::string(real), target);
  std::free(real);
  struct stat info;
  ASSERT_EQ(::lstat((library + "/library.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::lstat((synced + "/hop.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(readFile(target), "the new document");
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the file keeps its own permissions";
  ASSERT_NE(recorded.find("makeTemporary"), nullptr);
  const std::string temporary = recorded.find("makeTemporary")->path;
  const std::string temporaryFolder = temporary.substr(0, temporary.rfind('/'));
  real = ::realpath(temporaryFolder.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(std::string(real), synced) << "made beside the file it replaces: " << temporary;
  std::free(real);
  EXPECT_EQ(temporary.substr(temporary.rfind('/') + 1).rfind(".library.json.", 0), 0u) << temporary;
  EXPECT_EQ(entries(library), std::vector<std::string>{"library.json"});
  EXPECT_EQ(entries(synced), (std::vector<std::string>{"hop.json", "library.json"}));
}

// A link that leads nowhere useful is an error that names it, and nothing is touched or made.
TEST_F(AtomicFileTest, ALinkToNothingInALoopOrToNoFileIsRefused) {
  const std::string path = folder_.file("library.json");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it holds
    int error;
    const char* words;
  } cases[] = {
      {"dangling", {{"library.json", "gone/library.json"}}, ENOENT, "which does not exist"},
      {"a loop", {{"library.json", "b.json"}, {"b.json", "library.json"}}, ELOOP, "loop"},
      {"itself", {{"library.json", "library.json"}}, ELOOP, "loop"},
      {"a folder", {{"library.json", "/tmp"}}, EINVAL, "not a regular file"},
      {"a device", {{"library.json", "/dev/null"}}, EINVAL, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (const auto& [name, holds] : c.links) {
      ASSERT_EQ(::symlink(holds.c_str(), folder_.file(name).c_str()), 0);
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const Result<void> written = files::replaceFile(path, "new");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, c.error);
    EXPECT_NE(written.error().message.find(c.words), std::string::npos) << written.error().message;
    EXPECT_EQ(entries(folder_.path()), names);
    for (const auto& [name, holds] : c.links) {
      char link[256] = {};
      ASSERT_GT(::readlink(folder_.file(name).c_str(), link, sizeof link - 1), 0);
      EXPECT_EQ(std::string(link), holds);
      ::unlink(folder_.file(name).c_str());
    }
  }
  struct stat info;
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A rename cannot keep a second name of the old file: the caller hears how many there were.
TEST_F(AtomicFileTest, OtherHardLinksAreCounted) {
  const std::string path = folder_.file("library.json");
  ASSERT_TRUE(files::replaceFile(path, "old").ok());
  files::Replaced replaced;
  ASSERT_TRUE(files::replaceFile(path, "alone", 0644, &replaced).ok());
  EXPECT_EQ(replaced.otherLinks, 0u);
  ASSERT_EQ(::link(path.c_str(), folder_.file("backup.json").c_str()), 0);
  ASSERT_TRUE(files::replaceFile(path, "new", 0644, &replaced).ok());
  EXPECT_EQ(replaced.otherLinks, 1u);
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(readFile(folder_.file("backup.json")), "alone");
}

TEST_F(AtomicFileTest, AFullDiskLeavesTheOldFile) {
  tamberlo::testing::SmallFilesystem disk(256 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << disk.unavailable();
  const std::string path = disk.file("library.json");
  const std::string old(20000, 'o');
  ASSERT_TRUE(files::replaceFile(path, old).ok());

  // Too large for what is left, then nothing left at all.
  const Result<void> tooLarge = files::replaceFile(path, std::string(400 * 1024, 'n'));
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().domain, ErrorDomain::posix);
  EXPECT_EQ(tooLarge.error().code, ENOSPC);
  EXPECT_EQ(readFile(path), old);

  ASSERT_TRUE(disk.fill());
  const Result<void> small = files::replaceFile(path, "{}");
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(entries(disk.path()), (std::vector<std::string>{".filler", "library.json"}));

  disk.release();
  ASSERT_TRUE(files::replaceFile(path, "{}").ok());
  EXPECT_EQ(readFile(path), "{}");
}

// Whether a folder can store anything, asked before work whose result it must hold.
TEST_F(AtomicFileTest, AFolderIsAskedWhetherItTakesData) {
  EXPECT_TRUE(files::checkFolderTakesData(folder_.path()).ok());
  EXPECT_TRUE(entries(folder_.path()).empty()) << "nothing is left behind";
  const Result<void> missing = files::checkFolderTakesData(folder_.file("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  tamberlo::testing::SmallFilesystem disk(256 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << disk.unavailable();
  EXPECT_TRUE(files::checkFolderTakesData(disk.path()).ok());
  ASSERT_TRUE(disk.fill());
  const Result<void> full = files::checkFolderTakesData(disk.path());
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().code, ENOSPC);
  EXPECT_EQ(files::describeWriteError(full.error()), "the disk is full");
  EXPECT_EQ(entries(disk.path()), std::vector<std::string>{".filler"});
}

TEST_F(AtomicFileTest, ErrorsAreSaidInWords) {
  struct Case {
    Error error;
    std::string words;
  };
  const Case cases[] = {
      {posixError(ENOSPC, "cannot write x"), "the disk is full"},
      {posixError(EDQUOT, "cannot write x"), "your disk quota is used up"},
      {posixError(EIO, "cannot write x"), "the disk reported a read or write error"},
      {posixError(EMLINK, "cannot write x"), std::strerror(EMLINK)},
      // The same number in another domain is no disk's failure: its own words stand.
      {Error{ErrorDomain::ffmpeg, ENOSPC, "the encoder failed"}, "the encoder failed"},
      {plainError("cannot make a frame"), "cannot make a frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message + " " + std::to_string(c.error.code));
    EXPECT_EQ(files::describeWriteError(c.error), c.words);
  }
}

}  // namespace
