// frames_folder_sink: one OutputFile per frame, encoded on the worker, linked
// into place by add() in frame order.
#include "frames_folder_sink.h"

#include "output_file.h"
#include "picture_encoder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

namespace {
// Carries one frame's open, already written file from encode() on a worker to add() on the ordered
// thread.
struct EncodedFile : EncodedFrame {
    OutputFile file;
    std::string path;
    int64_t index = 0;
};

// frame-<digits>.png: the names this sink writes, at any number width.
bool isFrameName(const std::string& name) {
    const std::string prefix = "frame-", suffix = ".png";
    // At least one digit is required: "frame-.png" is 10 characters, exactly prefix plus suffix,
    // and is refused. The length test also keeps the subtractions below from wrapping.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}
}  // namespace

FramesFolderSink::FramesFolderSink(std::string dir, bool force, std::string input, bool noteAudio)
    : dir_(std::move(dir)), digits_(4), force_(force), input_(std::move(input)), noteAudio_(noteAudio) {}

std::string FramesFolderSink::framePath(int64_t index) const {
    char name[48];
    // Indexes count from 0 and names from 1, so index 0 at width 4 is frame-0001.png.
    std::snprintf(name, sizeof name, "frame-%0*lld.png", digits_, static_cast<long long>(index + 1));
    return joinPath(dir_, name);
}

bool FramesFolderSink::open(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason) {
    // Widens the number so names sort in frame order: 12000 expected frames exceed 9999, giving 5
    // digits. The cap of 18 keeps `largest` within int64_t. The width is settled here because
    // workers read it in framePath().
    for (int64_t largest = 9999; clip.expectedFrames > largest && digits_ < 18; largest = largest * 10 + 9) ++digits_;
    if (noteAudio_) {
        const std::string dropped = audioDropped(audio, "PNG frames have no sound");
        if (!dropped.empty()) note = failure(dir_, "note: " + dropped);
    }
    if (!makeOutputFolder(dir_, reason, &made_)) return false;
    record_.remember(dir_, digits_, made_);
    picture_ = clip.picture;
    return true;
}

std::unique_ptr<EncodedFrame> FramesFolderSink::encode(const RgbFrameView& frame, std::string& reason) {
    auto encoded = std::make_unique<EncodedFile>();
    encoded->path = framePath(frame.timing.index);
    encoded->index = frame.timing.index;
    std::error_code ec;
    std::string why;
    // Tested before the file is opened, so even with force_ the input is not replaced. With an
    // error code passed, a path that does not exist yet compares as false instead of throwing.
    if (std::filesystem::equivalent(encoded->path, input_, ec)) why = "is the input picture";
    else if (encoded->file.open(encoded->path, force_, why) &&
             encodeToFd(kFormatPng, frame.rgb, frame.width, frame.height, encoded->file.fd(), why, 1, 0,
                        PictureAddition{frame.alpha, picture_.get()}))
        return encoded;
    reason = failure(encoded->path, why);
    return nullptr;
}

bool FramesFolderSink::add(std::unique_ptr<EncodedFrame> frame, std::string& reason) {
    auto* encoded = dynamic_cast<EncodedFile*>(frame.get());
    std::string why = "not a frame of this folder";
    // A null or foreign frame fails the cast and keeps the default reason. The name is recorded
    // only once placing succeeds, so discard() unlinks just what add() placed.
    if (encoded && record_.placeFrame(encoded->index, [&] { return encoded->file.commit(why); })) {
        written_.insert(nameOf(encoded->path));
        return true;
    }
    reason = failure(encoded ? encoded->path : dir_, why);
    return false;
}

// Setting committed_ first makes a later discard() a no-op. With force_, a 3-frame run over an old
// 5-frame one then removes frame-0004.png and frame-0005.png; a folder that cannot be listed skips
// this and still succeeds.
bool FramesFolderSink::commit(std::string&) {
    committed_ = true;
    record_.forget();
    if (!force_) return true;
    DIR* dir = opendir(dir_.c_str());
    if (!dir) return true;
    // A shorter run over a longer one: its extra frames would pass for this run's.
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isFrameName(name) || written_.count(name)) continue;
        struct stat st;
        // Symbolic links are not followed, so a link or directory with a frame's name stays.
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
    return true;
}

// Files go first because rmdir removes only an empty folder; one holding anything else stays.
// Clearing written_ and made_ leaves a repeated call nothing to delete.
void FramesFolderSink::discard() {
    if (committed_) return;
    for (const std::string& name : written_) unlink(joinPath(dir_, name).c_str());
    written_.clear();
    if (made_) rmdir(dir_.c_str());
    made_ = false;
    record_.forget();
}
