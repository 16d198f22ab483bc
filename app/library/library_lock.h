// One owner per library folder: an exclusive lock on the file "library.lock" in the folder.
//
// The lock is the kernel's (flock on a descriptor opened close-on-exec), so it goes away with the
// process that holds it however that process ends: a crashed or killed owner never keeps the
// next start out, and no child process inherits it. The owner writes its process id into the file
// so that a second start can say who holds the folder. The file itself stays in the folder for
// good; removing it would let two processes lock two different files of the same name.
//
// Within one process the lock is shared: asking again for a folder this process already holds
// gives the same lock, so the program entry and the library can each keep it for as long as they
// need it. Main thread only, like the rest of the library.
#pragma once

#include <QString>

#include <memory>

namespace tamberlo::library {

class LibraryLock {
 public:
  static constexpr const char* kFileName = "library.lock";

  // Makes this process the owner of `directory` (the folder is created when missing) for as long
  // as the returned lock, or any other this process holds on the same folder, lives.
  // Null only when another process owns the folder; `heldBy` then says which one, as the words
  // that follow "is in use by" (for example "process 4242").
  // When no lock can be taken at all (the folder cannot be created or read) a lock that holds
  // nothing is returned, and `unavailable` says why: such a folder cannot be written either, so
  // there is nothing two processes could overwrite.
  static std::shared_ptr<LibraryLock> acquire(const QString& directory, QString* heldBy = nullptr,
                                              QString* unavailable = nullptr);

  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  const QString& directory() const { return directory_; }
  // False for the lock that holds nothing (see acquire).
  bool holdsFolder() const { return fd_ >= 0; }

 private:
  LibraryLock(QString directory, int fd) : directory_(std::move(directory)), fd_(fd) {}

  QString directory_;
  int fd_;
};

}  // namespace tamberlo::library
