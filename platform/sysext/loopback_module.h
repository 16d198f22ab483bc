// The V4L2 loopback device that carries the camera to applications that read V4L2 cameras: is
// the v4l2loopback module installed for the running kernel, is it loaded, and which /dev/videoN
// is the device labelled "Tamberlo". And the one way to load it now: modprobe with fixed options
// through pkexec, so that the desktop asks for the password (see LoopbackLoadCall).
//
// Looking is plain file reading under a system root ("/" unless TAMBERLO_SYSTEM_ROOT names a
// folder laid out the same way, for tests): lib/modules/<kernel release>/modules.dep and
// modules.builtin (what modprobe itself reads), sys/module/v4l2loopback, and
// sys/class/video4linux/*/name (each node's card label). One thread at a time per object; it
// never loads anything.
#pragma once

#include <QString>
#include <QStringList>

namespace tamberlo::sysext {

struct LoopbackState {
  enum class Kind {
    // No v4l2loopback module for this kernel (the package v4l2loopback-dkms is not installed).
    NotInstalled,
    // Installed, not loaded: loading it (the camera setup's button, or the next boot) sets it up.
    NotLoaded,
    // Loaded, but with no device labelled "Tamberlo": someone else's devices, left alone.
    LoadedWithoutCamera,
    Ready,
  };
  Kind kind = Kind::NotInstalled;
  QString devicePath;  // Ready: the device node, such as /dev/video4
  bool operator==(const LoopbackState&) const = default;
};

class LoopbackModule {
 public:
  static constexpr const char* kModuleName = "v4l2loopback";
  static constexpr const char* kRootEnvironment = "TAMBERLO_SYSTEM_ROOT";

  // `systemRoot` empty means TAMBERLO_SYSTEM_ROOT, else "/"; `kernelRelease` empty means the
  // running kernel's.
  explicit LoopbackModule(QString systemRoot = {}, QString kernelRelease = {});

  LoopbackState probe() const;

  // What loading the module runs as root: modprobe by its absolute path, with the options the
  // package also installs in /usr/lib/modprobe.d. Fixed words only: nothing from outside the
  // program reaches this command line.
  static QStringList loadCommand();

 private:
  bool moduleInstalled() const;
  QString cameraDevice() const;

  QString root_;
  QString release_;
  // The module lists are read again only when they change (the view asks every few seconds).
  mutable QString listsSeen_;
  mutable bool installed_ = false;
};

}  // namespace tamberlo::sysext
