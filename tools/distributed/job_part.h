// job_part: which part of a run this process is (the K of --segment K/N and
// --shard K/N), given on the command line or read from the job system that started
// it. A pure function over an environment map, so it is tested without one.
//   "K/N"     as given: GNU parallel's {#} (its job's sequence number) fits here
//   "auto"    a Slurm job array: SLURM_ARRAY_TASK_ID from SLURM_ARRAY_TASK_MIN by
//             SLURM_ARRAY_TASK_STEP (1 when unset) numbers the task, and
//             SLURM_ARRAY_TASK_COUNT counts them
//   "auto/N"  N parts, the index from whichever job system set one: Slurm as above
//             (its count, when set, must be N), Kubernetes' Indexed Job
//             (JOB_COMPLETION_INDEX, 0..N-1) or GNU parallel (PARALLEL_SEQ, 1..N)
// A job system's slot number (GNU parallel's {%}, PARALLEL_JOBSLOT) is not a part
// number: two jobs can share a slot, one after the other.
#pragma once
#include <cstdint>
#include <map>
#include <string>

using Environment = std::map<std::string, std::string>;

// The process's own environment as a map.
Environment currentEnvironment();

// The largest N accepted (Slurm's own array limit is 4000001).
constexpr int64_t kMaxJobParts = 10000000;

struct JobPart {
    int64_t index = 0;  // 1..count
    int64_t count = 0;
    std::string from;   // where the index came from: "" when given, else the variable's name
};

// Reads `text` as above. On failure returns false with `reason`: one line naming the
// variable that is missing or wrong, or what in `text` is.
bool readJobPart(const std::string& text, const Environment& env, JobPart& out, std::string& reason);
