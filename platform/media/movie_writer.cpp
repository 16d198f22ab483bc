/*
 * Forwards a movie writer's calls to one MovieEncoder, which holds the status and does the work.
 * create makes the encoder, and addInput shares it with the input, so frames appended through that
 * input reach the same movie. The input has to be added while the status is still Unknown.
 */
#include "platform/media/movie_writer.h"

#include <cerrno>

#include "platform/media/movie_encoder.h"

namespace tamberlo::media {

Result<std::shared_ptr<MovieWriter>> MovieWriter::create(const std::string& location, FileType fileType) {
  if (fileType != FileType::QuickTimeMovie) return posixError(EINVAL, "Only QuickTime movies can be written");
  auto encoder = MovieEncoder::create(location);
  if (!encoder) return std::move(encoder).error();
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<MovieWriter>(new MovieWriter(location, std::move(*encoder)));
}

MovieWriter::MovieWriter(std::string location, std::shared_ptr<MovieEncoder> encoder)
    : location_(std::move(location)), encoder_(std::move(encoder)) {}

MovieWriter::~MovieWriter() {
  // An input may outlive its writer; the file must not stay open for its sake.
  encoder_->abandon();
}

bool MovieWriter::canAddInput(const std::shared_ptr<MovieWriterInput>& input) const {
  // A set encoder_ marks an input that already belongs to a writer; a set input_ means this writer
  // has its one input.
  return input && !input->encoder_ && !input_ && encoder_->status() == MovieWriterStatus::Unknown;
}

void MovieWriter::addInput(const std::shared_ptr<MovieWriterInput>& input) {
  if (!canAddInput(input)) return;
  input_ = input;
  input->encoder_ = encoder_;
  encoder_->attachInput(input->outputSettings());
  // Passes on a flag set before the input was added; later changes go through the input's own
  // setter.
  encoder_->setRealTime(input->expectsMediaDataInRealTime());
}

Result<void> MovieWriter::startWriting() { return encoder_->start(); }

void MovieWriter::startSessionAtSourceTime(const MediaTime& time) { encoder_->startSession(time); }

void MovieWriter::endSessionAtSourceTime(const MediaTime& time) { encoder_->endSession(time); }

void MovieWriter::finishWriting(std::function<void(Result<void>)> completion) {
  encoder_->finish(std::move(completion));
}

MovieWriterStatus MovieWriter::status() const { return encoder_->status(); }

}  // namespace tamberlo::media
