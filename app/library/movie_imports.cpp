#include "app/library/movie_imports.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <iterator>

#include "app/app_log.h"
#include "app/library/card_library.h"
#include "app/render/frame_renderer.h"
#include "platform/base/atomic_file.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/media/movie_converter.h"
#include "platform/ui/translations.h"

namespace tamberlo::library {
namespace {

const log::Logger& importsLogger() { return app::appLogger("library"); }

// The converter's reasons that have no numbers in them, so the import line can show them in the
// person's language (the others stay as the converter words them).
constexpr const char* kReasons[] = {
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it does not exist"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it cannot be read"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is empty"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is a picture, not a movie"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is a playlist that points elsewhere, not a movie"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "there is no memory to read it"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is damaged or cut short: its movie cannot be read"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is damaged or cut short: its streams cannot be read"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is not a movie file"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is not a movie file: it has no video"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it has sound but no video"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is damaged: no video can be found in it"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is damaged: the size of its pictures is unknown"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "it is damaged: not one of its pictures can be decoded"),
    QT_TRANSLATE_NOOP("tamberlo::library::MovieImports", "its first picture could not be stored"),
};

constexpr const char* kContext = "tamberlo::library::MovieImports";

// The reason a person reads after the file's name. The converter words its refusals in English,
// at the edge of the media layer; those of the table above are said in the person's language,
// the others as the converter words them.
ui::Message reasonOf(const Error& error) {
  const QString words = media::movieProblemOf(error) ? QString::fromStdString(error.message)
                                                     : QString::fromStdString(files::describeWriteError(error));
  for (const char* reason : kReasons)
    if (words == QLatin1String(reason)) return ui::Message(kContext, reason);
  return ui::Message::plain(words);
}

ui::Message cannotUse(const QString& fileName, const ui::Message& reason) {
  return ui::Message(kContext, MovieImports::kCannotUse, {ui::Message::plain(fileName), reason});
}

}  // namespace

struct MovieImports::Job {
  media::MovieConverter::JobID job = 0;
  QString fileName;
  QString destination;
  Finished done;
  bool cancelled = false;
  bool converted = false;  // the loop is stored; its poster is being written
  bool hadSound = false;
};

MovieImports::MovieImports(CardLibrary& library, QObject* parent)
    : QObject(parent), library_(library) {
  converter_ = std::make_unique<media::MovieConverter>([inbox = inbox_.address()](std::function<void()> block) {
    // Dropped once the importer is gone; the converter stops posting before that.
    inbox.post(std::move(block));
  });
  connect(&pending_, &PendingCards::cancelRequested, this, &MovieImports::cancel);
}

MovieImports::~MovieImports() {
  checks_.reset();
  // Cancels every job and waits for the worker to remove what it was writing.
  converter_.reset();
  // Loops already converted whose posters are still being written would have no card.
  for (const auto& [id, job] : jobs_)
    if (job->converted) QFile::remove(job->destination);
}

void MovieImports::check(const QString& path, std::function<void(const QString& problem)> answer) {
  if (!checks_) checks_ = std::make_unique<dispatch::DispatchQueue>("tamberlo.probe", dispatch::QoS::UserInitiated);
  checks_->async([inbox = inbox_.address(), path, answer = std::move(answer)]() mutable {
    const Result<media::MovieFacts> facts = media::MovieConverter::examine(path.toStdString());
    const QString problem = facts ? QString() : cannotUse(QFileInfo(path).fileName(), reasonOf(facts.error())).english();
    inbox.post([answer = std::move(answer), problem] { answer(problem); });
  });
}

