// The values both programs must agree on: who the virtual camera is and what a frame looks like.
#pragma once

#include <cstdint>

namespace tamberlo::camera {

inline constexpr const char* kDeviceName = "Tamberlo";
inline constexpr const char* kDeviceID = "6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A1";
inline constexpr const char* kOutputStreamID = "6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A2";
inline constexpr const char* kInputStreamID = "6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A3";
inline constexpr const char* kManufacturer = "Tamberlo";
inline constexpr const char* kModel = "Tamberlo Virtual Camera";
inline constexpr const char* kOutputStreamSuffix = " Video";
inline constexpr const char* kInputStreamSuffix = " Input";

// The card label of the V4L2 loopback device that carries the camera to other applications
// (v4l2loopback card_label=Tamberlo); discovery treats a loopback node with this label as ours.
inline constexpr const char* kLoopbackCardLabel = "Tamberlo";

// 'virt'
inline constexpr uint32_t kTransportTypeVirtual = 0x76697274;

inline constexpr int kFrameWidth = 1280;
inline constexpr int kFrameHeight = 720;
// 'BGRA': bytes blue, green, red, alpha in memory.
inline constexpr uint32_t kPixelFormatBGRA = 0x42475241;
// 1/30 s: value 1, timescale 30.
inline constexpr int64_t kFrameDurationValue = 1;
inline constexpr int32_t kFrameDurationTimescale = 30;

// Opaque dark grey (red 32, green 36, blue 40), stored little-endian as bytes 28 24 20 FF.
inline constexpr uint32_t kPlaceholderWord = 0xFF202428;

}  // namespace tamberlo::camera
