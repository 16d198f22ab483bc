/*
 * Receives one output stream's frames over a connection that belongs to this client alone;
 * requests and frames share that connection, and the stream being received is remembered only so
 * that it can be stopped later.
 */
#include "platform/cmio/client/stream_client.h"

#include "platform/cmio/client/service_connection.h"

namespace tamberlo::cmio {

StreamClient::StreamClient(std::shared_ptr<ServiceConnection> connection) : connection_(std::move(connection)) {}

Result<std::unique_ptr<StreamClient>> StreamClient::connect(const std::string& folder) {
  auto connection = ServiceConnection::open(wire::Role::StreamClient, folder);
  if (!connection) return std::move(connection).error();
  return std::unique_ptr<StreamClient>(new StreamClient(std::move(*connection)));
}

StreamClient::~StreamClient() {
  connection_->setFrameHandler(nullptr);
  connection_->close();
}

Result<void> StreamClient::start(ObjectID device, ObjectID stream, Handler handler) {
  // Set before the start request, because frames can arrive before its reply is handled here;
  // frames of other streams are dropped.
  connection_->setFrameHandler([handler = std::move(handler), stream](const PeerChannel::IncomingFrame& frame) {
    if (frame.streamID == stream && handler) handler(Sample{frame.sample, frame.sequence, frame.hostTimeNs});
  });
  auto started = connection_->startStream(device, stream);
  if (started) {
    device_ = device;
    stream_ = stream;
  }
  return started;
}

Result<void> StreamClient::stop() {
  if (!stream_) return {};
  auto stopped = connection_->stopStream(device_, stream_);
  // Cleared even when the request failed, so a second stop() succeeds without asking the service.
  device_ = stream_ = 0;
  return stopped;
}

bool StreamClient::isConnected() const { return connection_->isOpen(); }

}  // namespace tamberlo::cmio
