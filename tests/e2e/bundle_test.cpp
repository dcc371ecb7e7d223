// The window's bundle carries what it needs: Skewbit.app copied anywhere with its
// data/ folder beside it shows the picture (the decoder program travels inside
// it); a copy without its decoder says so in one line on standard error and runs
// as with no picture. Neither the window nor the render tool links a decoder: they
// decode through skewbit-decode (and its clip module).
#include "session.h"

#include <X11/keysym.h>
#include <stdio.h>

#include <algorithm>
#include <string>

namespace e2e {
namespace {

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(Bundle, ACopyWithItsDataFolderShowsThePicture) {
    Session s(SKEWBIT_EXE, Layout::CopiedBundle);
    const Frame picture = patternPicture(320, 240, 3);
    ASSERT_TRUE(writePng(s.app().picturePath(), picture));
    s.setModelPicture(picture);
    ASSERT_TRUE(s.launch());
    EXPECT_TRUE(s.expectModelFrame("start"));
    EXPECT_TRUE(s.quitSilently());
    EXPECT_EQ(s.app().stderrText(), "");
}

TEST(Bundle, ACopyWithoutItsDecoderSaysSoOnceAndShowsTheInstructionLine) {
    Session s(SKEWBIT_EXE, Layout::CopiedBundleWithoutDecoder);
    ASSERT_TRUE(writePng(s.app().picturePath(), patternPicture(320, 240, 3)));
    ASSERT_TRUE(s.launch());
    ASSERT_TRUE(s.expectModelFrame("start"));  // no picture: background and instruction line
    ASSERT_TRUE(s.pressAll({XK_Right, XK_a}));
    EXPECT_TRUE(s.expectModelFrame("after-keys", 2.0));
    EXPECT_TRUE(s.quitSilently());
    const std::string err = s.app().stderrText();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("Skewbit: cannot decode pictures, the install is broken", 0), 0u) << err;
    EXPECT_NE(err.find("skewbit-decode"), std::string::npos) << err;
}

// The programs that take untrusted files link no FreeImage and no libav decoder
// or demuxer; only skewbit-decode does: FreeImage itself, libav in its clip module,
// which the program does not link (it loads it for clips only) and which exports
// nothing but its entry. The render tool's own libav (encoders) is a module too.
TEST(Bundle, OnlyTheDecoderProgramLinksDecoders) {
    const std::string window = commandOutput(std::string("ldd ") + SKEWBIT_EXE);
    ASSERT_NE(window.find("libc.so"), std::string::npos) << window;
    EXPECT_EQ(window.find("libfreeimage"), std::string::npos) << window;
    EXPECT_EQ(window.find("libavformat"), std::string::npos) << window;
    EXPECT_EQ(window.find("libavcodec"), std::string::npos) << window;

    // The render tool links no libav library at all: its encoders and muxers are its
    // video module, loaded for videos only, which calls no demuxer or decoder and
    // exports nothing but its entry; its scaler's libswscale is the scale module.
    const std::string tool = commandOutput(std::string("ldd ") + SKEWBIT_RENDER_EXE);
    ASSERT_NE(tool.find("libc.so"), std::string::npos) << tool;
    for (const char* av : {"libavformat", "libavcodec", "libswresample", "libswscale", "libavutil"})
        EXPECT_EQ(tool.find(av), std::string::npos) << av << "\n" << tool;
    EXPECT_EQ(commandOutput(std::string("nm -D --defined-only --format=just-symbols ") + SKEWBIT_SCALE_MODULE),
              "skewbitScaleModule\n");
    const std::string encoders = commandOutput(std::string("nm -D --undefined-only ") + SKEWBIT_VIDEO_MODULE);
    ASSERT_NE(encoders.find("avcodec_send_frame"), std::string::npos) << "no symbols read";
    for (const char* decoding : {"avformat_open_input", "av_read_frame", "avcodec_send_packet", "avcodec_receive_frame",
                                 "FreeImage_Load", "FreeImage_GetFileType", "FreeImage_OpenMultiBitmap"})
        EXPECT_EQ(encoders.find(decoding), std::string::npos) << decoding;
    EXPECT_EQ(commandOutput(std::string("nm -D --defined-only --format=just-symbols ") + SKEWBIT_VIDEO_MODULE),
              "skewbitVideoModule\n");

    const std::string decoder = commandOutput(std::string("ldd ") + SKEWBIT_DECODE_EXE);
    EXPECT_NE(decoder.find("libfreeimage"), std::string::npos) << decoder;
    for (const char* av : {"libavformat", "libavcodec", "libavutil", "libswscale"})
        EXPECT_EQ(decoder.find(av), std::string::npos) << av << "\n" << decoder;

    const std::string module = commandOutput(std::string("ldd ") + SKEWBIT_CLIP_MODULE);
    EXPECT_NE(module.find("libavformat"), std::string::npos) << module;
    EXPECT_EQ(module.find("libfreeimage"), std::string::npos) << module;
    EXPECT_EQ(commandOutput(std::string("nm -D --defined-only --format=just-symbols ") + SKEWBIT_CLIP_MODULE),
              "skewbitClipMode\n");
}

// The render tool writes FreeImage's formats through skewbit-decode's encode mode,
// so it links no FreeImage at all, not even its writers.
TEST(Bundle, TheRenderToolLinksNoFreeImage) {
    const std::string tool = commandOutput(std::string("ldd ") + SKEWBIT_RENDER_EXE);
    ASSERT_NE(tool.find("libc.so"), std::string::npos) << tool;
    EXPECT_EQ(tool.find("libfreeimage"), std::string::npos) << tool;
}

}  // namespace
}  // namespace e2e
