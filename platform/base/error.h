// How every layer says that something failed: a function that can fail returns a Result, which
// holds either what was asked for or the Error that kept it from being made.
//
// An Error carries a number for code that must decide what to do next and the words for the
// person who reads the status or the log. The number's meaning belongs to the layer that made it
// (an errno value, a camera-service status, an FFmpeg code); that layer's header says which. The
// words always say it without the number, so no status or log line has to show a bare code.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace tamberlo {

struct Error {
  int code = 0;
  std::string message;
};

// "what: <the system's words for errnum>", with errnum as the code.
inline Error errnoError(const std::string& what, int errnum = errno) {
  return Error{errnum, what + ": " + std::strerror(errnum)};
}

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
