// clip_file: opening a clip for the decoder: a regular, non-empty file, opened
// without blocking (a FIFO must not hang the open). Used by the render tool's clip
// client and by the decoder program's clip mode; no libav here.
#pragma once
#include <string>

// Opens `path` for reading as a clip. Returns the descriptor (close-on-exec), or
// -1 with `reason`.
int openClipFile(const std::string& path, std::string& reason);
// Checks an open descriptor the same way; `size`, when given, gets the file's size.
bool checkClipFile(int fd, std::string& reason, long long* size = nullptr);
