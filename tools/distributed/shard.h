// shard: which of N runs renders a folder's picture, with no coordination between
// them: a pure function of the picture's name, so the same file lands in the same
// shard on every machine, whatever order its folder is listed in, and N runs
// together render every picture exactly once.
//
// The key is the picture's path inside the input folder without its last extension
// (the name its output is made from): two inputs that would make the same output
// (a.jpg and a.png both make a.png) always share a shard, so that shard settles
// which one wins exactly as a whole run does. The shard is the first 60 bits of the
// key's SHA-256, modulo N, plus 1: fixed by a standard, so every compiler and later
// version agrees; even, however alike the names; and checkable from a shell:
//   h=$(printf %s "$key" | sha256sum | cut -c1-15); echo $(( 0x$h % N + 1 ))
// Names are hashed as the bytes the file system gives (no Unicode normalisation).
#pragma once
#include <cstdint>
#include <string>

// The key of a picture at `relativePath` (inside the input folder, "/" between
// folders): the path without the file name's last extension, "/" between folders.
std::string folderShardKey(const std::string& relativePath);

// The shard (1..count) that `key` belongs to; count >= 1.
int64_t shardOf(const std::string& key, int64_t count);
