#include "platform/media/movie_writer.h"

#include "platform/media/movie_encoder.h"

namespace tamberlo::media {

std::shared_ptr<MovieWriter> MovieWriter::create(const std::string& location, FileType fileType, std::string* error) {
  if (fileType != FileType::QuickTimeMovie) return nullptr;
  auto encoder = MovieEncoder::create(location, error);
  if (!encoder) return nullptr;
  return std::shared_ptr<MovieWriter>(new MovieWriter(location, std::move(encoder)));
}

MovieWriter::MovieWriter(std::string location, std::shared_ptr<MovieEncoder> encoder)
    : location_(std::move(location)), encoder_(std::move(encoder)) {}

MovieWriter::~MovieWriter() {
  // An input may outlive its writer; the file must not stay open for its sake.
  encoder_->abandon();
}

bool MovieWriter::canAddInput(const std::shared_ptr<MovieWriterInput>& input) const {
  return input && !input->encoder_ && !input_ && encoder_->status() == MovieWriterStatus::Unknown;
}

void MovieWriter::addInput(const std::shared_ptr<MovieWriterInput>& input) {
  if (!canAddInput(input)) return;
  input_ = input;
  input->encoder_ = encoder_;
  encoder_->attachInput(input->outputSettings());
  encoder_->setRealTime(input->expectsMediaDataInRealTime());
}

bool MovieWriter::startWriting() { return encoder_->start(); }

void MovieWriter::startSessionAtSourceTime(const MediaTime& time) { encoder_->startSession(time); }

void MovieWriter::endSessionAtSourceTime(const MediaTime& time) { encoder_->endSession(time); }

void MovieWriter::finishWriting(std::function<void()> completion) { encoder_->finish(std::move(completion)); }

MovieWriterStatus MovieWriter::status() const { return encoder_->status(); }

std::optional<MovieWriterError> MovieWriter::error() const { return encoder_->error(); }

}  // namespace tamberlo::media
