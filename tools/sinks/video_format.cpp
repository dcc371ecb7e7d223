// video_format: extensions to formats, and each format's --crf range.
#include "video_format.h"

#include "paths.h"

// Maps a path's extension to a format, with None for unlisted ones; the other two functions give
// that format's CRF support and limit.
VideoFormat videoFormatFor(const std::string& path) {
    const std::string dotted = extensionOf(path);
    // The empty case is tested first because substr(1) throws on an empty string.
    const std::string ext = dotted.empty() ? "" : dotted.substr(1);
    if (ext == "mp4" || ext == "m4v") return VideoFormat::Mp4;
    if (ext == "mov") return VideoFormat::Mov;
    if (ext == "mkv") return VideoFormat::Mkv;
    if (ext == "webm") return VideoFormat::Webm;
    if (ext == "gif") return VideoFormat::Gif;
    return VideoFormat::None;
}

bool formatHasCrf(VideoFormat f) { return f == VideoFormat::Mp4 || f == VideoFormat::Mov || f == VideoFormat::Webm; }
int maxCrf(VideoFormat f) { return f == VideoFormat::Webm ? 63 : 51; }
