// png_writer: banded parallel PNG encoding with zlib. Each band is a raw deflate
// stream of its own (no shared window, so a band never refers back into the one
// before) closed by a sync flush, the last one by the final block; the zlib header
// opens the first IDAT and the Adler-32 of all filtered bytes, combined band by band,
// closes the last. The one-call form hands the whole filtered picture to libdeflate.
#include "png_writer.h"

#include "ofFdIo.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {
// A row is filtered whole, so each thread holds at least one (3 MiB at this width).
constexpr int kMaxSide = 1 << 20;
// Raw (filtered) bytes per band. Smaller bands balance better across threads; each
// band starts with an empty window, which costs little size (under 0.1% at 1 MiB).
constexpr size_t kBandBytes = size_t(1) << 20;
constexpr int kLevel = 1;
// Up (each byte minus the one above): of the five filters, on photographs at level 1
// it gave the smallest files and the fastest deflate, and it is one vector subtract.
constexpr unsigned char kFilterUp = 2;
// Rows are filtered into a buffer of about this size before each deflate call.
constexpr size_t kChunkBytes = 64 * 1024;

struct Layout {
    size_t rowBytes = 0;     // 3 x w (4 x w with alpha), without the filter byte
    int rowsPerBand = 0;
    int bands = 0;
    size_t bandCapacity = 0; // deflate's bound for a full band, plus its flush marker
};

Layout layoutFor(int w, int h, int channels = 3) {
    Layout l;
    l.rowBytes = static_cast<size_t>(w) * channels;
    l.rowsPerBand = static_cast<int>(std::max<size_t>(1, kBandBytes / (l.rowBytes + 1)));
    l.rowsPerBand = std::min(l.rowsPerBand, h);
    l.bands = (h + l.rowsPerBand - 1) / l.rowsPerBand;
    const size_t raw = static_cast<size_t>(l.rowsPerBand) * (l.rowBytes + 1);
    // deflateBound for raw deflate: stored blocks cost 5 bytes per 16 KiB, plus the
    // sync flush's empty stored block and a margin.
    l.bandCapacity = raw + (raw >> 12) * 2 + (raw >> 14) * 5 + 64;
    return l;
}

// Row y of packed RGB (n bytes a row) filtered into `f`: the filter byte, then each
// byte minus the one above it (the row above the first counts as zeros).
void filterUpRow(const unsigned char* rgb, size_t n, int y, unsigned char* f) {
    const unsigned char* cur = rgb + static_cast<size_t>(y) * n;
    f[0] = kFilterUp;
    if (y == 0) {
        std::memcpy(f + 1, cur, n);
        return;
    }
    const unsigned char* up = cur - n;
    for (size_t i = 0; i < n; ++i) f[i + 1] = static_cast<unsigned char>(cur[i] - up[i]);
}

// One band's compressed bytes and the Adler-32 / CRC-32 of what it holds.
struct Band {
    std::unique_ptr<unsigned char[]> data;  // not zero-filled: only what deflate writes is touched
    size_t size = 0;
    uLong adler = 1;     // of the filtered bytes
    uLong length = 0;    // filtered bytes
    uLong crc = 0;       // of the compressed bytes
};

