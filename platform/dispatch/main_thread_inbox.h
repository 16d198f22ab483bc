// The one way to post work to the Qt main thread from another thread (a queue's block, a worker,
// a library's callback thread).
//
// An object that wants answers on the main thread owns an inbox, as its last member, and hands
// out its Address: posters keep the address, never the object. Work posted through an address
// runs on the main thread, in the order posted, while the inbox exists; once the inbox is gone
// (its owner is being destroyed) a post does nothing and returns false, and work posted earlier
// that has not run yet is dropped. So a callback holds its receiver weakly, and nothing posted
// ever reaches an object that is gone.
//
// Threads: the inbox is made and destroyed on the main thread. Address::post() may be called from
// any thread, the main thread included (the work then runs in a later event-loop turn, never
// inside the call). An address may outlive its inbox.
// Failures: none; post() says whether the work was taken.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace tamberlo::dispatch {

class MainThreadInbox {
 public:
  using Work = std::function<void()>;

  class Address {
   public:
    Address() = default;
    // True when the work will run on the main thread unless the inbox goes first; false when
    // the inbox is gone already (or the address was never given one).
    bool post(Work work) const;
    bool isOpen() const;

   private:
    friend class MainThreadInbox;
    struct Core;
    explicit Address(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };

  MainThreadInbox();
  ~MainThreadInbox();
  MainThreadInbox(const MainThreadInbox&) = delete;
  MainThreadInbox& operator=(const MainThreadInbox&) = delete;

  Address address() const { return Address(core_); }
  bool post(Work work) const { return address().post(std::move(work)); }

 private:
  std::shared_ptr<Address::Core> core_;
};

}  // namespace tamberlo::dispatch
