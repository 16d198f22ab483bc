// Every key the application keeps in its settings, in one place. A key is also a command-line
// switch for one run ("-loopSeconds 20"), and users' settings files hold these names: never
// rename one.
#pragma once

namespace tamberlo::settings {

// The capture row: the chosen camera (its unique id) and the loop length in seconds.
inline constexpr const char* kLoopCameraID = "loopCameraID";
inline constexpr const char* kLoopSeconds = "loopSeconds";
// The saved cards' tile width, in points.
inline constexpr const char* kCardTileWidth = "cardTileWidth";
// Where Help points instead of the installed page.
inline constexpr const char* kHelpPageAddress = "helpPageAddress";
// Which sides of the stage show the live camera (the library document has no place for it), and
// whether the previews show the camera mirrored, as a call shows a person their own picture
// (what goes to the camera is never mirrored; default on).
inline constexpr const char* kCameraUpNext = "cameraUpNext";
inline constexpr const char* kCameraOnAir = "cameraOnAir";
inline constexpr const char* kMirrorPreview = "mirrorPreview";
// The camera in a corner over each side's card: shown or not, its corner ("top-left",
// "top-right", "bottom-left", "bottom-right") and its size ("small", "medium", "large").
inline constexpr const char* kInsetUpNext = "insetUpNext";
inline constexpr const char* kInsetUpNextCorner = "insetUpNextCorner";
inline constexpr const char* kInsetUpNextSize = "insetUpNextSize";
inline constexpr const char* kInsetOnAir = "insetOnAir";
inline constexpr const char* kInsetOnAirCorner = "insetOnAirCorner";
inline constexpr const char* kInsetOnAirSize = "insetOnAirSize";
// Launch automations: record a loop of that many seconds, grab a still.
inline constexpr const char* kRecordLoop = "recordLoop";
inline constexpr const char* kGrabStill = "grabStill";

}  // namespace tamberlo::settings
