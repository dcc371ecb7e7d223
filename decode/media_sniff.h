// media_sniff: tells a clip or an animated picture from a still picture by its
// first bytes and, for GIF and PNG, by walking the block or chunk headers (no pixel
// is decoded). Decides whether skewbit-render runs the motion pipeline.
#pragma once
#include <string>

enum class MediaKind { Other, Clip, AnimatedPicture };

// Other for still pictures, unknown content, files that cannot be read and
// anything but a regular file.
MediaKind sniffMedia(const std::string& path);