// A deflate state and a filter buffer, one per thread, reused band after band.
class BandCompressor {
public:
    explicit BandCompressor(const Layout& l)
        : rowsPerChunk_(static_cast<int>(std::max<size_t>(1, kChunkBytes / (l.rowBytes + 1)))),
          chunk_(new unsigned char[static_cast<size_t>(rowsPerChunk_) * (l.rowBytes + 1)]) {
        std::memset(&z_, 0, sizeof z_);
        ok_ = deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~BandCompressor() {
        if (ok_) deflateEnd(&z_);
    }
    BandCompressor(const BandCompressor&) = delete;
    BandCompressor& operator=(const BandCompressor&) = delete;

    bool compress(const unsigned char* rgb, int h, const Layout& l, int index, Band& out) {
        if (!ok_ || deflateReset(&z_) != Z_OK) return false;
        const int y0 = index * l.rowsPerBand, y1 = std::min(h, y0 + l.rowsPerBand);
        const size_t n = l.rowBytes;
        out.adler = adler32(0, nullptr, 0);
        out.length = 0;
        z_.next_out = out.data.get();
        z_.avail_out = static_cast<uInt>(l.bandCapacity);
        for (int y = y0; y < y1;) {
            const int rows = std::min(rowsPerChunk_, y1 - y);
            unsigned char* f = chunk_.get();
            for (int r = 0; r < rows; ++r, ++y, f += n + 1) filterUpRow(rgb, n, y, f);
            const uInt size = static_cast<uInt>(f - chunk_.get());
            out.adler = adler32(out.adler, chunk_.get(), size);
            out.length += size;
            z_.next_in = chunk_.get();
            z_.avail_in = size;
            const int flush = y < y1 ? Z_NO_FLUSH : y1 == h ? Z_FINISH : Z_SYNC_FLUSH;
            const int rc = deflate(&z_, flush);
            if (z_.avail_in != 0 || (flush == Z_FINISH ? rc != Z_STREAM_END : rc != Z_OK)) return false;
        }
        // With no output room left, a flush may still hold bytes back.
        if (z_.avail_out == 0) return false;
        out.size = l.bandCapacity - z_.avail_out;
        out.crc = crc32(0, out.data.get(), static_cast<uInt>(out.size));
        return true;
    }

private:
    int rowsPerChunk_;
    std::unique_ptr<unsigned char[]> chunk_;
    z_stream z_;
    bool ok_ = false;
};

void put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// A whole small chunk (signature-free): length, type, data, CRC.
bool writeChunk(const PngSink& sink, const char* type, const unsigned char* data, uint32_t size,
                std::string& reason) {
    std::vector<unsigned char> c(12 + size);
    put32(c.data(), size);
    std::memcpy(c.data() + 4, type, 4);
    if (size) std::memcpy(c.data() + 8, data, size);
    put32(c.data() + 8 + size, static_cast<uint32_t>(crc32(0, c.data() + 4, 4 + size)));
    return sink(c.data(), c.size(), reason);
}

// One band as an IDAT chunk; the first carries the zlib header in front, the last
// the stream's Adler-32 behind. The band's CRC is joined with those of the extras.
bool writeBandChunk(const PngSink& sink, const Band& band, bool first, const unsigned char* adlerBe,
                    std::string& reason) {
    // zlib header: deflate, 32 KiB window, "fastest" level hint, check bits.
    static const unsigned char kZlibHeader[2] = {0x78, 0x01};
    const size_t pre = first ? 2 : 0, post = adlerBe ? 4 : 0;
    unsigned char head[10];
    put32(head, static_cast<uint32_t>(pre + band.size + post));
    std::memcpy(head + 4, "IDAT", 4);
    if (pre) std::memcpy(head + 8, kZlibHeader, 2);
    uLong crc = crc32(0, head + 4, static_cast<uInt>(4 + pre));
    crc = crc32_combine(crc, band.crc, static_cast<z_off_t>(band.size));
    unsigned char tail[8];
    if (post) std::memcpy(tail, adlerBe, 4);
    crc = crc32(crc, tail, static_cast<uInt>(post));
    put32(tail + post, static_cast<uint32_t>(crc));
    return sink(head, 8 + pre, reason) && sink(band.data.get(), band.size, reason) &&
           sink(tail, post + 4, reason);
}

// Bands in flight: each thread claims the next band while it is within `window`
// bands of the last one written; the caller's thread also writes them, in order,
// compressing bands itself while the one it must write next is not done.
class BandPipeline {
public:
    BandPipeline(const unsigned char* rgb, int h, const Layout& l, int threads)
        : rgb_(rgb), h_(h), l_(l), window_(std::min(l.bands, threads + 2)), slots_(window_),
          ready_(window_, -1) {
        for (Band& b : slots_) b.data.reset(new unsigned char[l.bandCapacity]);
        for (int i = 1; i < threads; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads; the caller's thread still gets every band done
            }
        }
    }
    ~BandPipeline() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    bool run(const PngSink& sink, std::string& reason) {
        BandCompressor own(l_);
        uLong adler = adler32(0, nullptr, 0);
        for (int k = 0; k < l_.bands; ++k) {
            Band& band = slots_[k % window_];
            std::unique_lock<std::mutex> lock(m_);
            // While band k is not done, this thread compresses the next free band too.
            while (ready_[k % window_] != k && ready_[k % window_] != -2) {
                if (claimable()) {
                    compressNext(own, lock);
                } else {
                    cv_.wait(lock);
                }
            }
            const bool ok = ready_[k % window_] == k;
            lock.unlock();
            if (!ok) {
                reason = "zlib could not compress the picture";
                return false;
            }
            adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
            unsigned char adlerBe[4];
            put32(adlerBe, static_cast<uint32_t>(adler));
            if (!writeBandChunk(sink, band, k == 0, k + 1 == l_.bands ? adlerBe : nullptr, reason)) return false;
            lock.lock();
            ready_[k % window_] = -1;
            written_ = k + 1;
            lock.unlock();
            cv_.notify_all();
        }
        return true;
    }

private:
    bool claimable() const { return next_ < l_.bands && next_ < written_ + window_; }

