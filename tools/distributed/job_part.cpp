// job_part: whole decimal numbers only (a job system's variables are plain digits);
// anything else is named, with the variable it came from.
#include "job_part.h"

#include <vector>

// Works out a 1-based part number and a part count, from the text alone or with the help of an
// environment map. K/N is settled without looking at the map; for auto, the one job system whose
// variable is set decides whether the Slurm arithmetic or the plain index reader runs. Each number
// goes through the same digits-only reader, and the result is written only once all checks have
// passed, so a failure leaves it at its defaults with a reason that quotes the text.
extern char** environ;

namespace {
// Digits only, no sign, at most kMaxJobParts.
bool wholeNumber(const std::string& s, int64_t& out) {
    // The length limit comes before the arithmetic: 12 digits stay far below what int64_t holds,
    // so v cannot overflow before it is compared with kMaxJobParts. Leading zeros count towards
    // the 12.
    if (s.empty() || s.size() > 12) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > kMaxJobParts) return false;
    out = v;
    return true;
}

// A variable's value as a whole number; false with `reason` naming it.
bool variable(const Environment& env, const std::string& name, int64_t& out, std::string& reason) {
    const auto it = env.find(name);
    if (it == env.end()) {
        reason = name + " is not set";
        return false;
    }
    if (!wholeNumber(it->second, out)) {
        reason = name + " is '" + it->second + "', not a whole number (0.." + std::to_string(kMaxJobParts) + ")";
        return false;
    }
    return true;
}

bool has(const Environment& env, const char* name) { return env.count(name) != 0; }

// The Slurm array task's place 1..count; `given` is N of auto/N, or 0.
bool fromSlurm(const Environment& env, int64_t given, JobPart& out, std::string& reason) {
    int64_t id = 0, min = 0, count = 0, step = 1;
    if (!variable(env, "SLURM_ARRAY_TASK_ID", id, reason)) return false;
    if (!variable(env, "SLURM_ARRAY_TASK_MIN", min, reason)) {
        reason += " (Slurm sets it in every array task; is this an old Slurm?)";
        return false;
    }
    if (has(env, "SLURM_ARRAY_TASK_STEP") && !variable(env, "SLURM_ARRAY_TASK_STEP", step, reason)) return false;
    // wholeNumber lets 0 through, and the step is a divisor below.
    if (step < 1) {
        reason = "SLURM_ARRAY_TASK_STEP is 0";
        return false;
    }
    // Slurm's count is read whenever it is set, even with auto/N, so that a disagreement with N is
    // reported. It may be absent only when N was given.
    if (has(env, "SLURM_ARRAY_TASK_COUNT") || !given) {
        if (!variable(env, "SLURM_ARRAY_TASK_COUNT", count, reason)) {
            reason += " (give the count: auto/N)";
            return false;
        }
        if (given && count != given) {
            reason = "SLURM_ARRAY_TASK_COUNT is " + std::to_string(count) + ", but auto/" + std::to_string(given) +
                     " asks for " + std::to_string(given) + " parts";
            return false;
        }
    } else {
        count = given;
    }
    // A list such as --array=1,3,7 has MIN 1, STEP 1, COUNT 3 and MAX 7: not one range.
    int64_t max = 0;
    if (has(env, "SLURM_ARRAY_TASK_MAX")) {
        if (!variable(env, "SLURM_ARRAY_TASK_MAX", max, reason)) return false;
        // No overflow here: count and step are each at most kMaxJobParts, so the product stays
        // near 10^14. Without SLURM_ARRAY_TASK_MAX this test is skipped and only the one on the id
        // remains.
        if (max != min + (count - 1) * step) {
            reason = "SLURM_ARRAY_TASK_MAX is " + std::to_string(max) + ", but " + std::to_string(count) +
                     " tasks from " + std::to_string(min) + " by " + std::to_string(step) + " end at " +
                     std::to_string(min + (count - 1) * step) +
                     " (an array of a list, not a range?): auto numbers an array of one range, such as --array=1-" +
                     std::to_string(count);
            return false;
        }
    }
    // The id < min test comes first, so the remainder and quotient work on a non-negative
    // difference. A count of 0 is refused here too, as no quotient is below it.
    if (id < min || (id - min) % step != 0 || (id - min) / step >= count) {
        reason = "SLURM_ARRAY_TASK_ID " + std::to_string(id) + " is not one of " + std::to_string(count) +
                 " tasks from " + std::to_string(min) + " by " + std::to_string(step) +
                 " (SLURM_ARRAY_TASK_MIN, _STEP, _COUNT): auto numbers an array of one range, such as --array=1-" +
                 std::to_string(count);
        return false;
    }
    // With MIN 1, STEP 3 and COUNT 4 the ids are 1, 4, 7 and 10; id 7 gives (7 - 1) / 3 + 1 = part
    // 3.
    out = JobPart{(id - min) / step + 1, count, "SLURM_ARRAY_TASK_ID"};
    return true;
}

