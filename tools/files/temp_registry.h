// temp_registry: the names of temporary files that exist on disk while a writer
// works, and the frames folders being filled, so an interrupt (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) removes them (a folder's frames, and the folder when the run made
// it) before the process dies of the signal. Each writer holds its own slot; the
// tables are fixed arrays of atomics, read by the handler without locks or allocation.
#pragma once
#include <string>

namespace temp_registry_detail {
// Held while a registered file is being made, so an interrupt that arrives then
// waits for its name before cleaning up; false when the process is dying.
bool beginMaking();
void endMaking();
}  // namespace temp_registry_detail

// Installs the interrupt handler. Call once, before any worker thread starts.
void installInterruptCleanup();

// One registered name. Movable, not copyable; the destructor forgets the name
// (it does not remove the file: its owner has renamed or removed it by then).
class TempName {
public:
    TempName() = default;
    ~TempName() { forget(); }
    TempName(TempName&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    TempName& operator=(TempName&& other) noexcept;
    TempName(const TempName&) = delete;
    TempName& operator=(const TempName&) = delete;

    // Registers `path` (an absolute or working-folder-relative name), then calls
    // make() to create the file there: an interrupt at any moment finds the file
    // registered or not yet made. False when the name is too long, every slot is
    // taken (`full` set), or make() returns false (the name is forgotten again).
    template <class Make>
    bool remember(const std::string& path, Make&& make, bool* full = nullptr) {
        forget();
        if (!temp_registry_detail::beginMaking()) return false;
        const bool claimed = claim(path);
        if (full) *full = !claimed;
        const bool made = claimed && make();
        if (claimed && !made) forget();
        temp_registry_detail::endMaking();
        return made;
    }
    void forget();

private:
    bool claim(const std::string& path);
    int slot_ = -1;
};

// A frames folder being filled with DIR/frame-<N>.png, N = 1, 2, ... with at least
// `digits` digits. On an interrupt the frames counted by placed() are removed, and
// the folder itself when this run made it (and it is empty then).
class FramesFolderRecord {
public:
    FramesFolderRecord() = default;
    ~FramesFolderRecord() { forget(); }
    FramesFolderRecord(const FramesFolderRecord&) = delete;
    FramesFolderRecord& operator=(const FramesFolderRecord&) = delete;

    bool remember(const std::string& dir, int digits, bool made);
    // Places frame `index` (from 0) with `place`, counted so an interrupt at any
    // moment finds it counted or not yet placed. Frames must be placed 0, 1, 2, ...
    template <class Place>
    bool placeFrame(int64_t index, Place&& place) {
        if (!temp_registry_detail::beginMaking()) return false;
        const bool placed = place();
        if (placed) count(index + 1);
        temp_registry_detail::endMaking();
        return placed;
    }
    void forget();

private:
    void count(int64_t placed);
    int slot_ = -1;
};