    void work() {
        BandCompressor z(l_);
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || claimable(); });
            if (stop_) return;
            compressNext(z, lock);
        }
    }

    // Claims the next band (the lock is held and it is claimable), compresses it with
    // the lock released, and publishes the result to every waiting thread.
    void compressNext(BandCompressor& z, std::unique_lock<std::mutex>& lock) {
        const int k = next_++;
        lock.unlock();
        const bool ok = z.compress(rgb_, h_, l_, k, slots_[k % window_]);
        lock.lock();
        ready_[k % window_] = ok ? k : -2;
        cv_.notify_all();
    }

    const unsigned char* rgb_;
    int h_;
    Layout l_;
    int window_;
    std::vector<Band> slots_;
    std::vector<int> ready_;  // per slot: the band it holds finished, -1 none, -2 failed
    std::mutex m_;
    std::condition_variable cv_;
    int next_ = 0;     // next band to claim
    int written_ = 0;  // bands written out
    bool stop_ = false;
    std::vector<std::thread> workers_;
};
}  // namespace

namespace {
// A profile's iCCP chunk: a name, deflate, and the profile deflated.
bool writeIccp(const PngSink& sink, const std::vector<unsigned char>& icc, std::string& reason) {
    uLongf size = compressBound(static_cast<uLong>(icc.size()));
    std::vector<unsigned char> c(5 + size);
    std::memcpy(c.data(), "ICC\0\0", 5);  // "ICC", its NUL, method 0
    if (compress2(c.data() + 5, &size, icc.data(), static_cast<uLong>(icc.size()), 6) != Z_OK) {
        reason = "zlib could not compress the colour profile";
        return false;
    }
    return writeChunk(sink, "iCCP", c.data(), static_cast<uint32_t>(5 + size), reason);
}

// The chunks before the pixels: the profile, EXIF and XMP (an uncompressed iTXt).
bool writeDescription(const PngSink& sink, const PngInfo& info, std::string& reason) {
    if (info.icc && !info.icc->empty() && !writeIccp(sink, *info.icc, reason)) return false;
    if (info.exif && !info.exif->empty() &&
        !writeChunk(sink, "eXIf", info.exif->data(), static_cast<uint32_t>(info.exif->size()), reason))
        return false;
    if (info.xmp && !info.xmp->empty()) {
        static const char kKey[] = "XML:com.adobe.xmp";  // keyword, NUL, flag, method, two empty texts
        std::vector<unsigned char> c(kKey, kKey + sizeof kKey);
        c.insert(c.end(), {0, 0, 0, 0});
        c.insert(c.end(), info.xmp->begin(), info.xmp->end());
        if (!writeChunk(sink, "iTXt", c.data(), static_cast<uint32_t>(c.size()), reason)) return false;
    }
    return true;
}

// The signature and IHDR; false (with `reason`) for sizes no PNG here may have.
bool writeHead(const PngSink& sink, const unsigned char* rgb, int w, int h, std::string& reason, int channels = 3,
               const PngInfo& info = {}) {
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || !rgb) {
        reason = "cannot write a PNG of " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
        return false;
    }
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char ihdr[13];
    put32(ihdr, static_cast<uint32_t>(w));
    put32(ihdr + 4, static_cast<uint32_t>(h));
    ihdr[8] = 8;   // bits per channel
    ihdr[9] = channels == 4 ? 6 : 2;  // truecolour, with alpha or not
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (one filter type per row)
    ihdr[12] = 0;  // not interlaced
    return sink(kSignature, sizeof kSignature, reason) && writeChunk(sink, "IHDR", ihdr, sizeof ihdr, reason) &&
           writeDescription(sink, info, reason);
}

