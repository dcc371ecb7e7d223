// render_job: the one description of a skewbit-render run. The command line
// (cli/options.cpp) fills what the user asked for; planRun (run/plan.cpp) checks it
// against the input's content and fills the rest (the mode, the formats); runJob
// (run/pipeline.cpp) carries it out. A new option is one field here, declared once
// in cli/options.cpp.
#pragma once
#include "glitcher.h"
#include "keys.h"
#include "ofLoadResult.h"
#include "output_options.h"
#include "sweep.h"
#include "video_format.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a run does, chosen once, in planRun.
enum class RunMode {
    Picture,  // one picture to a picture file or standard output
    Folder,   // each picture of a folder to the OUTPUT folder
    Sweep,    // one picture, one fresh stream per swept value
    Clip,     // one stream of many frames: a clip, an animated picture, a still with --duration
};

struct RenderJob {
    // Asked for on the command line.
    std::string input;          // a picture or clip, "-" for standard input, or a folder
    std::string output;         // a file, "-" for standard output, or a folder
    bool hasOutput = false;
    std::string framesDir;      // numbered PNG frames; empty when none
    GlitchParams start;
    std::vector<int> keys;      // replayed on each picture (and each sweep frame)
    std::vector<TimedKey> keysAt;
    bool hasSweep = false;
    Sweep sweep;
    bool gif = false;           // --gif: OUTPUT of a sweep is an animated GIF
    int delayMs = -1;           // --delay-ms; -1 when not given (100)
    Rational fps{0, 1};         // --fps; {0, 1} when not given
    double duration = 0;        // --duration seconds; 0 when not given
    SinkSettings video;         // --crf, --preset (video.format set by planRun)
    bool presetGiven = false;
    bool force = false;
    bool quiet = false;
    bool timings = false;       // decode / glitch / encode times on stderr
    int jobs = 1;               // worker threads; cores for one picture's or one clip frame's encoder
    uint64_t maxMemory = 0;     // --max-memory bytes for a folder's pictures at once; 0: the default
    OutputOptions out;          // --width/--height/--fit, --format, --quality, percentages (output_options.h)
    bool autorotate = true;     // pictures and clips upright (EXIF orientation, display matrix); --no-autorotate
    ofColourMode colour = ofColourMode::Keep;  // --colour: keep (profile carried), srgb, window
    bool keepMetadata = false;  // --keep-metadata: EXIF, XMP, IPTC into outputs that hold them
    bool keepGps = false;       // --keep-gps: and their GPS position

    // Decided by planRun.
    RunMode mode = RunMode::Picture;
    std::string source;         // the path the decoders read ("/proc/self/fd/N" for standard input)
    std::string inputName;      // the input in messages ("standard input" for "-")
    bool stillInput = true;     // the input is a still picture (through the picture loader)
    int pictureFormat = 0;      // picture format (ofPictureFormats.h) of a picture OUTPUT
    bool folderEntry = false;   // one picture of a folder run: its encoder takes one core
    // A folder's picture: called with its expected cost once its header is read,
    // before it is decoded (the memory budget's turn; ofLoadOptions::beforeDecode).
    std::function<void(const ofPictureMeasure&)> beforeDecode;
};
