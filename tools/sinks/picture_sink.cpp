// picture_sink: one encodeToFd call per picture, into an OutputFile (placed by
// commit()) or straight onto fd 1, which cannot be taken back.
#include "picture_sink.h"

#include "picture_encoder.h"
#include "png_writer.h"

// Opens the output file and keeps the clip's picture description, which encode() and encodeTaken()
// pass on with the pixels. Both run their encoder through write(), which records success in
// written_; commit() puts the file in place only once that flag is set. The standard output sink
// has no such last step, as its bytes leave during encode().
bool PictureFileSink::open(const ClipInfo& clip, const AudioTrack&, std::string&, std::string& reason) {
    picture_ = clip.picture;
    std::string why;
    if (file_.open(path_, force_, why)) return true;
    reason = failure(path_, why);
    return false;
}

std::string PictureFileSink::sizeProblem(int w, int h) const {
    const std::string problem = formatSizeProblem(format_, w, h);
    return problem.empty() ? "" : failure(path_, problem);
}

// The callback runs only after the isOpen() check, so the descriptor it fetches belongs to an open
// file. A failed encode leaves written_ false, which also stops a later commit().
std::unique_ptr<EncodedFrame> PictureFileSink::write(const std::function<bool(std::string&)>& encodeTo,
                                                     std::string& reason) {
    std::string why;
    if (written_ || !file_.isOpen()) why = "takes one picture";
    else if (encodeTo(why)) written_ = true;
    if (!written_) {
        reason = failure(path_, why);
        return nullptr;
    }
    return std::make_unique<EncodedFrame>();
}

std::unique_ptr<EncodedFrame> PictureFileSink::encode(const RgbFrameView& frame, std::string& reason) {
    return write([&](std::string& why) {
        return encodeToFd(format_, frame.rgb, frame.width, frame.height, file_.fd(), why, threads_, quality_,
                          PictureAddition{frame.alpha, picture_.get()});
    }, reason);
}

bool PictureFileSink::inPlace() const { return format_ == kFormatPng && threads_ == kSideBySide; }

// PNG puts one filter byte before each row, so a picture 1080 rows high needs 1080 bytes more than
// its pixels. The test must stay the same as in encodeTaken(), which relies on this room.
size_t PictureFileSink::spareBytes(int, int h) const { return inPlace() ? static_cast<size_t>(h) : 0; }

std::unique_ptr<EncodedFrame> PictureFileSink::encodeTaken(OwnedFrame& frame, std::string& reason) {
    if (!inPlace()) return FrameSink::encodeTaken(frame, reason);
    return write([&](std::string& why) {
        return writePngOneCallInPlace(file_.fd(), frame.pixels, frame.view.width, frame.view.height, frame.spent, why,
                                      pngInfoOf(PictureAddition{frame.view.alpha, picture_.get()}));
    }, reason);
}

bool PictureFileSink::commit(std::string& reason) {
    std::string why;
    // With nothing written, file_.commit() is not reached and why stays empty, hence the separate
    // message below.
    if (written_ && file_.commit(why)) return true;
    reason = failure(path_, written_ ? why : "no picture was written");
    return false;
}

std::unique_ptr<EncodedFrame> StdoutSink::encode(const RgbFrameView& frame, std::string& reason) {
    std::string why;
    if (!encodeToFd(kFormatPng, frame.rgb, frame.width, frame.height, 1, why, threads_, 0,
                    PictureAddition{frame.alpha, picture_.get()})) {
        reason = failure("standard output", why);
        return nullptr;
    }
    return std::make_unique<EncodedFrame>();
}
