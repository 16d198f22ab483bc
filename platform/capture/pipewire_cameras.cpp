/*
 * Keeps a current list of the cameras PipeWire offers and wakes watchers through an eventfd when
 * it changes. A PipeWire thread loop runs the callbacks: registry events add and remove nodes,
 * node info replaces their properties, and rebuild() turns the nodes into the list that callers
 * copy under the loop lock. A lost or failed connection is marked broken and made again, by a
 * timer on the loop thread or by a later call to cameras(). In a sandbox, a separate thread first
 * asks the camera portal for access, and connecting waits until it is granted.
 */
#include "platform/capture/pipewire_cameras.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/base/named_thread.h"
#include "platform/base/unique_fd.h"
#include "platform/capture/camera_portal.h"
#include "platform/capture/pipewire_support.h"
#include "platform/log/log.h"
#include "shared/camera_identity.h"

namespace tamberlo::capture {
namespace {

std::string propertyOf(const std::map<std::string, std::string>& properties, const char* key) {
  const auto it = properties.find(key);
  return it == properties.end() ? std::string() : it->second;
}

// The map is sorted, so keys sharing the prefix stand together, starting at lower_bound; looking
// at that one entry is enough. For "api.v4l2." the first candidate might be "api.v4l2.cap.card".
bool hasKeyStartingWith(const std::map<std::string, std::string>& properties, const std::string& prefix) {
  const auto it = properties.lower_bound(prefix);
  return it != properties.end() && it->first.rfind(prefix, 0) == 0;
}

constexpr const char* kLoopbackDriverName = "v4l2 loopback";

}  // namespace

std::optional<PipeWireCamera> cameraFromNode(uint32_t id, const std::map<std::string, std::string>& properties) {
  if (propertyOf(properties, PW_KEY_MEDIA_CLASS) != "Video/Source") return std::nullopt;
  const std::string api = propertyOf(properties, PW_KEY_DEVICE_API);
  // Some nodes carry only the detailed api.* keys and no device API, so either counts as a sign of
  // a hardware camera. Other video sources must state the Camera role, which keeps out screen
  // casts and the like that don't.
  const bool fromMonitor = api == "v4l2" || api == "libcamera" || hasKeyStartingWith(properties, "api.v4l2.") ||
                           hasKeyStartingWith(properties, "api.libcamera.");
  if (!fromMonitor && propertyOf(properties, PW_KEY_MEDIA_ROLE) != "Camera") return std::nullopt;
  // Tamberlo's own node: the extension names its application so, whatever the node is called.
  const std::string nodeName = propertyOf(properties, PW_KEY_NODE_NAME);
  if (nodeName.empty()) return std::nullopt;
  if (propertyOf(properties, PW_KEY_APP_NAME) == camera::kDeviceName || nodeName == camera::kDeviceName) return std::nullopt;
  // Driver and card label must both match, so loopback devices set up under another label stay in
  // the list.
  if (propertyOf(properties, "api.v4l2.cap.driver") == kLoopbackDriverName &&
      propertyOf(properties, "api.v4l2.cap.card") == camera::kLoopbackCardLabel) {
    return std::nullopt;
  }
  PipeWireCamera camera;
  camera.id = id;
  camera.nodeName = nodeName;
  camera.description = propertyOf(properties, PW_KEY_NODE_DESCRIPTION);
  // The name shown falls back from description to nick to node name; the node name was checked
  // above, so the result is never empty.
  if (camera.description.empty()) camera.description = propertyOf(properties, PW_KEY_NODE_NICK);
  if (camera.description.empty()) camera.description = nodeName;
  // A stated device API wins; otherwise it is derived from the detailed keys. A node accepted only
  // for its Camera role may end with an empty api.
  camera.api = api.empty() && hasKeyStartingWith(properties, "api.v4l2.")        ? "v4l2"
               : api.empty() && hasKeyStartingWith(properties, "api.libcamera.") ? "libcamera"
                                                                                   : api;
  camera.devicePath = propertyOf(properties, "api.v4l2.path");
  if (camera.devicePath.empty()) {
    const std::string path = propertyOf(properties, PW_KEY_OBJECT_PATH);
    // The object path stands in for a missing device path: "v4l2:/dev/video0" gives "/dev/video0",
    // while "v4l2:" alone or a path not starting with a slash after the colon leaves devicePath
    // empty.
    if (path.rfind("v4l2:", 0) == 0 && path.size() > 5 && path[5] == '/') camera.devicePath = path.substr(5);
  }
  return camera;
}

// State shared by the loop thread, the portal thread and callers of the public methods. The raw
// PipeWire pointers aren't freed by this struct: disconnect() and the directory's destructor
// release them in a fixed order.
struct PipeWireCameraDirectory::Impl {
  struct Node {
    Impl* owner = nullptr;
    uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    // Linked into the proxy's listener list by address, so a Node must not move while bound; the
    // map holds it by unique_ptr for that reason.
    spa_hook nodeListener{};
    std::map<std::string, std::string> properties;
  };

