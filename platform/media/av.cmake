# Movie writing and looping playback on FFmpeg (libavformat "mov", libx264 through libavcodec,
# libswscale). The capture layer links it for MJPEG decoding, scaling and the synthetic movie camera.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavformat libavutil libswscale)

add_library(tamberlo_media_av STATIC
  av_support.cpp
  looping_player.cpp
  movie_converter.cpp
  movie_encoder.cpp
  movie_source.cpp
  movie_writer.cpp
  movie_writer_input.cpp
  picture_fitter.cpp
  pixel_buffer_adaptor.cpp)
target_link_libraries(tamberlo_media_av PUBLIC tamberlo_media_core tamberlo_log tamberlo_dispatch tamberlo_atomic_file PkgConfig::FFMPEG)