uint64_t MovieImports::import(const QString& path, Finished done) {
  const uint64_t id = nextId_++;
  auto job = std::make_shared<Job>();
  job->fileName = QFileInfo(path).fileName();
  job->destination = library_.loopsDirectory() + QLatin1Char('/') +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mov");
  job->done = std::move(done);
  jobs_.emplace(id, job);
  pending_.add(id, job->fileName);
  emit progressLineChanged();

  if (!library_.ownsFolder()) {
    // Nothing can be stored into a folder another Tamberlo owns.
    inbox_.post([this, id, name = job->fileName] {
      finish(id, Outcome{name, std::nullopt,
                         cannotUse(name, ui::Message::plain(QStringLiteral("the library is read-only now"))), false,
                         false, false});
    });
    return id;
  }

  const auto progress = [this, id](double fraction) {
    pending_.setProgress(id, fraction);
    emit progressLineChanged();
  };
  const auto completion = [this, id](Result<media::ConvertedMovie> outcome) {
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) {
      if (outcome) QFile::remove(QString::fromStdString(outcome.value().movie));
      return;
    }
    const std::shared_ptr<Job> job = it->second;
    Outcome told{job->fileName, std::nullopt, {}, false, false, false};
    if (!outcome || job->cancelled) {
      if (outcome) QFile::remove(QString::fromStdString(outcome.value().movie));
      const std::optional<media::MovieProblem> problem = outcome ? std::nullopt : media::movieProblemOf(outcome.error());
      if (job->cancelled || problem == media::MovieProblem::cancelled) {
        told.cancelled = true;
      } else {
        told.notAMovie = problem.has_value();
        told.problem = cannotUse(job->fileName, reasonOf(outcome.error()));
        // A loop that could not be written (a full disk) is told as a card that could not be.
        if (!problem) library_.noteMediaFailure(outcome.error());
        importsLogger().error("movie import of %s failed: %s", job->fileName.toUtf8().constData(),
                       outcome.error().message.c_str());
      }
      finish(id, std::move(told));
      return;
    }
    job->converted = true;
    job->hadSound = outcome.value().hadSound;
    pending_.setProgress(id, 1.0);
    const QString images = library_.imagesDirectory();
    QPointer<MovieImports> weak(this);
    library_.savePosterInBackground(
        render::stillImageFromFrame(outcome.value().poster), [weak, id, images](std::optional<QString> poster) {
          if (!weak) {
            // The importer went (and removed the loop) while the poster was written.
            if (poster) QFile::remove(images + QLatin1Char('/') + *poster);
            return;
          }
          weak->posterStored(id, poster);
        });
  };
  job->job = converter_->convert(path.toStdString(), job->destination.toStdString(), progress, completion);
  return id;
}

void MovieImports::posterStored(uint64_t id, const std::optional<QString>& poster) {
  const auto it = jobs_.find(id);
  const std::shared_ptr<Job> job = it == jobs_.end() ? nullptr : it->second;
  Outcome told{job ? job->fileName : QString(), std::nullopt, {}, false, false, job && job->hadSound};
  if (!job || job->cancelled || !poster) {
    if (poster) QFile::remove(library_.imagesDirectory() + QLatin1Char('/') + *poster);
    if (job) QFile::remove(job->destination);
    if (!job) return;
    told.cancelled = job->cancelled;
    // Without its poster no card can show the loop (why is the library's save problem).
    if (!told.cancelled)
      told.problem = cannotUse(job->fileName, ui::Message(kContext, kReasons[std::size(kReasons) - 1]));
  } else {
    told.card = render::CardContent{poster, QString(), QFileInfo(job->destination).fileName()};
  }
  finish(id, std::move(told));
}

void MovieImports::finish(uint64_t id, Outcome outcome) {
  const auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  const Finished done = std::move(it->second->done);
  jobs_.erase(it);
  // The tile goes in the same turn as the card comes, so the grid never shows both or neither.
  if (done) done(outcome);
  pending_.remove(id);
  emit progressLineChanged();
}

void MovieImports::cancel(uint64_t id) {
  const auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->cancelled) return;
  it->second->cancelled = true;
  // The outcome comes once the converter has removed what it wrote; the poster stage ends when
  // its write does.
  if (!it->second->converted) converter_->cancel(it->second->job);
}

bool MovieImports::cancelRunning() {
  for (qsizetype row = 0; row < pending_.count(); ++row) {
    const auto it = jobs_.find(pending_.at(row).id);
    if (it != jobs_.end() && !it->second->cancelled) {
      cancel(it->first);
      return true;
    }
  }
  return false;
}

std::optional<ImportProgress> MovieImports::progress() const {
  for (qsizetype row = 0; row < pending_.count(); ++row) {
    const PendingCards::Entry& entry = pending_.at(row);
    const auto it = jobs_.find(entry.id);
    if (it == jobs_.end() || it->second->cancelled) continue;
    const long percent = entry.progress ? std::lround(*entry.progress * 100) : 0;
    return ImportProgress{entry.fileName, percent, pending_.count() - row - 1};
  }
  return std::nullopt;
}

namespace {

QString progressWords(const ImportProgress& progress, bool translated) {
  const char* source = progress.waiting > 0 ? MovieImports::kConvertingMore : MovieImports::kConverting;
  const QString text =
      translated ? QCoreApplication::translate("tamberlo::library::MovieImports", source) : QString::fromUtf8(source);
  const QString filled = text.arg(progress.fileName).arg(progress.percent);
  return progress.waiting > 0 ? filled.arg(qlonglong{progress.waiting}) : filled;
}

}  // namespace

QString ImportProgress::english() const { return progressWords(*this, false); }

QString ImportProgress::shown() const { return progressWords(*this, true); }

}  // namespace tamberlo::library