// RGB and an alpha plane interleaved as RGBA rows.
std::vector<unsigned char> withAlpha(const unsigned char* rgb, const unsigned char* alpha, int w, int h) {
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<unsigned char> rgba(4 * n);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&rgba[4 * i], rgb + 3 * i, 3);
        rgba[4 * i + 3] = alpha[i];
    }
    return rgba;
}

PngSink fdSink(int fd) {
    return [fd](const unsigned char* data, size_t size, std::string& why) {
        int error = 0;
        if (ofWriteFully(fd, data, size, error)) return true;
        why = std::strerror(error);
        return false;
    };
}

// A large scratch buffer straight from mmap, asking for transparent huge pages:
// with many pictures encoded at once, faulting in 4 KiB pages one by one (and the
// kernel's locks behind it) cost more than the filtering itself.
class BigBuffer {
public:
    explicit BigBuffer(size_t size) : size_(size) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        madvise(p, size, MADV_HUGEPAGE);  // a hint; without it the buffer still works
        data_ = static_cast<unsigned char*>(p);
    }
    ~BigBuffer() { reset(); }
    BigBuffer(const BigBuffer&) = delete;
    BigBuffer& operator=(const BigBuffer&) = delete;
    unsigned char* get() const { return data_; }
    void reset() {
        if (data_) munmap(data_, size_);
        data_ = nullptr;
    }

private:
    size_t size_;
    unsigned char* data_ = nullptr;
};

bool writeRows(const PngSink& sink, const unsigned char* rgb, int w, int h, int channels, int threads,
               std::string& reason, const PngInfo& info);

// IDAT chunk size of the one-call form: any size is valid; this keeps each under
// every decoder's limit with few chunk headers.
constexpr size_t kIdatBytes = size_t(8) << 20;
}  // namespace

bool writePng(const PngSink& sink, const unsigned char* rgb, int w, int h, int threads, std::string& reason,
              const PngInfo& info) {
    if (info.alpha && rgb && w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) {
        std::vector<unsigned char> rgba;
        try {
            rgba = withAlpha(rgb, info.alpha, w, h);
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
            return false;
        }
        PngInfo rest = info;
        rest.alpha = nullptr;
        return writeRows(sink, rgba.data(), w, h, 4, threads, reason, rest);
    }
    return writeRows(sink, rgb, w, h, 3, threads, reason, info);
}

