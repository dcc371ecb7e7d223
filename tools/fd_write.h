// fd_write: writing a whole buffer to a file descriptor, retrying after signals and
// short writes. A failure comes back with the system's reason ("Broken pipe", "No
// space left on device"); a descriptor that takes no bytes counts as a failure.
#pragma once
#include <cstddef>
#include <string>

bool writeAll(int fd, const void* data, size_t size, std::string& reason);
