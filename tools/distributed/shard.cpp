// shard: the key as the folder run names its outputs (std::filesystem's stem), the
// shard from the key's hash.
#include "shard.h"

#include "sha256.h"

#include <filesystem>

std::string folderShardKey(const std::string& relativePath) {
    const std::filesystem::path p(relativePath);
    return (p.parent_path() / p.stem()).generic_string();
}

int64_t shardOf(const std::string& key, int64_t count) {
    if (count <= 1) return 1;
    const std::array<unsigned char, 32> h = sha256(key);
    uint64_t top = 0;
    for (int i = 0; i < 8; ++i) top = top << 8 | h[i];
    return static_cast<int64_t>((top >> 4) % static_cast<uint64_t>(count)) + 1;
}
