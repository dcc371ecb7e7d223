// media_sniff: what a file is, from its first bytes and, for GIF and PNG, by
// walking the block or chunk headers: a still picture the loader reads, a clip, an
// animated picture, or none of these. It runs no decoder, so it is safe on any
// file; whether the content really decodes is the decoder's answer.
#pragma once
#include <string>

enum class MediaKind { Other, Still, Clip, AnimatedPicture };

// Other for unknown content, files that cannot be read and anything but a
// regular, non-empty file. A picture format without a signature is a Still by its
// extension when the content names nothing else.
MediaKind sniffMedia(const std::string& path);

// A picture the loader reads (a still or an animated picture): the folder
// entries a render takes.
bool ofLooksLikePicture(const std::string& path);