namespace {
bool writeRows(const PngSink& sink, const unsigned char* rgb, int w, int h, int channels, int threads,
               std::string& reason, const PngInfo& info) {
    if (!writeHead(sink, rgb, w, h, reason, channels, info)) return false;
    const Layout layout = layoutFor(w, h, channels);
    {
        BandPipeline pipeline(rgb, h, layout, std::max(1, std::min(threads, layout.bands)));
        if (!pipeline.run(sink, reason)) return false;
    }
    return writeChunk(sink, "IEND", nullptr, 0, reason);
}
}  // namespace

bool writePng(int fd, const unsigned char* rgb, int w, int h, int threads, std::string& reason, const PngInfo& info) {
    return writePng(fdSink(fd), rgb, w, h, threads, reason, info);
}

namespace {
// filterUpRow for every row, in place: `b` holds the h rows at its start and has
// room for the filtered layout, one byte a row longer. Bottom row first and each
// row from its end, so every byte is read before anything is written over it: a
// row moves up by y + 1 bytes, clear of the row above it, which its filter reads.
void filterUpInPlace(unsigned char* b, size_t rowBytes, int h) {
    constexpr size_t kStep = 32;
    for (int y = h - 1; y >= 0; --y) {
        unsigned char* f = b + static_cast<size_t>(y) * (rowBytes + 1);
        const unsigned char* cur = b + static_cast<size_t>(y) * rowBytes;
        if (y == 0) {
            std::memmove(f + 1, cur, rowBytes);
            f[0] = kFilterUp;
            continue;
        }
        const unsigned char* up = cur - rowBytes;
        size_t i = rowBytes;
        while (i >= kStep) {  // a step's bytes are all read before any is stored
            i -= kStep;
            unsigned char t[kStep];
            for (size_t j = 0; j < kStep; ++j) t[j] = static_cast<unsigned char>(cur[i + j] - up[i + j]);
            std::memcpy(f + 1 + i, t, kStep);
        }
        while (i > 0) {
            --i;
            f[1 + i] = static_cast<unsigned char>(cur[i] - up[i]);
        }
        f[0] = kFilterUp;  // over a byte of this row's own, read by now
    }
}

// The filtered rows deflated in one libdeflate call: into `room` when the stream
// fits in its `roomSize` bytes, else into a buffer of the largest size it can take.
struct Deflated {
    std::unique_ptr<BigBuffer> own;
    const unsigned char* data = nullptr;
    size_t size = 0;
};

bool deflateWhole(const unsigned char* filtered, size_t raw, unsigned char* room, size_t roomSize, Deflated& out,
                  std::string& reason) {
    libdeflate_compressor* z = libdeflate_alloc_compressor(kLevel);
    if (!z) {
        reason = "out of memory";
        return false;
    }
    out.size = room ? libdeflate_zlib_compress(z, filtered, raw, room, roomSize) : 0;
    out.data = room;
    if (out.size == 0) {  // no room given, or the stream did not fit in it
        const size_t bound = libdeflate_zlib_compress_bound(z, raw);
        out.own = std::make_unique<BigBuffer>(bound);
        out.data = out.own->get();
        if (out.data) out.size = libdeflate_zlib_compress(z, filtered, raw, out.own->get(), bound);
    }
    libdeflate_free_compressor(z);
    if (!out.data) reason = "out of memory";
    else if (out.size == 0) reason = "libdeflate could not compress the picture";
    return out.data && out.size > 0;
}

// The deflated stream as IDAT chunks, then IEND.
bool writeIdats(const PngSink& sink, const Deflated& d, std::string& reason) {
    for (size_t at = 0; at < d.size; at += kIdatBytes) {
        const uint32_t n = static_cast<uint32_t>(std::min(kIdatBytes, d.size - at));
        unsigned char head[8];
        put32(head, n);
        std::memcpy(head + 4, "IDAT", 4);
        unsigned char tail[4];
        put32(tail, libdeflate_crc32(libdeflate_crc32(0, head + 4, 4), d.data + at, n));
        if (!sink(head, 8, reason) || !sink(d.data + at, n, reason) || !sink(tail, 4, reason)) return false;
    }
    return writeChunk(sink, "IEND", nullptr, 0, reason);
}
}  // namespace