// An index counted from `base` (0 or 1) in variable `name`, of `count` parts.
bool fromIndex(const Environment& env, const char* name, int64_t base, int64_t count, JobPart& out,
               std::string& reason) {
    int64_t v = 0;
    if (!variable(env, name, v, reason)) return false;
    // For 4 parts, base 0 accepts 0..3 and base 1 accepts 1..4; both come out as parts 1..4.
    if (v < base || v - base >= count) {
        reason = std::string(name) + " is " + std::to_string(v) + ", outside " + std::to_string(base) + ".." +
                 std::to_string(count - 1 + base) + " for " + std::to_string(count) + " parts";
        return false;
    }
    out = JobPart{v - base + 1, count, name};
    return true;
}
}  // namespace

Environment currentEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        // Split at the first '=', because a value may contain more of them. An entry without one
        // is skipped, and emplace keeps the first of two entries with the same name.
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

bool readJobPart(const std::string& text, const Environment& env, JobPart& out, std::string& reason) {
    out = JobPart{};
    const size_t slash = text.find('/');
    // Without a slash, find returns npos and substr takes the whole text, so a bare "auto" ends up
    // in k.
    const std::string k = text.substr(0, slash);
    const std::string n = slash == std::string::npos ? "" : text.substr(slash + 1);
    int64_t count = 0;
    // An N below 1 is refused, which leaves count 0 free to mean "no N given" from here on.
    // "auto/" fails as well, since wholeNumber rejects an empty string.
    if (slash != std::string::npos && (!wholeNumber(n, count) || count < 1)) {
        reason = "'" + text + "': N must be a whole number from 1 to " + std::to_string(kMaxJobParts);
        return false;
    }
    if (k != "auto") {
        int64_t index = 0;
        if (slash == std::string::npos || !wholeNumber(k, index)) {
            reason = "'" + text + "': expected K/N (such as 3/8), auto or auto/N";
            return false;
        }
        if (index < 1 || index > count) {
            reason = "'" + text + "': K must be from 1 to " + std::to_string(count);
            return false;
        }
        out = JobPart{index, count, ""};
        return true;
    }
    // Which job systems numbered this process.
    struct System {
        const char* variable;
        const char* name;
    };
    const System systems[] = {{"SLURM_ARRAY_TASK_ID", "a Slurm job array"},
                              {"JOB_COMPLETION_INDEX", "a Kubernetes Indexed Job"},
                              {"PARALLEL_SEQ", "GNU parallel"}};
    // Points into the local systems array, so these pointers must not outlive this call.
    std::vector<const System*> found;
    for (const System& s : systems)
        if (has(env, s.variable)) found.push_back(&s);
    if (found.empty()) {
        reason = "'" + text +
                 "': no job system numbered this process (SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX and "
                 "PARALLEL_SEQ are not set); give K/N";
        return false;
    }
    // Two indexes may disagree, for instance when GNU parallel runs inside a Slurm array task, so
    // neither is preferred. The message names the first two found.
    if (found.size() > 1) {
        reason = "'" + text + "': both " + found[0]->variable + " (" + found[0]->name + ") and " +
                 found[1]->variable + " (" + found[1]->name + ") are set; give K/N";
        return false;
    }
    const std::string which = found[0]->variable;
    if (which == "SLURM_ARRAY_TASK_ID") {
        // A count of 0 tells fromSlurm to take the count from Slurm's own variable.
        if (!fromSlurm(env, count, out, reason)) {
            reason = "'" + text + "': " + reason;
            return false;
        }
        return true;
    }
    // The other two systems are read for an index alone, so the count has to come from auto/N.
    if (!count) {
        reason = "'" + text + "': " + which + " gives " + found[0]->name +
                 "'s index but not how many parts there are; give auto/N";
        return false;
    }
    const bool ok = which == "JOB_COMPLETION_INDEX" ? fromIndex(env, "JOB_COMPLETION_INDEX", 0, count, out, reason)
                                                    : fromIndex(env, "PARALLEL_SEQ", 1, count, out, reason);
    if (!ok) reason = "'" + text + "': " + reason;
    return ok;
}
