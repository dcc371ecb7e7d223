// Folder shards: SHA-256 against the standard's vectors and sha256sum, the shard
// against the shell line its header gives, fixed values that later versions must
// keep (machines of mixed versions share a folder), keys as the outputs are named,
// and shards that do not depend on listing order, cover every name once and are even.
#include "sha256.h"
#include "shard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {
std::string hex(const std::array<unsigned char, 32>& h) {
    std::string s;
    char b[3];
    for (unsigned char c : h) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// What a shell command prints, with KEY set in its environment (no quoting).
std::string shell(const std::string& command, const std::string& key) {
    setenv("KEY", key.c_str(), 1);
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    unsetenv("KEY");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '-')) out.pop_back();
    return out;
}
}  // namespace

TEST(Sha256, StandardVectors) {
    EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex(sha256("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                         "mnopqrstnopqrstu")),
              "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    EXPECT_EQ(hex(sha256(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every length across the one- and two-block tails, as sha256sum has it.
TEST(Sha256, AgreesWithSha256sumAtEveryTailLength) {
    for (size_t n = 0; n <= 130; ++n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + n) % 26);
        ASSERT_EQ(hex(sha256(s)), shell("printf %s \"$KEY\" | sha256sum", s)) << n << " bytes";
    }
}

TEST(Shard, MatchesTheShellLineAndKeepsItsValues) {
    for (const std::string key : {"IMG_0001", "holiday/beach", "", "a", "ümlaut name", "x y"})
        for (int64_t n : {1, 2, 3, 8, 1000, 9999991}) {
            const std::string line = "h=$(printf %s \"$KEY\" | sha256sum | cut -c1-15); echo $(( 0x$h % " +
                                     std::to_string(n) + " + 1 ))";
            EXPECT_EQ(std::to_string(shardOf(key, n)), shell(line, key)) << "'" << key << "' of " << n;
        }
    // Fixed for good: runs of different versions of the tool must agree.
    EXPECT_EQ(shardOf("IMG_0001", 8), 5);
    EXPECT_EQ(shardOf("holiday/beach", 8), 8);
    EXPECT_EQ(shardOf("", 3), 1);
    EXPECT_EQ(shardOf("a", 1000), 141);
}

TEST(Shard, KeysAreTheNamesOutputsAreMadeFrom) {
    const std::map<std::string, std::string> cases = {
        {"a.jpg", "a"},          {"a.png", "a"},         {"a.tar.gz", "a.tar"}, {"noext", "noext"},
        {".hidden", ".hidden"},  {"sub/b.heic", "sub/b"}, {"sub/deeper/c.JPG", "sub/deeper/c"},
        {"name with space.webp", "name with space"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(folderShardKey(path), key) << path;
    // Inputs that make one output share a shard, so it settles which one wins.
    for (int64_t n = 1; n <= 64; ++n)
        EXPECT_EQ(shardOf(folderShardKey("photo.jpg"), n), shardOf(folderShardKey("photo.png"), n));
}

TEST(Shard, EveryNameOnceWhateverTheListingOrderAndEvenly) {
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        char b[32];
        std::snprintf(b, sizeof b, "IMG_%05d.JPG", i);
        names.push_back(b);
    }
    std::mt19937 rng(3);
    for (int64_t n : {2, 3, 7, 16}) {
        std::vector<std::set<std::string>> shards(n);
        std::vector<std::string> listing = names;
        for (int machine = 0; machine < n; ++machine) {
            // Each machine lists the folder in its own order and keeps its shard.
            std::shuffle(listing.begin(), listing.end(), rng);
            for (const std::string& name : listing)
                if (shardOf(folderShardKey(name), n) == machine + 1) shards[machine].insert(name);
        }
        std::set<std::string> all;
        size_t total = 0;
        for (const auto& s : shards) {
            total += s.size();
            all.insert(s.begin(), s.end());
            const double share = double(s.size()) * n / names.size();
            EXPECT_GT(share, 0.93) << n << " shards";
            EXPECT_LT(share, 1.07) << n << " shards";
        }
        EXPECT_EQ(total, names.size()) << n << " shards: a name in two";
        EXPECT_EQ(all.size(), names.size()) << n << " shards: a name in none";
    }
}
