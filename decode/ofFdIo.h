// ofFdIo: reading and writing a whole buffer on a blocking file descriptor,
// retrying after signals and short transfers. The one copy of these loops for the
// programs, the decoder helper and the render tool.
#pragma once
#include <cstddef>

// Writes all `size` bytes. False with the errno value in `error` (EIO when the
// descriptor takes no bytes) otherwise.
bool ofWriteFully(int fd, const void* data, size_t size, int& error);

// Reads exactly `size` bytes. False with `error` set (0 at end of file) otherwise.
bool ofReadFully(int fd, void* data, size_t size, int& error);