  std::mutex mutex;  // guards connecting and disconnecting against each other
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  // Below: on the loop thread, or with the loop locked.
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_hook coreListener{};
  spa_hook registryListener{};
  std::map<uint32_t, std::unique_ptr<Node>> nodes;
  std::vector<PipeWireCamera> cameras;
  // Sequence number of the sync being waited for; onDone ignores answers to others.
  int pendingSync = -1;
  int syncRound = 0;
  bool ready = false;
  // No usable connection: set when connecting fails, when the daemon goes away and while the
  // portal has not yet answered; connect() clears it at the start of each attempt.
  bool broken = false;
  std::chrono::steady_clock::time_point lastAttempt{};
  UniqueFd changes;
  // Through the camera portal (a sandbox): connections come from it once access is granted.
  bool throughPortal = false;
  bool portalGranted = false;
  std::string trouble;  // why there are no cameras to list, for people
  std::atomic<bool> stopping{false};
  std::thread portalThread;
  // Null until the loop runs and again during teardown; scheduleRetry() does nothing then.
  spa_source* retryTimer = nullptr;

  void signalChange() {
    const uint64_t one = 1;
    // The eventfd adds up writes, so several changes before a read become one wake-up. The result
    // is ignored because a write refused for a full counter still leaves the descriptor readable.
    [[maybe_unused]] const ssize_t n = ::write(changes.get(), &one, sizeof one);
  }

