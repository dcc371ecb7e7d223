// render_io: writing the render tool's pictures with FreeImage. Every file is
// written to a temporary name beside its final one and renamed into place, so a
// failure or an interrupt never leaves a half-written picture behind.
#pragma once
#include <string>
#include <vector>

// FreeImage format for an output name, by extension; "-" and names without an
// extension get PNG. Returns -1 (with `reason`) when FreeImage cannot write it.
int outputFormatFor(const std::string& path, std::string& reason);

// Encodes packed RGB (rows from the top) in `format` into `bytes`, with FreeImage
// save `flags` (0: the format's default). Formats that take only 8-bit pictures
// get a quantised palette.
bool encodePicture(const unsigned char* rgb, int w, int h, int format, std::vector<unsigned char>& bytes,
                   std::string& reason, int flags = 0);

// Writes `bytes` to `path` via a temporary file and a rename. Without `force` an
// existing `path` is an error and is left untouched.
bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, bool force,
                         std::string& reason);

// Removes the temporary file of a write in progress when SIGINT, SIGTERM or SIGHUP
// arrives, then dies of that signal as usual.
void installTempCleanupOnSignals();

// An animated GIF built frame by frame with FreeImage's multipage writer, in a
// private temporary folder beside the target, renamed into place by commit().
class GifWriter {
public:
    GifWriter() = default;
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    bool open(const std::string& path, bool force, std::string& reason);
    bool addFrame(const unsigned char* rgb, int w, int h, int delayMs, std::string& reason);
    bool commit(std::string& reason);

private:
    void discard();

    std::string target_;
    std::string tempDir_;
    std::string tempFile_;
    bool force_ = false;
    void* multi_ = nullptr;  // FIMULTIBITMAP*
};
