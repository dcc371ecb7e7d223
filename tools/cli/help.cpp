// help: plain text, wrapped at 80 columns.
#include "help.h"

// Passed to CLI::App as the description, so it is printed ahead of the option list. The
// declaration in help.h gives this constant external linkage; without that include a
// namespace-scope const pointer would be local to this source and options.cpp would not link.
// Lines are broken by hand, so an edit has to keep each one within 80 columns.
const char* const kDescription =
    "Glitch a picture the way Skewbit's window does, and write the result.\n"
    "INPUT '-' reads the picture or clip from standard input; OUTPUT '-' writes PNG\n"
    "to standard output. OUTPUT's extension picks the format (png, jpg, bmp, tif,\n"
    "webp, ...; PNG without one). INPUT may be a folder: each picture in it (and\n"
    "each symlink to one) is written to the OUTPUT folder under its own name, as PNG\n"
    "or as --format says.";

namespace {
// Adjacent literals are joined into one string, so every line needs its own \n or it runs into the
// next. The blank source lines between paragraphs add nothing to the output; the \n\n at a
// paragraph's end makes the visible gap, and the last one separates this text from kMotion. The
// number rules stated here are those of parseDecimalInt and the key rules those of keyCode, so a
// change there has to be repeated here.
const char* const kRules =
    "KEYS are names separated by spaces: left right up down a z. Other single\n"
    "characters and named keys (esc, tab, f1 ...) are ignored, as the window ignores\n"
    "them; any other name is an error. The first frame uses the start values.\n"
    "Each --sweep frame starts afresh from the start values with the swept value set,\n"
    "then replays KEYS. Numbers are decimal: 010 is ten. --paint and --offset (and\n"
    "their --sweep bounds) may be percentages of the picture's bytes and width,\n"
    "worked out for each picture after --width, --height or --fit scaling.\n\n"
    "Outputs appear whole or not at all. An existing output is kept unless --force is\n"
    "given, and --force replaces only regular files: a folder, device, FIFO or socket\n"
    "at OUTPUT is an error. A symlink to a file is followed (the file it points to is\n"
    "replaced, the link stays); a dangling symlink is an error. A replaced file keeps\n"
    "its permission bits but is a new file: hard links to it keep the old picture.\n"
    "A run that fails or is interrupted takes back the frames it placed in its\n"
    "frames folder, and the folder if it made it; frames of an earlier run that it\n"
    "replaced (--force) cannot come back. With --force, --frames-dir also removes\n"
    "frame-N.png files an earlier, longer sweep left there; frame numbers have 4\n"
    "digits, 5 for sweeps over 9999 frames. GIF delays are counted in hundredths of\n"
    "a second, so --delay-ms is rounded to 10 ms; most viewers show delays under\n"
    "20 ms as 100 ms.\n\n"

    "Colour: pixels are kept as stored, and the picture's ICC profile goes into\n"
    "outputs that hold one (PNG, JPEG, WebP, TIFF, every frame of a folder or a\n"
    "sweep), so colour-managed viewers show it as the input. CMYK pictures are turned\n"
    "into sRGB through their profile. --colour srgb turns every picture into sRGB\n"
    "through its profile before scaling and the glitch, for places that drop\n"
    "profiles; GIF, video and other outputs that hold no profile get that too, with\n"
    "a note. --colour window gives the window's pixels exactly: no profile, no alpha.\n"
    "Transparency is kept in PNG, WebP and TIFF outputs (the glitch works on RGB).\n"
    "Metadata: by default only the colour profile is kept; EXIF, XMP and IPTC\n"
    "(camera, date, copyright, GPS position) are dropped. --keep-metadata keeps them\n"
    "with the orientation reset to 1 and without the position; --keep-gps keeps the\n"
    "position too. Sizes: --fit only shrinks (--enlarge also grows); --cover WxH\n"
    "gives exactly WxH (1080x1350 for a portrait post, 1080x1920 for a story),\n"
    "scaling to cover it and cutting the middle out.\n\n"