bool writePngOneCall(const PngSink& sink, const unsigned char* rgb, int w, int h, std::string& reason,
                     const PngInfo& info) {
    std::vector<unsigned char> rgba;
    const int channels = info.alpha ? 4 : 3;
    if (info.alpha && rgb && w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) {
        try {
            rgba = withAlpha(rgb, info.alpha, w, h);
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
            return false;
        }
        rgb = rgba.data();
    }
    if (!writeHead(sink, rgb, w, h, reason, channels, info)) return false;
    const size_t rowBytes = static_cast<size_t>(w) * channels, raw = static_cast<size_t>(h) * (rowBytes + 1);
    Deflated d;
    {
        BigBuffer filtered(raw);
        if (!filtered.get()) {
            reason = "out of memory";
            return false;
        }
        unsigned char* f = filtered.get();
        for (int y = 0; y < h; ++y, f += rowBytes + 1) filterUpRow(rgb, rowBytes, y, f);
        if (!deflateWhole(filtered.get(), raw, nullptr, 0, d, reason)) return false;
    }
    return writeIdats(sink, d, reason);
}

bool writePngOneCallInPlace(const PngSink& sink, std::vector<unsigned char>& rgb, int w, int h,
                            std::vector<unsigned char>& scratch, std::string& reason, const PngInfo& info) {
    if (info.alpha) {
        const bool ok = writePngOneCall(sink, rgb.data(), w, h, reason, info);
        std::vector<unsigned char>().swap(rgb);
        return ok;
    }
    if (!writeHead(sink, rgb.data(), w, h, reason, 3, info)) return false;
    const size_t rowBytes = static_cast<size_t>(w) * 3, raw = static_cast<size_t>(h) * (rowBytes + 1);
    if (rgb.size() != static_cast<size_t>(h) * rowBytes) {
        reason = "the frame is not " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
        return false;
    }
    Deflated d;
    try {
        rgb.resize(raw);  // within its capacity when it has h bytes to spare
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
    filterUpInPlace(rgb.data(), rowBytes, h);
    if (!deflateWhole(rgb.data(), raw, scratch.empty() ? nullptr : scratch.data(), scratch.size(), d, reason))
        return false;
    std::vector<unsigned char>().swap(rgb);  // the filtered rows are spent
    return writeIdats(sink, d, reason);
}

bool writePngOneCallInPlace(int fd, std::vector<unsigned char>& rgb, int w, int h, std::vector<unsigned char>& scratch,
                            std::string& reason, const PngInfo& info) {
    return writePngOneCallInPlace(fdSink(fd), rgb, w, h, scratch, reason, info);
}

bool writePngOneCall(int fd, const unsigned char* rgb, int w, int h, std::string& reason, const PngInfo& info) {
    return writePngOneCall(fdSink(fd), rgb, w, h, reason, info);
}

bool encodePngOneCall(const unsigned char* rgb, int w, int h, std::vector<unsigned char>& bytes, std::string& reason) {
    bytes.clear();
    const PngSink sink = [&bytes](const unsigned char* data, size_t size, std::string&) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    };
    return writePngOneCall(sink, rgb, w, h, reason);
}

bool encodePng(const unsigned char* rgb, int w, int h, int threads, std::vector<unsigned char>& bytes,
               std::string& reason) {
    bytes.clear();
    if (w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide) {
        // Room for the largest possible file up front: the pages only become memory
        // as they are written, and the buffer never moves while it grows.
        const Layout l = layoutFor(w, h);
        bytes.reserve(static_cast<size_t>(l.bands) * (l.bandCapacity + 12) + 64);
    }
    const PngSink sink = [&bytes](const unsigned char* data, size_t size, std::string&) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    };
    return writePng(sink, rgb, w, h, threads, reason);
}

