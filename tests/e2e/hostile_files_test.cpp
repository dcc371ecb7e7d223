// Files a user may drop into data/ that are no usable picture: the program must
// come up quickly, keep its window with the instruction line, keep running and
// end with status 0 on Escape (a lying header is refused before it is decoded, so
// the window comes up as fast as with garbage). A picture wider than the driver's texture limit
// gets one warning line, not one per frame. A damaged picture shows what was read.
#include "session.h"

#include <X11/keysym.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

namespace e2e {
namespace {

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void makeGarbage(const std::string& path) {
    std::vector<unsigned char> bytes(4096);
    unsigned v = 12345;
    for (auto& b : bytes) b = static_cast<unsigned char>((v = v * 1103515245u + 12345u) >> 16);
    bytes[0] = 'Q';  // no known signature
    writeBytes(path, bytes);
}

// 35 bytes: a GIF whose screen and only image claim 65535 x 65535 pixels.
void makeGifBomb(const std::string& path) {
    writeBytes(path, {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0,  // screen, 2 colours
                      0, 0, 0, 255, 255, 255,                                            // colour table
                      0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0,                       // image descriptor
                      2, 2, 0x44, 0x01, 0, 0x3B});                                       // LZW data, trailer
}

// 28 bytes: a 1 x 1 screen and one 16384 x 16384 frame in 2 bytes of LZW (it took
// 1.5 GiB before its data was checked against its pixels).
void makeGifFrameInTwoBytes(const std::string& path) {
    writeBytes(path, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                      0x2C, 0, 0, 0, 0, 0, 0x40, 0, 0x40, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
}

// A 16384 x 16384 screen over three 1 x 1 frames.
void makeGifScreenOverDots(const std::string& path) {
    std::vector<unsigned char> b = {'G', 'I', 'F', '8', '9', 'a', 0, 0x40, 0, 0x40, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    for (int x = 0; x < 3; ++x)
        b.insert(b.end(), {0x2C, static_cast<unsigned char>(x), 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});
    b.push_back(0x3B);
    writeBytes(path, b);
}

// A small JPEG whose frame header says 16384 x 16384 (it took 1.5 GiB and 7.6 s).
void makeJpegClaiming16384(const std::string& path) {
    ASSERT_TRUE(writeJpeg(path, patternPicture(16, 16)));
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = b[i + 7] = 0x40;
            b[i + 6] = b[i + 8] = 0;
            break;
        }
    writeBytes(path, b);
}

void makeDirectory(const std::string& path) { std::filesystem::create_directory(path); }

struct BadFile {
    const char* name;
    void (*make)(const std::string& path);
};

const BadFile kBadFiles[] = {
    {"Garbage", makeGarbage},
    {"GifClaiming65535x65535", makeGifBomb},
    {"GifFrameOf16384x16384InTwoBytes", makeGifFrameInTwoBytes},
    {"GifScreenOf16384x16384OverDots", makeGifScreenOverDots},
    {"JpegClaiming16384x16384", makeJpegClaiming16384},
    {"Directory", makeDirectory},
};

void PrintTo(const BadFile& f, std::ostream* os) { *os << f.name; }

class HostileFiles : public testing::TestWithParam<BadFile> {};

TEST_P(HostileFiles, WindowKeepsTheInstructionLineAndEndsOnEscape) {
    Session s(SKEWBIT_EXE);
    GetParam().make(s.app().picturePath());
    ASSERT_TRUE(s.launch(5.0));
    // A refused file is a failed load: background and instruction line only.
    ASSERT_TRUE(s.expectModelFrame("start", 5.0));
    ASSERT_TRUE(s.pressAll({XK_Right, XK_a, XK_z}));
    EXPECT_TRUE(s.expectModelFrame("after-keys", 2.0));
    EXPECT_TRUE(s.quitSilently());
}

INSTANTIATE_TEST_SUITE_P(DataFiles, HostileFiles, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& i) { return std::string(i.param.name); });

// A damaged picture is shown as far as it was read (a PNG's missing rows grey),
// with nothing printed: the same pixels the loader hands the render tool.
TEST(DamagedPicture, CutPngIsShownAsReadAndNothingIsPrinted) {
    Session s(SKEWBIT_EXE);
    const std::string path = s.app().picturePath();
    ASSERT_TRUE(writePng(path, patternPicture(320, 240)));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    const Frame picture = decodeWithLoader(path);
    ASSERT_EQ(picture.width, 320) << "the loader shows a cut PNG";
    s.setModelPicture(picture);
    ASSERT_TRUE(s.launch(5.0));
    ASSERT_TRUE(s.expectModelFrame("start", 5.0));
    EXPECT_TRUE(s.quitSilently());
}

// Only the rows above the pictures (text line on background) of a frame.
Frame topRows(const Frame& f) {
    Frame top = f;
    top.height = std::min(f.height, kPictureY);
    top.rgb.resize(static_cast<size_t>(top.width) * top.height * 3);
    return top;
}

TEST(TextureLimit, PictureWiderThan16384WarnsOnceAndKeepsRunning) {
    Session s(SKEWBIT_EXE);
    ASSERT_TRUE(writePng(s.app().picturePath(), patternPicture(16385, 2)));
    ASSERT_TRUE(s.launch(5.0));
    // What is shown where the pictures would be is the platform layer's choice;
    // the instruction line must be there.
    const Frame textLine = topRows(composeFrame(1024, 768, Frame(), Frame()));
    const double deadline = nowSeconds() + 5.0;
    std::string why = "no frame";
    Frame top;
    while (nowSeconds() < deadline && !(why = frameMismatch(top = topRows(grab(s.x().display(), s.window())), textLine)).empty()) {
    }
    ASSERT_EQ(why, "") << "frames written to " << writeFailurePngs("TextureLimit-text-line", top, textLine);
    // The loop is uncapped: in half a second a per-frame message would repeat
    // hundreds of times.
    timespec halfSecond{0, 500000000L};
    nanosleep(&halfSecond, nullptr);
    ASSERT_TRUE(s.app().running());
    ASSERT_TRUE(s.pressAll({XK_Right, XK_a}));
    EXPECT_TRUE(s.quitWithEscape());

    const std::string out = s.app().stdoutText();
    EXPECT_EQ(out.rfind("OF_WARNING: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(!out.empty() && out.back() == '\n') << out;
}

}  // namespace
}  // namespace e2e