  // Builds the list afresh in order of node id, since new properties can make a node qualify or
  // stop qualifying. It signals even when the result is the same, so a wake-up means "look again",
  // not "something differs". Call it on the loop thread or with the loop locked.
  void rebuild() {
    std::vector<PipeWireCamera> found;
    for (const auto& [id, node] : nodes) {
      if (auto camera = cameraFromNode(id, node->properties)) found.push_back(std::move(*camera));
    }
    cameras = std::move(found);
    signalChange();
  }

  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto* node = static_cast<Node*>(data);
    // Info events also report other changes, such as state; without new properties there is
    // nothing to list anew.
    if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS) || !info->props) return;
    node->properties = propertiesOf(info->props);
    node->owner->rebuild();
  }

  static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* d = static_cast<Impl*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (!mediaClass || std::strcmp(mediaClass, "Video/Source") != 0) return;
    // The global carries only some properties; the node's own info has the device path.
    auto node = std::make_unique<Node>();
    node->owner = d;
    node->id = id;
    node->properties = propertiesOf(props);
    node->proxy = static_cast<pw_proxy*>(pw_registry_bind(d->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node->proxy) {
      static const pw_node_events kNodeEvents = {.version = PW_VERSION_NODE_EVENTS, .info = onNodeInfo};
      pw_proxy_add_object_listener(node->proxy, &node->nodeListener, &kNodeEvents, node.get());
    }
    d->nodes[id] = std::move(node);
    d->rebuild();
  }

  static void onGlobalRemove(void* data, uint32_t id) {
    auto* d = static_cast<Impl*>(data);
    const auto it = d->nodes.find(id);
    if (it == d->nodes.end()) return;
    releaseNode(*it->second);
    d->nodes.erase(it);
    d->rebuild();
  }

  // The listener comes off before its proxy is destroyed, and both before the Node holding the
  // hook is freed. Clearing the pointer makes a second call harmless.
  static void releaseNode(Node& node) {
    if (!node.proxy) return;
    spa_hook_remove(&node.nodeListener);
    pw_proxy_destroy(node.proxy);
    node.proxy = nullptr;
  }

  static void onDone(void* data, uint32_t id, int seq) {
    auto* d = static_cast<Impl*>(data);
    if (id != PW_ID_CORE || seq != d->pendingSync) return;
    // The first round lists the globals and binds the nodes; the second brings their info.
    if (++d->syncRound < 2) {
      // PipeWire answers requests in order, so a sync sent after the binds is answered once their
      // first info events have gone out. syncRound goes 0 to 1 here and to 2 on the second answer,
      // which sets ready.
      d->pendingSync = pw_core_sync(d->core, PW_ID_CORE, 0);
      return;
    }
    d->ready = true;
    pw_thread_loop_signal(d->loop, false);
  }

  static void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* d = static_cast<Impl*>(data);
    // Only a broken pipe on the core itself means the connection is lost; errors on single
    // objects, such as a node that vanished while being bound, leave it running.
    if (id != PW_ID_CORE || res != -EPIPE) return;
    pipeWireLogger().info("PipeWire went away (%s): its cameras are gone", message ? message : spa_strerror(res));
    d->broken = true;
    for (auto& [nodeId, node] : d->nodes) releaseNode(*node);
    d->nodes.clear();
    d->rebuild();
    // Objects cannot go inside their own callbacks: the new connection is made from the timer.
    d->scheduleRetry();
    pw_thread_loop_signal(d->loop, false);
  }

  // With the loop locked, or on the loop thread.
  void scheduleRetry() {
    if (!retryTimer) return;
    // Splits milliseconds into seconds and nanoseconds: 2500 would give 2 s and 500000000 ns. With
    // no interval the timer fires once, so onRetry must arm it again after each failure.
    timespec value{kRetryMs / 1000, (kRetryMs % 1000) * 1000000L};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), retryTimer, &value, nullptr, false);
  }

  // A daemon that was not there, or went away, is looked for again, so its cameras come back by
  // themselves when it (re)starts.
  static void onRetry(void* data, uint64_t) {
    auto* d = static_cast<Impl*>(data);
    if (!d->broken || (d->throughPortal && !d->portalGranted)) return;
    d->disconnect();
    // Waiting here would block the very thread that has to deliver the list, so the cameras arrive
    // through the callbacks instead.
    d->connect(false);
    if (d->broken) d->scheduleRetry();
  }

  // With the loop locked; `waitForList` only off the loop thread.
  void connect(bool waitForList = true) {
    lastAttempt = std::chrono::steady_clock::now();
    broken = false;
    ready = false;
    syncRound = 0;
    if (throughPortal) {
      Result<UniqueFd> remote = openCameraRemote();
      if (!remote) {
        pipeWireLogger().error("%s", remote.error().message.c_str());
        trouble = remote.error().message;
        broken = true;
        return;
      }
      // PipeWire takes over the descriptor and closes it on disconnect or failure, hence
      // release().
      core = pw_context_connect_fd(context, remote->release(), nullptr, 0);
    } else {
      core = pw_context_connect(context, nullptr, 0);
    }
    if (!core) {
      broken = true;
      return;
    }
    trouble.clear();
    static const pw_core_events kCoreEvents = {.version = PW_VERSION_CORE_EVENTS, .done = onDone, .error = onCoreError};
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events kRegistryEvents = {.version = PW_VERSION_REGISTRY_EVENTS, .global = onGlobal,
                                                       .global_remove = onGlobalRemove};
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, this);
    pendingSync = pw_core_sync(core, PW_ID_CORE, 0);
    if (!waitForList) return;
    timespec deadline{};
    // The deadline is an absolute time set once, so wake-ups in between do not extend the
    // one-second limit. The timed wait gives up the loop lock while it sleeps, which lets the
    // callbacks run and set ready or broken.
    pw_thread_loop_get_time(loop, &deadline, 1000 * SPA_NSEC_PER_MSEC);
    while (!ready && !broken) {
      if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) break;
    }
    if (!ready) pipeWireLogger().info("PipeWire did not list its cameras in time; they come as they are found");
  }

  // With the loop locked.
  void disconnect() {
    // Proxies belong to the core, so nodes go first, then the registry, then the core;
    // disconnecting the core first would leave pointers to destroyed proxies.
    for (auto& [id, node] : nodes) releaseNode(*node);
    nodes.clear();
    if (registry) {
      spa_hook_remove(&registryListener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
      registry = nullptr;
    }
    if (core) {
      spa_hook_remove(&coreListener);
      pw_core_disconnect(core);
      core = nullptr;
    }
    // Signals only when there were cameras to lose, so repeated retries without a daemon do not
    // keep waking watchers.
    if (!cameras.empty()) {
      cameras.clear();
      signalChange();
    }
  }
};

