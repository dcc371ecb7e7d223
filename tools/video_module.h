// video_module: skewbit-render's libav side (the video sinks' encoders and muxers,
// Opus, a clip's sound parameters), in the module skewbit-video.so beside
// skewbit-decode. The tool links no libavcodec, libavformat or libswresample: it
// loads the module (dlopen) the first time a run writes a video or reads a clip's
// sound, so a still, a folder or a GIF sweep starts without libav's ~130 libraries.
// Both sides are built from this header together; the module exports one symbol.
#pragma once
#include "frame_sink.h"
#include "video_child_wire.h"
#include "video_format.h"

#include <memory>
#include <string>

// Where a video's bytes go: the tool's own output file (OutputFile, its temporary
// name known to the tool's interrupt clean-up), behind virtual calls, so the module
// needs nothing of the tool's files room.
class VideoFile {
public:
    virtual ~VideoFile() = default;
    virtual bool open(const std::string& path, bool force, std::string& reason) = 0;
    virtual int fd() const = 0;
    virtual bool commit(std::string& reason) = 0;
    virtual void discard() = 0;
};

class VideoModule {
public:
    virtual ~VideoModule() = default;
    // The sink that encodes and writes `path` (video_sink.h) through `file`.
    virtual std::unique_ptr<FrameSink> videoSink(std::string path, bool force, SinkSettings settings,
                                                 std::unique_ptr<VideoFile> file) const = 0;
    // True when the format's container takes `audio`'s codec as it is. A WebM output of
    // a clip whose sound it does not take asks the decoder child for float samples
    // (pcmAudio), which the sink encodes as Opus.
    virtual bool formatTakesAudio(VideoFormat f, const AudioTrack& audio) const = 0;
    // The sound's parameters as the clip decoder sent them (`extradata` holds
    // a.extradataSize bytes), for muxing unchanged; false when they make no sense.
    virtual bool audioTrack(const wire::WireAudioParams& a, const unsigned char* extradata, Rational timeBase,
                            AudioTrack& out) const = 0;
};

inline constexpr int kVideoModuleVersion = 1;
inline constexpr char kVideoModuleEntry[] = "skewbitVideoModule";
extern "C" {
// The module's one exported symbol: its VideoModule, or null when `version` is not its own.
__attribute__((visibility("default"))) const VideoModule* skewbitVideoModule(int version);
}
using VideoModuleEntry = const VideoModule* (*)(int version);

// The tool's side. The module, loaded once from beside skewbit-decode; null with a
// reason ("cannot start the video encoders: skewbit-video.so ... is missing") when it cannot be.
const VideoModule* videoModule(std::string& reason);
// The tool's OutputFile as a VideoFile.
std::unique_ptr<VideoFile> outputVideoFile();
