/*
 * Wraps one service connection for reading a single output stream: start() installs a filtering
 * handler and asks for frames, and stop() or destruction ends them.
 */
#include "platform/cmio/stream_client.h"

#include "platform/cmio/service_connection.h"

namespace tamberlo::cmio {

StreamClient::StreamClient(std::shared_ptr<ServiceConnection> connection) : connection_(std::move(connection)) {}

std::unique_ptr<StreamClient> StreamClient::connect(const std::string& folder, std::string* error) {
  auto connection = ServiceConnection::open(wire::Role::StreamClient, folder, error);
  if (!connection) return nullptr;
  return std::unique_ptr<StreamClient>(new StreamClient(std::move(connection)));
}

StreamClient::~StreamClient() {
  // Waits for a running handler to return, so none is called once the client is gone.
  connection_->setFrameHandler(nullptr);
  connection_->close();
}

OSStatus StreamClient::start(ObjectID device, ObjectID stream, Handler handler) {
  // Installed before the request, so frames that arrive ahead of its reply are not lost.
  connection_->setFrameHandler([handler = std::move(handler), stream](const PeerChannel::IncomingFrame& frame) {
    if (frame.streamID == stream && handler) handler(Sample{frame.sample, frame.sequence, frame.hostTimeNs});
  });
  const OSStatus status = connection_->startStream(device, stream);
  if (status == kNoError) {
    device_ = device;
    stream_ = stream;
  }
  return status;
}

OSStatus StreamClient::stop() {
  // Zero means not started, so a repeated stop succeeds without a request.
  if (!stream_) return kNoError;
  const OSStatus status = connection_->stopStream(device_, stream_);
  // Cleared even if the service reported an error.
  device_ = stream_ = 0;
  return status;
}

bool StreamClient::isConnected() const { return connection_->isOpen(); }

OSStatus StreamClient::readProperty(ObjectID object, PropertySelector selector, std::string* value) {
  wire::ValueType type;
  return connection_->getProperty(object, {selector, kPropertyScopeGlobal, kPropertyElementMain}, &type, value);
}

}  // namespace tamberlo::cmio
