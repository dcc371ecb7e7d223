// render_io: FreeImage encoding from RGB buffers, atomic file writes, and the
// animated GIF writer. FreeImage keeps 24-bit pixels as B, G, R on this layout.
#include "render_io.h"

#include "ofImageLoader.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// Paths a signal handler removes: files first, then the folder (if any).
constexpr int kCleanupSlots = 3;
// Room for the path and its NUL. The signal handler reads these fixed arrays because it may not
// allocate memory or touch a std::string that is being changed when the signal arrives.
constexpr size_t kPathMax = 4096;
// One set serves the whole process, and an empty string marks a free slot. writeFileAtomically and
// GifWriter both use slot 0 and clear every slot when done, so one output at a time is covered.
char gCleanup[kCleanupSlots][kPathMax];
char gCleanupDir[kPathMax];

void setCleanup(int slot, const std::string& path) {
    if (path.size() >= kPathMax) return;
    std::memcpy(gCleanup[slot], path.c_str(), path.size() + 1);
}
void clearCleanup() {
    for (auto& slot : gCleanup) slot[0] = '\0';
    gCleanupDir[0] = '\0';
}

// Limited to calls that are allowed in a signal handler. The files go before the folder because
// rmdir only removes an empty one.
void onSignal(int sig) {
    for (auto& slot : gCleanup)
        if (slot[0]) unlink(slot);
    if (gCleanupDir[0]) rmdir(gCleanupDir);
    // With the default action back, the raised signal stays pending while this handler runs and
    // ends the process when it returns, so the parent still sees a death by that signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

// "a.png" gives ".", "/a.png" gives "/", and "x/y/a.png" gives "x/y".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// umask can only be read by setting it, so it is set and put straight back. A mask of 022 gives
// 0644, the mode a plainly created file would have.
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The caller owns the bitmap and must unload it; null means it could not be allocated.
FIBITMAP* bitmapFromRgb(const unsigned char* rgb, int w, int h) {
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
    if (!dib) return nullptr;
    for (int y = 0; y < h; ++y) {
        // FreeImage counts scan lines from the bottom.
        BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);
        // The source rows are packed, but FreeImage pads its own to 4 bytes (w = 5: 15 bytes of
        // pixels in a row of 16), so each line is looked up and not stepped to.
        const unsigned char* s = rgb + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        for (int x = 0; x < w; ++x, s += 3, line += 3) {
            line[FI_RGBA_RED] = s[0];
            line[FI_RGBA_GREEN] = s[1];
            line[FI_RGBA_BLUE] = s[2];
        }
    }
    return dib;
}