    "A folder's pictures start only while what they are expected to need at their\n"
    "peak (read from their headers: the decoder's working bitmaps and this tool's\n"
    "buffers) fits in --max-memory; a picture expected to need more than all of it\n"
    "runs alone. SIZE is bytes, or a decimal number with K, M or G in binary units\n"
    "(1K is 1024 bytes, 1.5G is 1536 MiB). The default is half of the memory available\n"
    "when the run starts (MemAvailable in /proc/meminfo). What the libraries keep for\n"
    "themselves is not counted.\n\n";

// The TIME rule is the one due() in keys.cpp applies. At 25 frames a second, 1.5 seconds falls
// between frame 37 (1.48 s) and frame 38 (1.52 s), so its keys are applied before frame 38, while
// 12f means frame 12 at any rate. The closing \n\n sets the examples apart. The text names option
// spellings and output formats literally, so renaming an option in options.cpp does not update it.
const char* const kMotion =
    "Motion: a clip or animated picture (MP4, MOV, MKV, WebM, AVI, animated GIF or\n"
    "APNG, ...) is glitched frame by frame with one frame history, as the window\n"
    "would show it, into OUTPUT by its extension: .mp4/.mov H.264, .mkv FFV1 lossless\n"
    "RGB (exact bytes), .webm VP9, .gif (256 colours chosen for each frame), and/or\n"
    "PNG frames in --frames-dir. Frame times and the audio stream are kept where the\n"
    "container takes them (WebM gets sound it does not take, such as AAC, as Opus);\n"
    "colours are read with the clip's own matrix and range (untagged: BT.709 for HD,\n"
    "BT.601 below, as players do) and written with them, every output tagged with\n"
    "its primaries, transfer, matrix and range; HDR (PQ, HLG) is tone-mapped to SDR\n"
    "BT.709, with a note;\n"
    "MP4 and MOV have their index first, to play while they download. An animated\n"
    "GIF or APNG written to a still format (.png, .jpg, ...) gives its first frame\n"
    "only. A still picture becomes a clip with --sweep (one frame per value, like a\n"
    "sweep with --gif) or --duration (with --keys-at) and a video OUTPUT.\n"
    "KEYS-AT is TIME:KEYS ..., TIME in seconds from the first frame (1.5) or a frame\n"
    "number from 0 (12f); each key is applied before the first frame at or after\n"
    "TIME. Over a clip, --sweep moves the value one step per frame and holds it\n"
    "at TO.\n\n";

// Inner quotes are escaped because the user has to type them: they keep a key list with spaces
// together as one shell argument. In the --keys-at example, "1.5:z z z 3:right" means three z
// presses at 1.5 seconds and one right at 3 seconds, since a key without a time belongs to the
// time before it. The exit statuses are part of what scripts rely on, so they have to stay in step
// with the values the program returns.
const char* const kExamples =
    "Examples:\n"
    "  skewbit-render photo.jpg glitched.png\n"
    "  skewbit-render --keys \"a a a z right up\" photo.jpg glitched.jpg\n"
    "  skewbit-render --sweep offset:0:300:10 --gif --delay-ms 80 photo.jpg sweep.gif\n"
    "  skewbit-render photos/ glitched/\n"
    "  cat photo.jpg | skewbit-render --keys \"a a\" - - > glitched.png\n"
    "  skewbit-render --keys-at \"1.5:z z z 3:right\" clip.mp4 glitched.mp4\n"
    "  skewbit-render --sweep offset:0:300:2 --fps 30 photo.jpg sweep.mp4\n\n"
    "Exit status: 0 done, 1 a picture could not be read or written, 2 usage error.\n";
}  // namespace

// The first operand is made a std::string because two char pointers cannot be added; the rest is
// then appended in reading order. Each part ends with its own line breaks, so no separator is put
// between them.
std::string helpFooter() { return std::string(kRules) + kMotion + kExamples; }
