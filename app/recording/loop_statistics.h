// What one loop job did with the camera's frames, for the recording benchmark and diagnostics.
// Gathered on the recorder queue; handed to the main thread with the job's result.
#pragma once

#include <vector>

namespace tamberlo::recording {

struct LoopStatistics {
  int framesOffered = 0;   // frames that reached the loop logic
  int framesSpaced = 0;    // dropped by the frame spacing rule
  int headFrames = 0;      // copies held for the seam
  int tailFrames = 0;
  int middleFrames = 0;    // middle frames offered to the writer
  int middleWritten = 0;   // ... and accepted by it
  int blendedWritten = 0;  // cross-faded tail frames accepted by the writer
  // Recorder-queue time of each head, tail and middle frame (the end frame excluded), seconds;
  // the first hour of frames only.
  std::vector<double> frameSeconds;
  // Time the end frame held the queue: blending, writing and closing the tail.
  double finishLoopSeconds = 0;
  // From the end frame's arrival to the finished file (the writer's completion); 0 if never.
  double lastFrameToFileSeconds = 0;
};

}  // namespace tamberlo::recording
