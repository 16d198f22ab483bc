// How every layer says that something failed: a function that can fail returns a Result, which
// holds either what was asked for or the Error that kept it from being made.
//
// An Error carries a number for code that must decide what to do next and the words for the
// person who reads the status or the log. The number alone means nothing: the same 71 is EPROTO
// from a socket and could be anything from another layer, so the Error also says which kind of
// number it holds (its domain), and code that decides asks for both at once
// (`error.is(ErrorDomain::posix, EAGAIN)`, `isErrno(error, EAGAIN)`). Each domain has the helpers
// that make its errors: errnoError and posixError here, plainError for a failure with words only,
// cmio::statusError for the camera service, av::avError and av::ffmpegError for FFmpeg,
// media::movieError for a file refused as a movie,
// sysext::unitManagerError for systemctl. An error handed up from one
// layer to the next keeps its domain and code (reworded() gives it new words). The words always
// say it without the number, so no status or log line has to show a bare code.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace tamberlo {

// Which kind of number an Error's code is.
enum class ErrorDomain {
  none,          // no number worth deciding on: only the words count, and code is 0
  posix,         // an errno value, always positive (ENOENT, EAGAIN)
  cameraStatus,  // a camera-service status: a cmio::ServiceStatus (platform/cmio/wire/cmio_types.h),
                 // an errno value named by its meaning (the wire carries numbers of its own)
  ffmpeg,        // an FFmpeg AVERROR value, negative
  unitManager,   // the exit status systemctl ended with, positive
  movie,         // why a file was refused as a movie: a MovieProblem (platform/media/movie_converter.h)
};

// A short lower-case name for logs ("posix", "camera status").
constexpr const char* errorDomainName(ErrorDomain domain) {
  switch (domain) {
    case ErrorDomain::none: return "none";
    case ErrorDomain::posix: return "posix";
    case ErrorDomain::cameraStatus: return "camera status";
    case ErrorDomain::ffmpeg: return "ffmpeg";
    case ErrorDomain::unitManager: return "systemctl";
    case ErrorDomain::movie: return "movie";
  }
  return "unknown";
}

struct Error {
  ErrorDomain domain = ErrorDomain::none;
  int code = 0;
  std::string message;

  // True for this very failure: the same code in the same domain.
  bool is(ErrorDomain d, int c) const { return domain == d && code == c; }
  // The same failure in other words, for a layer that hands it up saying more about it.
  Error reworded(std::string words) const { return Error{domain, code, std::move(words)}; }
  bool operator==(const Error&) const = default;
};

// "what: <the system's words for errnum>", with errnum as a posix code.
inline Error errnoError(const std::string& what, int errnum = errno) {
  return Error{ErrorDomain::posix, errnum, what + ": " + std::strerror(errnum)};
}

// An errno value with words of the caller's own.
inline Error posixError(int errnum, std::string message) {
  return Error{ErrorDomain::posix, errnum, std::move(message)};
}

// A failure that only words describe: nothing a caller would decide on.
inline Error plainError(std::string message) { return Error{ErrorDomain::none, 0, std::move(message)}; }

inline bool isErrno(const Error& error, int errnum) { return error.is(ErrorDomain::posix, errnum); }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only when !ok().
  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// Success with nothing to hand back: `return {};`.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // Only when !ok().
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace tamberlo
