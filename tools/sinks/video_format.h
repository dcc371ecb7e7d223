// video_format: the clip formats skewbit-render writes, chosen by OUTPUT's extension,
// and their settings (--crf, --preset). Text and numbers only: the encoders
// themselves live in the video module (video_module.h), which only a run that
// writes a clip loads.
#pragma once
#include <string>

enum class VideoFormat { None, Mp4, Mov, Mkv, Webm, Gif };

// The clip format for `path`'s extension (case-insensitive); None otherwise.
VideoFormat videoFormatFor(const std::string& path);
// True for the formats with a quality setting (--crf): H.264 and VP9.
bool formatHasCrf(VideoFormat f);
// Valid --crf range for the format.
int maxCrf(VideoFormat f);

struct SinkSettings {
    VideoFormat format = VideoFormat::None;
    int crf = -1;                 // -1: the codec's usual default (H.264 23, VP9 31)
    std::string preset = "medium";  // x264 preset
};
