// frames_folder_sink: a sweep or a clip as numbered PNG frames, DIR/frame-0001.png ...
// (more digits over 9999 frames, so names sort in frame order), each placed whole as
// it is added. With `force`, commit() removes the frame-N.png regular files an earlier
// run left that this one did not write, nothing else; discard() takes back what this
// run placed, and the folder when the run made it (frames it replaced stay gone);
// an interrupt does the same through the temp registry.
#pragma once
#include "frame_sink.h"
#include "temp_registry.h"

#include <memory>
#include <set>
#include <string>

class FramesFolderSink : public FrameSink {
public:
    // `input` is the picture being swept: no frame may replace it. Frames are encoded
    // side by side on the run's workers, one core each. `noteAudio`: say that an
    // input's sound is dropped (when no other sink takes it).
    FramesFolderSink(std::string dir, bool force, std::string input, bool noteAudio);
    ~FramesFolderSink() override { discard(); }

    std::string sizeProblem(int, int) const override { return ""; }
    // Makes the folder if it is not there (two runs making it at once both succeed);
    // frame numbers get the digits `clip.expectedFrames` needs.
    bool open(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason) override;
    std::unique_ptr<EncodedFrame> encode(const RgbFrameView& frame, std::string& reason) override;
    bool add(std::unique_ptr<EncodedFrame> frame, std::string& reason) override;
    bool commit(std::string& reason) override;
    void discard() override;

    std::string framePath(int64_t index) const;

private:
    std::string dir_;
    int digits_;
    bool force_;
    std::string input_;
    bool noteAudio_;
    bool made_ = false;
    bool committed_ = false;
    std::set<std::string> written_;
    FramesFolderRecord record_;  // what an interrupt takes back
    std::shared_ptr<const PictureDescription> picture_;  // a swept still's profile, into every frame
};
