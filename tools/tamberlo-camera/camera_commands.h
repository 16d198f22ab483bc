// The commands of tamberlo-camera. Each returns the process exit status and prints its own
// messages (results on stdout, problems on stderr).
#pragma once

#include <optional>
#include <string>

#include "platform/media/frame.h"

namespace tamberlo::tools {

int runList(bool json);

struct WatchOptions {
  double seconds = 5;
  int clients = 1;
  bool json = false;
};
int runWatch(const WatchOptions& options);

int runSnapshot(const std::string& path);

struct FeedOptions {
  std::optional<std::string> imagePath;
  std::optional<uint32_t> color;  // 0xRRGGBB
  std::optional<double> seconds;  // absent: until interrupted
};
int runFeed(const FeedOptions& options);

// Why the camera cannot be reached: the folder's problem when it has one, else a hint that no
// extension serves it.
std::string cameraNotFoundMessage();

// True when the frame's pixels are the placeholder's (checked on a grid of samples).
bool isPlaceholderFrame(const media::Frame& frame);

}  // namespace tamberlo::tools
