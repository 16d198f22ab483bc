// The one way to start a thread of our own beside the dispatch queues: with a name, so that
// top -H, gdb and /proc/PID/task/*/comm say which thread is which.
//
// Names follow the dispatch queues' labels: "tamberlo." and what the thread does, such as
// "tamberlo.v4l2". The kernel keeps 15 bytes of a name and refuses a longer one outright, so a
// longer name is cut to 15 here rather than lost.
//
// Threads: setCurrentThreadName() names the calling thread; startNamedThread() names the new one
// before `body` runs, so nothing in `body` ever runs unnamed.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tamberlo {

inline constexpr size_t kThreadNameLimit = 15;

inline void setCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, kThreadNameLimit).c_str());
}

template <typename Body>
std::thread startNamedThread(std::string name, Body&& body) {
  return std::thread([name = std::move(name), body = std::decay_t<Body>(std::forward<Body>(body))]() mutable {
    setCurrentThreadName(name);
    std::invoke(std::move(body));
  });
}

}  // namespace tamberlo
