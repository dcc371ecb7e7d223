// frame_bench: the real sketch's frames (update + draw + swap) on a 4000x3000
// picture in a real window, against the same frames with the glitch pass left out
// (upload + draw only). Starts its own Xvfb, writes the picture to a temp folder,
// and prints frames per second of both and the share of a frame the pass costs.
// The picture is decoded by skewbit-decode, found where the window finds it.
// Usage: frame_bench [--frames N] [--rounds R] [--smoke (2 frames, 1 round: a check that it runs)]
#include "glitch.h"
#include "ofAppGlutWindow.h"
#include "ofAppRunner.h"
#include "ofGL.h"
#include "ofImageLoader.h"
#include "ofUtils.h"
#include "testApp.h"
#include "xvfb_launcher.h"

#include <FreeImage.h>
#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPictureW = 4000;
constexpr int kPictureH = 3000;

// A 4000x3000 photo-like picture: smooth gradients with some noise, as JPEG.
bool writePicture(const std::string& path) {
    FreeImage_Initialise(FALSE);
    FIBITMAP* bmp = FreeImage_Allocate(kPictureW, kPictureH, 24);
    if (!bmp) return false;
    unsigned seed = 12345;
    for (int y = 0; y < kPictureH; ++y) {
        BYTE* row = FreeImage_GetScanLine(bmp, y);
        for (int x = 0; x < kPictureW; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 31);
            row[3 * x + 0] = static_cast<BYTE>((x * 255 / kPictureW + noise) & 255);
            row[3 * x + 1] = static_cast<BYTE>((y * 255 / kPictureH + noise) & 255);
            row[3 * x + 2] = static_cast<BYTE>(((x + y) / 32 + noise) & 255);
        }
    }
    const bool ok = FreeImage_Save(FIF_JPEG, bmp, path.c_str(), JPEG_QUALITYGOOD);
    FreeImage_Unload(bmp);
    return ok;
}

void noDisplay() {}

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The sketch as the window runs it, or with its update cut down to the texture
// upload, so that the same frames can be measured without the glitch pass.
class BenchApp : public testApp {
public:
    bool withGlitch = true;
    void update() override {
        if (withGlitch)
            testApp::update();
        else
            skewbit.loadData(glitchPixels, w, h, GL_RGB);
    }
};

// One frame as the window's loop makes it, finished on the GPU before the clock stops.
void frame(BenchApp& app, bool withGlitch) {
    app.withGlitch = withGlitch;
    ofRunOneFrame();
    glFinish();
    glutMainLoopEvent();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int run(int frames, int rounds, const std::string& folder) {
    const std::string picture = folder + "/original.jpg";
    if (!writePicture(picture)) {
        std::fprintf(stderr, "frame_bench: cannot write %s\n", picture.c_str());
        return 1;
    }
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    glutDisplayFunc(noDisplay);
    for (int i = 0; i < 5; ++i) glutMainLoopEvent();
    ofSetDataPathRoot(folder + "/");
    // This program is not in the window's bundle: ask the loader where the window
    // would find its decoder.
    const std::string decoder = ofFindDecoderHelperFor(SKEWBIT_WINDOW_DIR);
    if (decoder.empty()) {
        std::fprintf(stderr, "frame_bench: no skewbit-decode where the window (%s) looks for it\n", SKEWBIT_WINDOW_DIR);
        return 1;
    }
    ofSetDecoderHelper(decoder);

    BenchApp* app = new BenchApp();
    app->setup();
    ofSetAppPtr(app);
    std::remove(picture.c_str());
    if (app->w != kPictureW || app->h != kPictureH) {
        std::fprintf(stderr, "frame_bench: picture loaded as %dx%d\n", app->w, app->h);
        ofSetAppPtr(nullptr);
        delete app;
        return 1;
    }
    std::printf("renderer: %s\npicture: %dx%d, window %dx%d, %d frames of each kind per round, %d rounds\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)), app->w, app->h, window.getWidth(),
                window.getHeight(), frames, rounds);

    // Frames with and without the pass alternate, so both see the same machine; the
    // median frame time of each resists the odd slow frame.
    for (int i = 0; i < 5; ++i) frame(*app, i % 2 == 0);
    std::vector<double> withPass, uploadOnly, passMs;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 2 * frames; ++i) {
            const bool glitch = (i + r) % 2 == 0;
            const double start = nowMs();
            frame(*app, glitch);
            (glitch ? withPass : uploadOnly).push_back(nowMs() - start);
        }
        for (int i = 0; i < frames; ++i) {
            const double start = nowMs();
            glitchPass(app->originalPixels, app->glitchPixels, app->w, app->h, app->offset, app->interval,
                       app->paint);
            passMs.push_back(nowMs() - start);
        }
    }
    const double full = median(withPass), upload = median(uploadOnly);
    const double ratio = full / upload;
    std::printf("update + draw + swap (with glitch pass): %.2f fps (median %.2f ms/frame)\n", 1000.0 / full, full);
    std::printf("upload + draw + swap (pass skipped):     %.2f fps (median %.2f ms/frame)\n", 1000.0 / upload,
                upload);
    std::printf("glitch pass alone:                       %.2f ms (median)\n", median(passMs));
    std::printf("frame time ratio with/without pass: %.3f (the pass adds %.1f%%; target <= 15%%: %s)\n", ratio,
                (ratio - 1.0) * 100.0, ratio <= 1.15 ? "met" : "NOT met");
    ofSetAppPtr(nullptr);
    delete app;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 40, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            frames = 2, rounds = 1;
        } else if (i + 1 < argc && std::strcmp(argv[i], "--frames") == 0) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: frame_bench [--frames N] [--rounds R] [--smoke]\n");
            return 2;
        }
    }
    std::string folderName = (std::filesystem::temp_directory_path() / "frame_bench.XXXXXX").string();
    char* folder = folderName.data();
    if (!mkdtemp(folder)) {
        std::perror("frame_bench: mkdtemp");
        return 1;
    }
    // Static, so that exit() stops it too, also when GLUT ends the process on a failure.
    static XvfbServer xvfb;
    if (!xvfb.ok()) {
        std::fprintf(stderr, "frame_bench: cannot start Xvfb: %s\n", xvfb.error().c_str());
        rmdir(folder);
        return 1;
    }
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    const int status = run(frames, rounds, folder);
    glutExit();
    xvfb.stop();
    rmdir(folder);
    return status;
}
