// temp_registry: the names of temporary files that exist on disk while a writer
// works, so an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT) removes them before
// the process dies of the signal. Each writer holds its own slot; the table is a
// fixed array of atomics, read by the signal handler without locks or allocation.
#pragma once
#include <string>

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

    // Registers `path` (an absolute or working-folder-relative name); false when the
    // name is too long or every slot is taken.
    bool remember(const std::string& path);
    void forget();

private:
    int slot_ = -1;
};
