/*
 * Creates requests through shared pointers built with plain new, since std::make_shared cannot
 * reach the private constructor.
 */
#include "platform/sysext/extension_request.h"

namespace tamberlo::sysext {

std::shared_ptr<Request> Request::activation(const QString& bundleIdentifier) {
  return std::shared_ptr<Request>(new Request(Kind::Activation, bundleIdentifier));
}

std::shared_ptr<Request> Request::deactivation(const QString& bundleIdentifier) {
  return std::shared_ptr<Request>(new Request(Kind::Deactivation, bundleIdentifier));
}

}  // namespace tamberlo::sysext
