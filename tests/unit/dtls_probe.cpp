// dtls_probe MODULE: loads MODULE, has 256 threads touch its thread-local block and
// exits while they are still alive, so the leak check at exit walks every one of
// their dynamic TLS blocks. Prints how many of the blocks start 16 bytes past a
// page boundary (the place the sanitizer's TLS guess misreads).
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace {
constexpr int kThreads = 256;
pthread_barrier_t started;
std::atomic<int> pastAPage{0};

void* touchAndWait(void* touch) {
    char* block = reinterpret_cast<char* (*)()>(touch)();
    if (reinterpret_cast<std::uintptr_t>(block) % 4096 == 16) ++pastAPage;
    pthread_barrier_wait(&started);
    pause();
    return nullptr;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    void* touch = module ? dlsym(module, "touchBlock") : nullptr;
    if (!touch) {
        std::fprintf(stderr, "dtls_probe: %s\n", dlerror());
        return 2;
    }
    pthread_barrier_init(&started, nullptr, kThreads + 1);
    for (int i = 0; i < kThreads; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, touchAndWait, touch) != 0) return 2;
    }
    pthread_barrier_wait(&started);
    std::printf("%d\n", pastAPage.load());
    return 0;
}
