// Movies brought into the library: each chosen or dropped movie file is converted into a loop
// (MovieConverter: one file after another, on a low-priority worker) and then becomes a loop card
// like a recorded one, its poster the movie's first picture.
//
// From the moment it is chosen until its loop and poster are stored, a movie is a PendingCards
// entry: a tile with its name and progress, never a card in the library document. Its loop is
// written under a fresh name in Loops only once it is whole; a cancelled or failed conversion,
// or one still running when the importer goes (the application quits), leaves nothing there.
//
// Main thread only: every call, the progress and the outcomes. The conversion itself never runs
// here; the main thread only hears of each percent and of the end, and the poster is encoded and
// written on the library's import queue.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/render/card_content.h"
#include "app/library/pending_cards.h"
#include "platform/dispatch/main_thread_inbox.h"
#include "platform/ui/translations.h"

namespace tamberlo::library {
class CardLibrary;
}
namespace tamberlo::media {
class MovieConverter;
}
namespace tamberlo::dispatch {
class DispatchQueue;
}

namespace tamberlo::library {

// How far the running conversion has come, as data: the file, its percent, and how many more
// movies wait after it. english() gives "Converting clip.mp4: 40 %" (for the log and tests),
// shown() the same words in the user's language.
struct ImportProgress {
  QString fileName;
  long percent = 0;
  qsizetype waiting = 0;

  QString english() const;
  QString shown() const;
  bool operator==(const ImportProgress&) const = default;
};

class MovieImports : public QObject {
  Q_OBJECT

 public:
  // English sources of the import line's texts.
  static constexpr const char* kConverting = QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "Converting %1: %2 %");
  static constexpr const char* kConvertingMore =
      QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "Converting %1: %2 % (%3 more waiting)");
  static constexpr const char* kCannotUse = QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "Cannot use %1: %2");
  static constexpr const char* kSoundLeftOut =
      QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "%1 is a loop card now, without its sound: the camera carries none");

  struct Outcome {
    QString fileName;                             // the source's name ("clip.mp4")
    std::optional<render::CardContent> card;     // the new loop card's content, when it was made
    ui::Message problem;                          // one line when it was not (empty if cancelled)
    bool cancelled = false;
    bool notAMovie = false;                       // refused as a movie (not a write failure)
    bool hadSound = false;
  };
  using Finished = std::function<void(const Outcome&)>;

  explicit MovieImports(CardLibrary& library, QObject* parent = nullptr);
  // Cancels every conversion and removes what they wrote; no outcome is given.
  ~MovieImports() override;

  // Queues the movie for conversion and shows its pending tile at once. `done` runs later on the
  // main thread, once, with the outcome (not after the importer is gone). Returns the entry's id.
  uint64_t import(const QString& path, Finished done);
  // Whether the file may be converted, from its headers (off the main thread): `answer` runs
  // later on the main thread with an empty text, or the line saying why not (as an outcome's
  // problem). Damage that only decoding finds is not seen here.
  void check(const QString& path, std::function<void(const QString& problem)> answer);
  // Stops an import: its tile goes and its outcome says cancelled. Unknown ids are ignored.
  void cancel(uint64_t id);
  // Stops the import whose conversion is running now (the import line's); false when none is.
  bool cancelRunning();

  PendingCards& pending() { return pending_; }
  bool busy() const { return pending_.count() > 0; }
  // The running conversion's progress; absent while none runs.
  std::optional<ImportProgress> progress() const;

 signals:
  void progressLineChanged();

 private:
  struct Job;
  void finish(uint64_t id, Outcome outcome);
  void posterStored(uint64_t id, const std::optional<QString>& poster);

  CardLibrary& library_;
  PendingCards pending_;
  std::unique_ptr<media::MovieConverter> converter_;
  std::unique_ptr<dispatch::DispatchQueue> checks_;  // reads the headers check() needs
  // By pending id: the converter's job and the outcome's receiver.
  std::unordered_map<uint64_t, std::shared_ptr<Job>> jobs_;
  uint64_t nextId_ = 1;
  // How the converter and the header checks answer on the main thread. Last, so it closes first.
  dispatch::MainThreadInbox inbox_;
};

}  // namespace tamberlo::library
