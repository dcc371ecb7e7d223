// picture_encoder_test: the tool writes stills in FreeImage's formats through
// skewbit-decode's encode mode and keeps the format table as plain data. Checked
// against FreeImage in this process: the table gives what FreeImage's own lookup
// and writability rules gave, and every format the tool writes comes out byte for
// byte as FreeImage_Save writes it from the same bitmap (JPEG: the same pixels, with
// tables made for the picture); failures come back as one line.
#include "ofChildProcess.h"
#include "ofEncodeProtocol.h"
#include "ofFreeImageStart.h"
#include "ofImageLoader.h"
#include "picture_encoder.h"
#include "render_test_util.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <sstream>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

// Grain over gradients, so the quantiser and the lossy writers have work to do.
Bytes picture(int w, int h) {
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 7;
    for (size_t i = 0; i < rgb.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        rgb[i] = static_cast<unsigned char>((i / 3 % w) * 3 + (seed >> 27));
    }
    return rgb;
}

Bytes viaTool(int format, const Bytes& rgb, int w, int h, int quality, std::string& reason) {
    const int fd = memfd_create("encoder-test", MFD_CLOEXEC);
    Bytes out;
    if (encodeToFd(format, rgb.data(), w, h, fd, reason, 1, quality)) {
        out.resize(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)));
        EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    }
    close(fd);
    return out;
}

// What the tool wrote when it encoded in-process: a 24-bit bitmap, Wu's palette
// for 8-bit-only formats, the quality as the save flags, saved to a file.
Bytes viaFreeImage(int format, const Bytes& rgb, int w, int h, int flags, const std::string& path) {
    const FREE_IMAGE_FORMAT fif = static_cast<FREE_IMAGE_FORMAT>(format);
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const unsigned char* s = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            line[x * 3 + FI_RGBA_RED] = s[0];
            line[x * 3 + FI_RGBA_GREEN] = s[1];
            line[x * 3 + FI_RGBA_BLUE] = s[2];
        }
    }
    if (!FreeImage_FIFSupportsExportBPP(fif, 24)) {
        FIBITMAP* quantised = FreeImage_ColorQuantize(dib, FIQ_WUQUANT);
        FreeImage_Unload(dib);
        dib = quantised;
    }
    EXPECT_TRUE(FreeImage_Save(fif, dib, path.c_str(), flags)) << path;
    FreeImage_Unload(dib);
    const std::string file = readFile(path);
    return Bytes(file.begin(), file.end());
}

class PictureEncoder : public ::testing::Test {
protected:
    void SetUp() override {
        ofInitFreeImage();
        ofSetDecoderHelper(SKEWBIT_DECODE_EXE);  // a test program has no helper beside it
    }
    ScratchDir dir_;
};

// Every name FreeImage knows a format by, in both cases, and a few it does not.
TEST_F(PictureEncoder, TheFormatTableAgreesWithFreeImage) {
    std::set<std::string> names{"nosuch", "jpg2", "p"};
    for (int f = 0; f < FreeImage_GetFIFCount(); ++f) {
        const FREE_IMAGE_FORMAT fif = static_cast<FREE_IMAGE_FORMAT>(f);
        std::stringstream list(FreeImage_GetFIFExtensionList(fif));
        for (std::string ext; std::getline(list, ext, ',');) names.insert(ext);
        names.insert(FreeImage_GetFormatFromFIF(fif));
    }
    ASSERT_GT(names.size(), 90u);
    for (std::string name : names) {
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& ext : {name, upper}) {
            const std::string path = "out." + ext;
            const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(path.c_str());
            const bool writable = fif != FIF_UNKNOWN && FreeImage_FIFSupportsWriting(fif) && fif != FIF_JXR &&
                                  (FreeImage_FIFSupportsExportBPP(fif, 24) || FreeImage_FIFSupportsExportBPP(fif, 8));
            std::string reason;
            const int format = outputFormatFor(path, reason);
            SCOPED_TRACE(path);
            if (writable) {
                EXPECT_EQ(format, static_cast<int>(fif));
            } else {
                EXPECT_EQ(format, -1);
                EXPECT_EQ(reason, fif == FIF_UNKNOWN ? "unknown picture format '." + ext + "'"
                                                     : std::string("cannot write ") + FreeImage_GetFormatFromFIF(fif) +
                                                           " pictures (png, jpg, bmp, tif and webp are written)");
            }
        }
    }
    std::string reason;
    EXPECT_EQ(outputFormatFor("-", reason), FIF_PNG);
    EXPECT_EQ(outputFormatFor("dir.d/noextension", reason), FIF_PNG);
}

TEST_F(PictureEncoder, EveryFormatWrittenHasFreeImagesOwnBytes) {
    struct Case {
        const char* ext;
        int quality;  // 0: the default
    };
    // JPEG is the exception: its Huffman tables are made for the picture (below).
    const Case cases[] = {{"bmp", 0},  {"ico", 0},    {"jng", 0},  {"pbm", 0},
                          {"pbmraw", 0}, {"pgm", 0},  {"pgmraw", 0}, {"ppm", 0},     {"ppmraw", 0}, {"tga", 0},
                          {"tif", 0},  {"psd", 0},    {"xpm", 0},    {"gif", 0},     {"j2k", 0},  {"jp2", 0},
                          {"webp", 0}, {"webp", 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " quality " + std::to_string(c.quality));
        std::string reason;
        const int format = outputFormatFor(std::string("out.") + c.ext, reason);
        ASSERT_GE(format, 0) << reason;
        const int w = format == FIF_ICO ? 48 : 67, h = format == FIF_ICO ? 48 : 45;  // odd rows: padding
        const Bytes rgb = picture(w, h);
        const Bytes ours = viaTool(format, rgb, w, h, c.quality, reason);
        ASSERT_FALSE(ours.empty()) << reason;
        const int flags = formatHasQuality(format) ? (c.quality > 0 ? c.quality : kDefaultQuality) : 0;
        EXPECT_EQ(ours, viaFreeImage(format, rgb, w, h, flags, dir_ / (std::string("ref.") + c.ext)));
    }
}

