// picture_sink: a still picture written to a file (any format picture_encoder
// writes, through OutputFile: whole or not at all, only regular files replaced)
// or as PNG to standard output. One frame each.
#pragma once
#include "frame_sink.h"
#include "output_file.h"

#include <functional>
#include <memory>
#include <string>

class PictureFileSink : public FrameSink {
public:
    // `threads`: cores the encoder may use for this picture.
    PictureFileSink(std::string path, int format, bool force, int threads = 1, int quality = 0)
        : path_(std::move(path)), format_(format), force_(force), threads_(threads), quality_(quality) {}

    std::string sizeProblem(int w, int h) const override;
    bool open(const ClipInfo& clip, const AudioTrack&, std::string&, std::string& reason) override;
    // Encodes straight into the temporary file opened by open().
    std::unique_ptr<EncodedFrame> encode(const RgbFrameView& frame, std::string& reason) override;
    // A PNG on one core (a folder's picture) is filtered in the frame's own buffer and
    // deflated into the spent decoded pixels: no picture-sized buffer of its own.
    size_t spareBytes(int w, int h) const override;
    std::unique_ptr<EncodedFrame> encodeTaken(OwnedFrame& frame, std::string& reason) override;
    bool add(std::unique_ptr<EncodedFrame>, std::string&) override { return true; }
    bool commit(std::string& reason) override;
    void discard() override { file_.discard(); }

private:
    bool inPlace() const;
    std::unique_ptr<EncodedFrame> write(const std::function<bool(std::string&)>& encodeTo, std::string& reason);

    std::string path_;
    int format_;
    bool force_;
    int threads_;
    int quality_;  // JPEG and WebP; 0 for the default
    std::shared_ptr<const PictureDescription> picture_;  // the still's profile and metadata
    OutputFile file_;
    bool written_ = false;
};

// PNG to standard output. Bytes written cannot be taken back: a failed run may
// leave part of a PNG in the pipe.
class StdoutSink : public FrameSink {
public:
    explicit StdoutSink(int threads = 1) : threads_(threads) {}
    std::string sizeProblem(int, int) const override { return ""; }
    bool open(const ClipInfo& clip, const AudioTrack&, std::string&, std::string&) override {
        picture_ = clip.picture;
        return true;
    }
    std::unique_ptr<EncodedFrame> encode(const RgbFrameView& frame, std::string& reason) override;
    bool add(std::unique_ptr<EncodedFrame>, std::string&) override { return true; }
    bool commit(std::string&) override { return true; }

private:
    int threads_;
    std::shared_ptr<const PictureDescription> picture_;
};