// Moves `from` onto `to`; without `force` refuses to replace an existing `to`.
bool moveIntoPlace(const std::string& from, const std::string& to, bool force, std::string& reason) {
    if (!force) {
        // link fails when the target exists, so test and creation are one step and a file that
        // appears at the last moment is not replaced.
        if (link(from.c_str(), to.c_str()) == 0) {
            unlink(from.c_str());
            return true;
        }
        if (errno == EEXIST) {
            reason = "already exists (use --force to overwrite)";
            return false;
        }
        // No hard links here (some file systems): check, then rename.
        struct stat st;
        if (lstat(to.c_str(), &st) == 0) {
            reason = "already exists (use --force to overwrite)";
            return false;
        }
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool setLongTag(FIBITMAP* dib, const char* key, DWORD value) {
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return false;
    // The value goes in after type, count and length: FreeImage checks that they agree (1 x 4
    // bytes for a FIDT_LONG) and copies that many bytes.
    const bool ok = FreeImage_SetTagKey(tag, key) && FreeImage_SetTagType(tag, FIDT_LONG) &&
                    FreeImage_SetTagCount(tag, 1) && FreeImage_SetTagLength(tag, 4) &&
                    FreeImage_SetTagValue(tag, &value) &&
                    FreeImage_SetMetadata(FIMD_ANIMATION, dib, key, tag);
    // The bitmap's metadata holds a copy of the tag, so this one is freed on success too.
    FreeImage_DeleteTag(tag);
    return ok;
}
}  // namespace

int outputFormatFor(const std::string& path, std::string& reason) {
    ofInitFreeImage();
    const std::string base = baseOf(path);
    // The dot is looked for in the last path component alone: "out.d/pic" has none there and
    // becomes a PNG.
    if (path == "-" || base.find('.') == std::string::npos) return FIF_PNG;
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(path.c_str());
    if (fif == FIF_UNKNOWN) {
        reason = "unknown picture format '" + base.substr(base.rfind('.')) + "'";
        return -1;
    }
    // A format that takes only 8-bit pictures, such as GIF, is accepted as well, since
    // encodePicture reduces the colours for it.
    if (!FreeImage_FIFSupportsWriting(fif) ||
        (!FreeImage_FIFSupportsExportBPP(fif, 24) && !FreeImage_FIFSupportsExportBPP(fif, 8))) {
        reason = std::string("FreeImage cannot write ") + FreeImage_GetFormatFromFIF(fif) + " pictures";
        return -1;
    }
    return fif;
}

// `format` is a value outputFormatFor returned, other than its -1. `bytes` is replaced only on
// success.
bool encodePicture(const unsigned char* rgb, int w, int h, int format, std::vector<unsigned char>& bytes,
                   std::string& reason, int flags) {
    ofInitFreeImage();
    const FREE_IMAGE_FORMAT fif = static_cast<FREE_IMAGE_FORMAT>(format);
    FIBITMAP* dib = bitmapFromRgb(rgb, w, h);
    if (!dib) {
        reason = "out of memory";
        return false;
    }
    if (!FreeImage_FIFSupportsExportBPP(fif, 24)) {
        FIBITMAP* quantised = FreeImage_ColorQuantize(dib, FIQ_WUQUANT);
        FreeImage_Unload(dib);
        dib = quantised;
        if (!dib) {
            reason = "cannot reduce the picture to 256 colours";
            return false;
        }
    }
    FIMEMORY* mem = FreeImage_OpenMemory();
    bool ok = mem && FreeImage_SaveToMemory(fif, dib, mem, flags);
    if (ok) {
        BYTE* data = nullptr;
        DWORD size = 0;
        ok = FreeImage_AcquireMemory(mem, &data, &size);
        // The data belongs to the memory stream, so it is copied before the stream is closed.
        if (ok) bytes.assign(data, data + size);
    }
    if (!ok) reason = std::string("FreeImage could not encode ") + FreeImage_GetFormatFromFIF(fif);
    if (mem) FreeImage_CloseMemory(mem);
    FreeImage_Unload(dib);
    return ok;
}

bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, bool force,
                         std::string& reason) {
    // The temporary file sits beside the target, as link and rename cannot cross file systems:
    // "out/a.png" is written as "out/.a.png." plus six random characters.
    std::string temp = folderOf(path) + "/." + baseOf(path) + ".XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    setCleanup(0, temp);
    // mkstemp creates the file readable by its owner alone.
    bool ok = fchmod(fd, newFileMode()) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // write may take only part of the data; the loop goes on from `done`.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    if (!ok) reason = std::strerror(errno);
    // A delayed write error can first show up at close, so it counts as a failure, but an earlier
    // reason is kept.
    if (close(fd) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (ok) ok = moveIntoPlace(temp, path, force, reason);
    if (!ok) unlink(temp.c_str());
    // Only now, with the temporary file moved or removed, is there nothing left for the signal
    // handler to do.
    clearCleanup();
    return ok;
}

// Until this is called, the cleanup slots are filled but nothing acts on them.
void installTempCleanupOnSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// A GIF that was not committed is thrown away.
GifWriter::~GifWriter() { discard(); }

bool GifWriter::open(const std::string& path, bool force, std::string& reason) {
    ofInitFreeImage();
    discard();
    target_ = path;
    force_ = force;
    struct stat st;
    // An early refusal, before any frame is made; commit tests again when it moves the file.
    if (!force && lstat(path.c_str(), &st) == 0) {
        reason = "already exists (use --force to overwrite)";
        return false;
    }
    std::string dir = folderOf(path) + "/." + baseOf(path) + ".XXXXXX";
    if (!mkdtemp(&dir[0])) {
        reason = std::strerror(errno);
        return false;
    }
    tempDir_ = dir;
    tempFile_ = dir + "/frames.gif";
    std::memcpy(gCleanupDir, tempDir_.c_str(), std::min(tempDir_.size() + 1, kPathMax - 1));
    // Registered before FreeImage creates them; unlinking a file that is not there does no harm.
    setCleanup(0, tempFile_);
    // FreeImage keeps the frames in a cache file (so a long sweep does not fill
    // memory) and writes through a spool file, both named after the GIF.
    setCleanup(1, dir + "/frames.ficache");
    setCleanup(2, dir + "/frames.fispool");
    multi_ = FreeImage_OpenMultiBitmap(FIF_GIF, tempFile_.c_str(), TRUE, FALSE, FALSE);
    if (!multi_) {
        reason = "FreeImage could not start a GIF";
        discard();
        return false;
    }
    return true;
}

bool GifWriter::addFrame(const unsigned char* rgb, int w, int h, int delayMs, std::string& reason) {
    FIMULTIBITMAP* multi = static_cast<FIMULTIBITMAP*>(multi_);
    FIBITMAP* dib = bitmapFromRgb(rgb, w, h);
    FIBITMAP* frame = dib ? FreeImage_ColorQuantize(dib, FIQ_WUQUANT) : nullptr;
    if (dib) FreeImage_Unload(dib);
    bool ok = frame && setLongTag(frame, "FrameTime", static_cast<DWORD>(delayMs));
    // The loop count belongs to the whole GIF, so only the first frame carries it.
    if (ok && FreeImage_GetPageCount(multi) == 0) ok = setLongTag(frame, "Loop", 0);  // 0: for ever
    if (ok) FreeImage_AppendPage(multi, frame);
    // Appending stored a copy of the page, so the frame is freed here either way.
    if (frame) FreeImage_Unload(frame);
    if (!ok) reason = "cannot make a 256-colour GIF frame";
    return ok;
}

bool GifWriter::commit(std::string& reason) {
    FIMULTIBITMAP* multi = static_cast<FIMULTIBITMAP*>(multi_);
    // Cleared before closing so that discard does not close the same bitmap again.
    multi_ = nullptr;
    // Closing is what writes out the GIF, so the file is checked and moved only after it.
    bool ok = multi && FreeImage_CloseMultiBitmap(multi, 0);
    struct stat st;
    if (ok && (stat(tempFile_.c_str(), &st) != 0 || st.st_size == 0)) ok = false;
    if (!ok) reason = "FreeImage could not write the GIF";
    if (ok) chmod(tempFile_.c_str(), newFileMode());  // best effort: the GIF is written either way
    if (ok) ok = moveIntoPlace(tempFile_, target_, force_, reason);
    // Needed after success as well, to remove the temporary folder; the GIF has left it by then.
    discard();
    return ok;
}

// Can be called repeatedly: the null pointer and the empty folder name make a second call skip the
// closing and the removal.
void GifWriter::discard() {
    if (multi_) {
        // Closing is the only way to free a multipage bitmap; its file is removed below.
        FreeImage_CloseMultiBitmap(static_cast<FIMULTIBITMAP*>(multi_), 0);
        multi_ = nullptr;
    }
    if (!tempDir_.empty()) {
        unlink(tempFile_.c_str());
        unlink((tempDir_ + "/frames.ficache").c_str());
        unlink((tempDir_ + "/frames.fispool").c_str());
        rmdir(tempDir_.c_str());
        tempDir_.clear();
    }
    clearCleanup();
}
