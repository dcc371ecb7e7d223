// video_sink: encodes the glitched frames with libavcodec and writes them with
// libavformat, the format chosen by OUTPUT's extension: .mp4/.mov H.264 yuv420p,
// .mkv FFV1 lossless RGB (the exact bytes, and the clip's alpha), .webm VP9 (a .gif is gif_sink's).
// The input's audio packets are copied unchanged where the container takes them.
// The file is written through our own descriptor (OutputFile) and appears complete.
// A FrameSink whose encoders keep state between frames: it encodes in order.
#pragma once
#include "frame_sink.h"
#include "output_file.h"

#include <memory>
#include <string>

enum class VideoFormat { None, Mp4, Mov, Mkv, Webm, Gif };

// The clip format for `path`'s extension (case-insensitive); None otherwise.
VideoFormat videoFormatFor(const std::string& path);
// True for the formats with a quality setting (--crf): H.264 and VP9.
bool formatHasCrf(VideoFormat f);
// True when the format's container takes `audio`'s codec as it is. A WebM output of
// a clip whose sound it does not take asks the decoder child for float samples
// (pcmAudio), which the sink encodes as Opus.
bool formatTakesAudio(VideoFormat f, const AudioTrack& audio);
// Valid --crf range for the format.
int maxCrf(VideoFormat f);

struct SinkSettings {
    VideoFormat format = VideoFormat::None;
    int crf = -1;                 // -1: the codec's usual default (H.264 23, VP9 31)
    std::string preset = "medium";  // x264 preset
};

class VideoSink final : public FrameSink {
public:
    VideoSink(std::string path, bool force, SinkSettings settings);
    ~VideoSink() override;
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    // The widest and tallest frame the format holds.
    std::string sizeProblem(int w, int h) const override;
    // Opens the temporary output and the encoder for frames of `clip`. Audio in
    // `audio` is kept when the container takes it; otherwise `note` says why not.
    bool open(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason) override;
    bool encodesInOrder() const override { return true; }
    // Sends the frame to the encoder and writes the packets it gives back.
    std::unique_ptr<EncodedFrame> encode(const RgbFrameView& frame, std::string& reason) override;
    bool add(std::unique_ptr<EncodedFrame>, std::string&) override { return true; }
    bool addAudio(const AudioPacket& packet, std::string& reason) override;
    // Drains the encoder, writes the trailer and gives the file its name.
    bool commit(std::string& reason) override;
    void discard() override;

private:
    bool openFile(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason);
    bool writeFrame(const RgbFrameView& frame, std::string& reason);
    bool writeAudio(const AudioPacket& packet, std::string& reason);
    bool finish(std::string& reason);

    std::string path_;
    bool force_;
    SinkSettings settings_;
    struct State;
    std::unique_ptr<State> s_;
};
