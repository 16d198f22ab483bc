// Requests to activate (install) or deactivate (remove) a system extension named by its bundle
// identifier, and the delegate that hears their answers.
//
// An extension is a program run by the user's service manager: activation writes a systemd user
// unit for it and enables and starts it, deactivation undoes that (see ExtensionManager). A
// request is created and submitted on the main thread; every answer arrives on the main thread
// from its event loop, never inside submitRequest().
//
// Ownership: requests are shared; the manager keeps a submitted request until its last answer.
// The delegate is held weakly: once it is gone the request still runs to its end, unheard.
//
// Failures: a failed request hands its delegate a tamberlo::Error whose words say what went wrong.
// When systemctl refused a step, its code is systemctl's exit status, in the unit-manager domain;
// else it is the errno of the failing operation, in the posix domain (ENOENT for a missing program
// or an unknown extension, ETIMEDOUT when systemctl did not answer, ECANCELED when the delegate
// declined to replace, EINVAL for a path or version a unit file cannot hold, the errno of a file
// operation, kNoUserSession when an activation finds no user service manager to talk to).
// Whoever shows a code names its domain beside it (errorDomainName).
#pragma once

#include <QString>
#include <memory>

#include "platform/base/error.h"

namespace tamberlo::sysext {

// An activation found no user service manager (no user session, no user bus): nothing was
// written, since nothing would start the extension before the next login. A posix code.
inline constexpr int kNoUserSession = ENOTCONN;

// One side of a replacement: the extension's bundle identifier and version.
struct ExtensionProperties {
  QString bundleIdentifier;
  QString bundleVersion;
};

enum class ReplacementAction { Cancel, Replace };

// The outcome of a request that did not fail: the manager gives one of the values below.
using RequestResult = int;
inline constexpr RequestResult kRequestCompleted = 0;
// The files are in place but the user's service manager could not be reached: the change takes
// effect at the next login.
inline constexpr RequestResult kRequestWillCompleteAfterReboot = 1;
// The unit is in place (or gone), but the running extension serves applications that read the
// camera: it gives way (or stops) once none does.
inline constexpr RequestResult kRequestWillCompleteWhenIdle = 2;

class Request;

// Answers of a request, all on the main thread. Exactly one of requestDidFinish and
// requestDidFail ends every request.
class RequestDelegate {
 public:
  virtual ~RequestDelegate() = default;
  // A unit of ours is already installed; asked before it is overwritten.
  virtual ReplacementAction actionForReplacingExtension(const Request& request,
                                                        const ExtensionProperties& existing,
                                                        const ExtensionProperties& replacement) = 0;
  virtual void requestDidFinish(const Request& request, RequestResult result) = 0;
  // `error` as described at the top of this file; the reference lasts for the call only.
  virtual void requestDidFail(const Request& request, const Error& error) = 0;
};

class Request {
 public:
  enum class Kind { Activation, Deactivation };

  static std::shared_ptr<Request> activation(const QString& bundleIdentifier);
  static std::shared_ptr<Request> deactivation(const QString& bundleIdentifier);

  Kind kind() const { return kind_; }
  const QString& identifier() const { return identifier_; }

  void setDelegate(std::weak_ptr<RequestDelegate> delegate) { delegate_ = std::move(delegate); }
  // Null once the delegate is gone.
  std::shared_ptr<RequestDelegate> delegate() const { return delegate_.lock(); }

  // The extension an activation puts in place, set before the request is submitted. Empty means
  // the defaults: the extension's program in the folder of the running program, and this build's
  // version.
  void setExecutablePath(const QString& path) { executablePath_ = path; }
  const QString& executablePath() const { return executablePath_; }
  void setBundleVersion(const QString& version) { bundleVersion_ = version; }
  const QString& bundleVersion() const { return bundleVersion_; }

  // Set by the manager when the request finishes with kRequestWillCompleteWhenIdle: the running
  // extension's process, whose end completes the change.
  void setWaitingProcess(qint64 pid) { waitingProcess_ = pid; }
  qint64 waitingProcess() const { return waitingProcess_; }

 private:
  Request(Kind kind, const QString& identifier) : kind_(kind), identifier_(identifier) {}

  Kind kind_;
  QString identifier_;
  std::weak_ptr<RequestDelegate> delegate_;
  QString executablePath_;
  QString bundleVersion_;
  qint64 waitingProcess_ = 0;
};

}  // namespace tamberlo::sysext
