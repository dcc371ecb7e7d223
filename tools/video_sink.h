// video_sink: encodes the glitched frames with libavcodec and writes them with
// libavformat, the format chosen by OUTPUT's extension: .mp4/.mov H.264 yuv420p,
// .mkv FFV1 lossless RGB (the exact bytes), .webm VP9, .gif one palette per clip.
// The input's audio packets are copied unchanged where the container takes them.
// The file is written through our own descriptor (OutputFile) and appears complete.
#pragma once
#include "frame_source.h"
#include "output_file.h"

#include <memory>
#include <string>

class GifPalette;

enum class VideoFormat { None, Mp4, Mov, Mkv, Webm, Gif };

// The motion format for `path`'s extension (case-insensitive); None otherwise.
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

class VideoSink {
public:
    VideoSink();
    ~VideoSink();
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    // Opens the temporary output and the encoder for frames of `clip`. `palette`
    // is needed for GIF. Audio in `audio` is kept when the container takes it;
    // otherwise `note` says why it is dropped.
    bool open(const std::string& path, bool force, const SinkSettings& settings, const ClipInfo& clip,
              const AudioTrack& audio, const GifPalette* palette, std::string& note, std::string& reason);
    bool writeFrame(const unsigned char* rgb, const FrameTiming& timing, std::string& reason);
    bool writeAudio(const AudioPacket& packet, std::string& reason);
    // Drains the encoder, writes the trailer and gives the file its name.
    bool finish(std::string& reason);

private:
    struct State;
    std::unique_ptr<State> s_;
};