// JPEG with tables made for the picture: FreeImage's coefficients (the same pixels
// decoded), in fewer bytes than its standard tables give.
TEST_F(PictureEncoder, JpegKeepsFreeImagesPixelsInFewerBytes) {
    for (int quality : {0, 50, 95}) {
        SCOPED_TRACE(quality);
        const int w = 67, h = 45;
        const Bytes rgb = picture(w, h);
        std::string reason;
        const Bytes ours = viaTool(FIF_JPEG, rgb, w, h, quality, reason);
        ASSERT_FALSE(ours.empty()) << reason;
        const Bytes standard = viaFreeImage(FIF_JPEG, rgb, w, h, quality > 0 ? quality : kDefaultQuality, dir_ / "ref.jpg");
        EXPECT_LT(ours.size(), standard.size());
        writeFile(dir_ / "ours.jpg", std::string(ours.begin(), ours.end()));
        EXPECT_EQ(readRgb(dir_ / "ours.jpg").bytes, readRgb(dir_ / "ref.jpg").bytes);
    }
}

TEST_F(PictureEncoder, FailuresComeBackAsOneLine) {
    const Bytes rgb = picture(40, 30);
    std::string reason;
    // Refused before any child is started.
    EXPECT_TRUE(viaTool(FIF_ICO, rgb, 40, 30, 0, reason).empty());
    EXPECT_EQ(reason, "ICO pictures are square, 16 to 256 pixels a side; this one is 40 x 30");
    // No decoder program: PNG is ours and still written, the others say why not.
    ofSetDecoderHelper(dir_ / "skewbit-decode");
    reason.clear();
    EXPECT_FALSE(viaTool(FIF_PNG, rgb, 40, 30, 0, reason).empty()) << reason;
    EXPECT_TRUE(viaTool(FIF_JPEG, rgb, 40, 30, 0, reason).empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_NE(reason.find("skewbit-decode"), std::string::npos) << reason;
}

// One child for picture after picture (a GIF's frames) gives each the bytes a
// child of its own gives, a larger picture included (a new child, a new memory limit).
TEST_F(PictureEncoder, OneChildForManyPicturesGivesTheSameBytes) {
    EncoderChild kept;
    const int sizes[][2] = {{40, 30}, {40, 30}, {90, 70}, {12, 8}};
    for (const auto& size : sizes) {
        const Bytes rgb = picture(size[0], size[1]);
        for (int format : {FIF_GIF, FIF_JPEG}) {
            Bytes once, again;
            const auto into = [](Bytes& to) {
                return [&to](const unsigned char* data, size_t n, std::string&) {
                    to.insert(to.end(), data, data + n);
                    return true;
                };
            };
            std::string reason;
            ASSERT_TRUE(encodeInDecoder(format, rgb.data(), size[0], size[1], 90, 70, into(once), reason)) << reason;
            ASSERT_TRUE(kept.encode(format, rgb.data(), size[0], size[1], 90, 70, into(again), reason)) << reason;
            EXPECT_EQ(again, once) << size[0] << " x " << size[1];
        }
    }
    EXPECT_TRUE(kept.usable());
}

// The encode mode is sealed before it touches the pixels: a file opened, a socket
// or a new process after reading them ends it at once; without a fault it answers.
TEST_F(PictureEncoder, TheEncodeModeIsSealed) {
    const int w = 20, h = 10;
    const Bytes rgb = picture(w, h);
    for (const char* mode : {"open", "socket", "exec", "fork", ""}) {
        SCOPED_TRACE(mode);
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ofChildProcess child;
        ofChildSpawn spawn;
        spawn.program = SKEWBIT_DECODE_EXE;
        spawn.args = {"skewbit-decode", "--encode"};
        if (*mode) spawn.args.insert(spawn.args.end(), {"--self-test", mode});
        spawn.fds = {{in[0], 0}, {out[1], 1}};
        ASSERT_EQ(child.start(spawn), 0);
        close(in[0]);
        close(out[1]);
        const encodeproto::Request req{encodeproto::kMagic, FIF_BMP, w, h, 0, -1, 0, 0, 0, 0, 0};
        const double deadline = ofMonotonicSeconds() + 30;
        ofHoldSigpipe hold;
        ofWriteAll(in[1], &req, sizeof req, deadline);
        ofWriteAll(in[1], rgb.data(), rgb.size(), deadline);
        encodeproto::Reply rep{};
        const bool answered = ofReadAll(out[0], &rep, sizeof rep, deadline);
        close(in[1]);
        close(out[0]);
        const ofChildEnd end = child.wait(deadline);
        if (*mode) {
            EXPECT_FALSE(answered);
            EXPECT_TRUE(end.signalled(SIGSYS)) << end.describe("skewbit-decode");
        } else {
            EXPECT_TRUE(answered && rep.ok == 1 && rep.size > 54) << rep.text;
        }
    }
}

}  // namespace
