// ofPictureSignature: does a file look like a picture? Our own check of the magic
// bytes at its start (and, for the few formats that have none, its name), for
// callers choosing which folder entries to load. It runs no decoder, so it is
// safe on any file; whether the picture really decodes is the loader's answer.
#pragma once
#include <string>

// True for a regular file whose first bytes carry a picture format's signature
// that the loader reads, or whose extension names a format without one.
bool ofLooksLikePicture(const std::string& path);
