// distributed-probe: the part and shard functions of the render tool run by a real job
// system, for the tests of this folder:
//   distributed-probe part TEXT            prints "K/N VARIABLE" (VARIABLE "-" when given)
//   distributed-probe shard TEXT NAME...   prints the NAMEs in this process's shard
// A refusal goes to stderr as "distributed-probe: REASON", exit 2.
#include "job_part.h"
#include "shard.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "part") != 0 && std::strcmp(argv[1], "shard") != 0)) {
        std::fprintf(stderr, "usage: distributed-probe part TEXT | shard TEXT NAME...\n");
        return 2;
    }
    JobPart part;
    std::string reason;
    if (!readJobPart(argv[2], currentEnvironment(), part, reason)) {
        std::fprintf(stderr, "distributed-probe: %s\n", reason.c_str());
        return 2;
    }
    if (std::strcmp(argv[1], "part") == 0) {
        std::printf("%lld/%lld %s\n", static_cast<long long>(part.index), static_cast<long long>(part.count),
                    part.from.empty() ? "-" : part.from.c_str());
        return 0;
    }
    for (int i = 3; i < argc; ++i)
        if (shardOf(folderShardKey(argv[i]), part.count) == part.index) std::printf("%s\n", argv[i]);
    return 0;
}
