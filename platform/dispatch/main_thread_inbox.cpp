#include "platform/dispatch/main_thread_inbox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

namespace tamberlo::dispatch {

// The inbox's own context object receives the queued calls: deleting it drops those not run yet,
// and `open`, read on the main thread as each call runs, drops any that Qt already took out of
// its queue. `mutex` orders posts against the close, so no post touches a deleted context.
struct MainThreadInbox::Address::Core {
  std::mutex mutex;
  QObject* context = nullptr;  // guarded by mutex; null once the inbox is gone
  bool open = true;            // main thread only
};

bool MainThreadInbox::Address::post(Work work) const {
  if (!core_ || !work) return false;
  std::lock_guard lock(core_->mutex);
  if (!core_->context) return false;
  QMetaObject::invokeMethod(
      core_->context,
      [core = core_, work = std::move(work)] {
        if (core->open) work();
      },
      Qt::QueuedConnection);
  return true;
}

bool MainThreadInbox::Address::isOpen() const {
  if (!core_) return false;
  std::lock_guard lock(core_->mutex);
  return core_->context != nullptr;
}

MainThreadInbox::MainThreadInbox() : core_(std::make_shared<Address::Core>()) {
  core_->context = new QObject();
  // Made before the application, or off the main thread: the calls still belong on the main thread.
  if (QCoreApplication* app = QCoreApplication::instance()) core_->context->moveToThread(app->thread());
}

MainThreadInbox::~MainThreadInbox() {
  QObject* context;
  {
    std::lock_guard lock(core_->mutex);
    context = std::exchange(core_->context, nullptr);
  }
  core_->open = false;
  delete context;
}

}  // namespace tamberlo::dispatch