PipeWireCameraDirectory::PipeWireCameraDirectory() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.changes.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  initPipeWire();
  d.loop = pw_thread_loop_new("tamberlo.pwlist", nullptr);
  if (!d.loop) return;
  d.context = pw_context_new(pw_thread_loop_get_loop(d.loop), nullptr, 0);
  if (!d.context || pw_thread_loop_start(d.loop) != 0) {
    pipeWireLogger().error("cannot start a PipeWire thread loop (%s)", std::strerror(errno));
    return;
  }
  d.throughPortal = camerasThroughPortal();
  pw_thread_loop_lock(d.loop);
  // The loop is already running, so adding a source to it needs the lock.
  d.retryTimer = pw_loop_add_timer(pw_thread_loop_get_loop(d.loop), Impl::onRetry, &d);
  pw_thread_loop_unlock(d.loop);
  if (!d.throughPortal) {
    pw_thread_loop_lock(d.loop);
    d.connect();
    if (d.broken) d.scheduleRetry();
    pw_thread_loop_unlock(d.loop);
    return;
  }
  // The person may take a while to answer the portal's question: nobody waits for it here.
  d.broken = true;
  d.trouble = "asking for access to the cameras";
  d.portalThread = startNamedThread("tamberlo.portal", [&d] {
    // Asked without the loop lock, so cameras() and trouble() keep answering while the person
    // decides.
    const PortalAnswer answer = accessCamera(kPortalAnswerTimeout, &d.stopping);
    pw_thread_loop_lock(d.loop);
    if (answer.access == PortalAnswer::Access::granted) {
      pipeWireLogger().notice("the camera portal granted access to the cameras");
      d.portalGranted = true;
      d.connect();
      if (d.broken) d.scheduleRetry();
    } else {
      pipeWireLogger().notice("no cameras through the camera portal: %s", answer.why.c_str());
      // A refusal is stored as the fixed text that accessRefused() compares with; other failures
      // keep the portal's own reason.
      d.trouble = answer.access == PortalAnswer::Access::refused ? kAccessRefused : answer.why;
    }
    // The list may be as empty as before, but trouble() now answers differently, so watchers are
    // woken after a refusal too.
    d.signalChange();
    pw_thread_loop_unlock(d.loop);
  });
}

PipeWireCameraDirectory::~PipeWireCameraDirectory() {
  Impl& d = *impl_;
  d.stopping = true;
  // Joined before the loop is locked: the portal thread takes that lock itself, and joining while
  // holding it would deadlock.
  if (d.portalThread.joinable()) d.portalThread.join();
  if (!d.loop) return;
  pw_thread_loop_lock(d.loop);
  d.disconnect();
  if (d.retryTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(d.loop), d.retryTimer);
  d.retryTimer = nullptr;
  pw_thread_loop_unlock(d.loop);
  // Stopping waits for the loop thread, which needs the lock to finish, so the lock is released
  // first. The context uses the loop and is destroyed before it.
  pw_thread_loop_stop(d.loop);
  if (d.context) pw_context_destroy(d.context);
  pw_thread_loop_destroy(d.loop);
}

std::vector<PipeWireCamera> PipeWireCameraDirectory::cameras() {
  Impl& d = *impl_;
  if (!d.loop || !d.context) return {};
  std::lock_guard guard(d.mutex);
  pw_thread_loop_lock(d.loop);
  const bool mayConnect = !d.throughPortal || d.portalGranted;
  // Attempts are at least kRetryMs apart, so frequent calls without a daemon return the present
  // list at once. An attempt made here can hold the caller for up to the one second connect()
  // waits for the list.
  if (mayConnect && d.broken && std::chrono::steady_clock::now() - d.lastAttempt >= std::chrono::milliseconds(kRetryMs)) {
    d.disconnect();
    d.connect();
  }
  std::vector<PipeWireCamera> cameras = d.cameras;
  pw_thread_loop_unlock(d.loop);
  return cameras;
}

std::string PipeWireCameraDirectory::trouble() const {
  Impl& d = *impl_;
  if (!d.loop) return {};
  pw_thread_loop_lock(d.loop);
  // Reasons are reported only for the portal; without it the answer is empty even when no daemon
  // runs.
  std::string why = d.throughPortal ? d.trouble : std::string();
  pw_thread_loop_unlock(d.loop);
  return why;
}

bool PipeWireCameraDirectory::accessRefused() const { return trouble() == kAccessRefused; }

int PipeWireCameraDirectory::changeFd() const { return impl_->changes.get(); }

bool PipeWireCameraDirectory::takeChange() {
  uint64_t count = 0;
  // Reading resets the counter to zero, so one call takes all changes so far; with none pending
  // the non-blocking read fails and the answer is false.
  return ::read(impl_->changes.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

bool PipeWireCameraDirectory::connected() const {
  Impl& d = *impl_;
  if (!d.loop) return false;
  pw_thread_loop_lock(d.loop);
  // True as soon as a connection stands, even if its cameras have not been listed yet.
  const bool up = d.core && !d.broken;
  pw_thread_loop_unlock(d.loop);
  return up;
}

std::shared_ptr<PipeWireCameraList> systemPipeWireCameras() {
  static std::mutex mutex;
  // Weak, so the directory and its threads last only while someone holds the list; the next call
  // after that starts a new one. The mutex is held during construction, so callers arriving
  // together share one directory.
  static std::weak_ptr<PipeWireCameraList> shared;
  std::lock_guard lock(mutex);
  std::shared_ptr<PipeWireCameraList> directory = shared.lock();
  if (!directory) {
    directory = std::make_shared<PipeWireCameraDirectory>();
    shared = directory;
  }
  return directory;
}

bool pipeWireCamerasBuilt() { return true; }

}  // namespace tamberlo::capture
