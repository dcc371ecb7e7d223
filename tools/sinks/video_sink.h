// video_sink: encodes the glitched frames with libavcodec and writes them with
// libavformat, the format chosen by OUTPUT's extension: .mp4/.mov H.264 yuv420p,
// .mkv FFV1 lossless RGB (the exact bytes, and the clip's alpha), .webm VP9 (a .gif is gif_sink's).
// The input's audio packets are copied unchanged where the container takes them.
// The file is written through the tool's own descriptor (a VideoFile) and appears
// complete. Lives in the video module (video_module.h): the tool makes one through it.
// A parallel FrameSink: encode() turns a frame into the encoder's pixel format on
// any worker (a conversion of its own per thread, frames from a pool, so no fresh
// pages per frame), add() feeds the stateful encoder in order.
#pragma once
#include "frame_sink.h"
#include "video_format.h"

#include <memory>
#include <string>

class VideoFile;

class VideoSink final : public FrameSink {
public:
    VideoSink(std::string path, bool force, SinkSettings settings, std::unique_ptr<VideoFile> file);
    ~VideoSink() override;
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    // The widest and tallest frame the format holds.
    std::string sizeProblem(int w, int h) const override;
    // Opens the temporary output and the encoder for frames of `clip`. Audio in
    // `audio` is kept when the container takes it; otherwise `note` says why not.
    bool open(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason) override;
    // The frame in the encoder's pixel format (any thread).
    std::unique_ptr<EncodedFrame> encode(const RgbFrameView& frame, std::string& reason) override;
    // A conversion keeps up with the encoder on a few threads; more would only hold frames.
    int parallelFrames() const override { return 4; }
    // Sends the frame to the encoder and writes the packets it gives back (in order).
    bool add(std::unique_ptr<EncodedFrame> frame, std::string& reason) override;
    bool addAudio(const AudioPacket& packet, std::string& reason) override;
    // Drains the encoder, writes the trailer and gives the file its name.
    bool commit(std::string& reason) override;
    void discard() override;

private:
    bool openFile(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason);
    bool writeFrame(struct AVFrame* frame, const FrameTiming& timing, std::string& reason);
    bool writeAudio(const AudioPacket& packet, std::string& reason);
    bool finish(std::string& reason);

    std::string path_;
    bool force_;
    SinkSettings settings_;
    std::unique_ptr<VideoFile> file_;
    struct State;
    struct Converter;
    struct Converted;
    std::unique_ptr<State> s_;
};
