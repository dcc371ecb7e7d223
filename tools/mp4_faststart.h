// mp4_faststart: moves an MP4/MOV file's index (the moov box) in front of its media
// data, in place on an open descriptor, so a player can start before the whole file
// has arrived. libavformat's own +faststart reopens the output by name, which our
// unnamed temporary file does not have. Chunk offsets (stco, co64) are moved with
// the data; a 32-bit table whose offsets would overflow becomes a 64-bit one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// `fd` must be open for reading and writing and hold the whole file. Files whose
// moov already comes before their first mdat are left as they are. False with
// `reason` on a read or write error or a box layout it cannot follow.
bool moveIndexToFront(int fd, std::string& reason);

// The top-level boxes of the file at `fd`: four-character types and sizes, in order
// (for tests and checks). Empty when the file is not a sequence of boxes.
struct TopBox {
    std::string type;
    uint64_t offset = 0, size = 0;
};
std::vector<TopBox> topLevelBoxes(int fd);
