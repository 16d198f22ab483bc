// Files written all or nothing: on a real full disk and with every step made to fail, the old file
// stays byte for byte and nothing is left beside it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

class AtomicFileTest : public ::testing::Test {
 protected:
  void TearDown() override { files::setWriteFaultForTesting(nullptr); }
  tamberlo::testing::TempFolder folder_;
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndKeepsItsPermissions) {
  const std::string path = folder_.file("doc.json");
  ASSERT_TRUE(files::replaceFile(path, "old text", 0600).ok());
  ASSERT_TRUE(files::replaceFile(path, "new text").ok());
  EXPECT_EQ(readFile(path), "new text");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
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
