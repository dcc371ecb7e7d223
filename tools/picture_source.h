// picture_source: one still picture as a frame source: a file, or standard input
// when the path is "-" (its bytes are kept in an anonymous memory file, so the
// content decides the format as for files). Decoded by the window's loader.
#pragma once
#include "frame_source.h"
#include "render_lib.h"

#include <string>

class PictureSource : public FrameSource {
public:
    explicit PictureSource(std::string path) : path_(std::move(path)) {}

    // Decodes the picture; next() calls it for the first frame. False with
    // "WHAT: WHY" in `reason` when the picture cannot be read.
    bool load(std::string& reason);
    // The picture's size once loaded; no audio. next() gives the one frame, then End.
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return audio_; }
    Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) override;

    const RgbPicture& picture() const { return picture_; }
    // Frees the pixels once nothing reads them any more.
    void release();
    // The name used in messages ("standard input" for "-").
    std::string displayName() const { return path_ == "-" ? "standard input" : path_; }

private:
    std::string path_;
    RgbPicture picture_;
    ClipInfo info_;
    AudioTrack audio_;
    bool loaded_ = false;
    bool handedOut_ = false;
};
