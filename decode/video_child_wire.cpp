// video_child_wire: writing a text record.
#include "video_child_wire.h"

#include "ofFdIo.h"

#include <algorithm>

namespace wire {
bool writeText(int fd, Tag tag, const std::string& text) {
    // Longer text is cut, and the cut length is what gets sent: 5000 bytes go out as 4096.
    const uint32_t n = static_cast<uint32_t>(std::min(text.size(), kMaxText));
    int error = 0;
    // A failed write skips the ones after it; empty text still sends its tag and a zero length.
    return ofWriteFully(fd, &tag, 1, error) && ofWriteFully(fd, &n, 4, error) && ofWriteFully(fd, text.data(), n, error);
}

}  // namespace wire
