// tamberlo-camera-extension: publishes the virtual camera "Tamberlo" through the camera service
// and serves it until it is told to end: at once on SIGINT or SIGTERM, or once no application
// reads the camera when asked to update or stop (shared/service_handover.h), or when run by the
// service manager and its program file is replaced or removed (a package upgrade or removal).
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/camera_outputs.h"
#include "extension/device_source.h"
#include "extension/extension_log.h"
#include "extension/hand_over.h"
#include "extension/provider_source.h"
#include "shared/service_handover.h"
#include "tamberlo/build_config.h"

using namespace tamberlo;

namespace {

// The provider lives as long as the process.
std::shared_ptr<extension::ProviderSource> gProviderSource;

// Each client is a socket and each buffer mapped from the application a descriptor; the usual
// soft limit of 1,024 is below what the service's own limits allow, and only select() needs it.
constexpr rlim_t kWantedOpenFiles = 8192;

// How often the main thread looks whether a pending request can be carried out, and how often it
// looks at the program's file; a reader leaving is acted on within the first.
constexpr long kIdleCheckMs = 200;
constexpr int kProgramChecksEvery = 5;

void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWantedOpenFiles) return;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kWantedOpenFiles : std::min(limit.rlim_max, kWantedOpenFiles);
  if (wanted <= limit.rlim_cur) return;
  limit.rlim_cur = wanted;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void printUsage(FILE* to) {
  std::fprintf(to,
      "usage: tamberlo-camera-extension [--help | --version] [-v4l2Output YES|NO] [-v4l2Device PATH]\n"
      "                                 [-pipewireOutput YES|NO]\n"
      "Publishes the virtual camera \"Tamberlo\" (1280 x 720, 30 frames per second), also through\n"
      "a v4l2loopback device labelled \"Tamberlo\" and a PipeWire camera node when they are there.\n"
      "It listens in $TAMBERLO_CAMERA_SERVICE_DIR, else $XDG_RUNTIME_DIR/tamberlo-camera,\n"
      "else /tmp/tamberlo-camera-<uid>. Watch it with: tamberlo-camera watch\n"
      "SIGTERM or SIGINT end it at once. SIGUSR1 ends it once no application reads the camera,\n"
      "with exit status 75 (its systemd unit starts it again: an update); SIGUSR2 the same with\n"
      "exit status 0 (it stays stopped). Run by systemd, it does the same by itself when its program\n"
      "file is replaced (75) or removed (0).\n");
}

// Waits for a signal, or for a pending update or stop to find the camera idle; the exit status.
int serveUntilEnd(const sigset_t& signals, const extension::ServiceNotifier& notifier,
                  const extension::DeviceSource& pump) {
  using extension::HandOver;
  HandOver handOver(notifier);
  // Only a supervised extension watches its own file: nobody would start one run by hand again.
  std::optional<extension::ProgramWatch> program;
  if (notifier.supervised()) program = extension::ProgramWatch::ofThisProcess();
  for (int tick = 1;; ++tick) {
    // Nothing to look at between signals: sleep until one comes.
    const timespec wait{0, kIdleCheckMs * 1000000L};
    const int signal = program || handOver.pending() ? sigtimedwait(&signals, nullptr, &wait) : sigwaitinfo(&signals, nullptr);
    if (signal == SIGINT || signal == SIGTERM) {
      extension::cameraLog().notice("stopping on signal %d", signal);
      notifier.notify("STOPPING=1");
      return 0;
    }
    if (signal == camera::kUpdateWhenIdleSignal) handOver.request(HandOver::Request::Update, "asked to update");
    if (signal == camera::kStopWhenIdleSignal) handOver.request(HandOver::Request::Stop, "asked to stop");
    if (program && tick % kProgramChecksEvery == 0) {
      switch (program->check()) {
        case extension::ProgramWatch::Change::Replaced:
          handOver.request(HandOver::Request::Update, ("a new " + program->path() + " was installed").c_str());
          break;
        case extension::ProgramWatch::Change::Removed:
          handOver.request(HandOver::Request::Stop, (program->path() + " was removed").c_str());
          break;
        case extension::ProgramWatch::Change::None:
          break;
      }
    }
    if (const std::optional<int> status = handOver.exitStatusWhenIdle(pump.sourceClientCount())) {
      extension::cameraLog().notice("no application reads the camera: %s", *status == 0 ? "stopping" : "handing over");
      return *status;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> outputArguments;
  for (int i = 1; i < argc; ++i) {
    if (extension::isOutputArgument(argv[i])) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tamberlo-camera-extension: %s needs a value\n", argv[i]);
        printUsage(stderr);
        return 2;
      }
      outputArguments.push_back(argv[i]);
      outputArguments.push_back(argv[++i]);
      continue;
    }
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      printUsage(stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("tamberlo-camera-extension %s\n", build::kVersion);
      return 0;
    }
    std::fprintf(stderr, "tamberlo-camera-extension: unknown option %s\n", argv[i]);
    printUsage(stderr);
    return 2;
  }

  // Signals are taken by sigtimedwait below; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, camera::kUpdateWhenIdleSignal);
  sigaddset(&stopSignals, camera::kStopWhenIdleSignal);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();

  extension::CameraOutputs outputs;
  if (Result<void> configured = outputs.configure(outputArguments); !configured) {
    std::fprintf(stderr, "tamberlo-camera-extension: %s\n", configured.error().message.c_str());
    return 2;
  }

  gProviderSource = extension::ProviderSource::make(nullptr);
  // After the signal mask, so the outputs' threads inherit it.
  outputs.start(*gProviderSource->deviceSource);
  if (auto serving = cmio::ExtensionProvider::startService(gProviderSource->provider); !serving) {
    const std::string& words = serving.error().message;
    extension::cameraLog().error("cannot serve the camera: %s", words.c_str());
    std::fprintf(stderr, "tamberlo-camera-extension: cannot serve the camera: %s\n", words.c_str());
    return 1;
  }
  const std::string folder = gProviderSource->provider->serviceFolder();
  extension::cameraLog().notice("serving the camera \"Tamberlo\" in %s", folder.c_str());
  std::printf("tamberlo-camera-extension %s: serving the camera \"Tamberlo\" in %s\n", build::kVersion, folder.c_str());
  std::printf("Watch it with: TAMBERLO_CAMERA_SERVICE_DIR=%s tamberlo-camera watch\n", folder.c_str());
  std::fflush(stdout);

  const extension::ServiceNotifier notifier;
  notifier.notify(std::string("READY=1\nSTATUS=") + camera::kStatusServing);
  const int exitStatus = serveUntilEnd(stopSignals, notifier, *gProviderSource->deviceSource);
  outputs.stop();
  gProviderSource->provider->stopService();
  return exitStatus;
}
