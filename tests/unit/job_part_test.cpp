// Which part a process is: as given (K/N), or from Slurm's array variables,
// Kubernetes' completion index or GNU parallel's sequence number; each refusal names
// the variable (or the part of the text) that is missing or wrong.
#include "job_part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks how readJobPart turns a text and a set of variables into a part's index and count, and
// that currentEnvironment reports what this process has set. The first test is a table: a row
// holds the text, its own environment and the expected part or refusal, and one loop runs them
// all. These environments are built here and passed in, so the rows need no real job system. Only
// the second test changes the process's own environment, setting a variable before it reads them
// and removing it afterwards.
TEST(JobPart, ReadsPartsAndNamesWhatIsWrong) {
    const Environment none;
    // The base that the Slurm rows vary: task 3 of --array=1-4. Its place is (3 - 1) / 1 + 1 = 3
    // of 4, which here equals its id; the rows with MIN 0 tell the two apart.
    const Environment slurm = {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"},
                               {"SLURM_ARRAY_TASK_MAX", "4"}, {"SLURM_ARRAY_TASK_STEP", "1"},
                               {"SLURM_ARRAY_TASK_COUNT", "4"}};
    // Takes the environment by value, so a row gets a changed copy and slurm stays as it is for
    // the next. Calls nest, one variable each.
    auto with = [](Environment env, const std::string& name, const char* value) {
        // A null value removes the variable, while "" leaves it set but empty; the table expects
        // different refusals for the two: "is not set" and "is '', not a whole".
        if (value)
            env[name] = value;
        else
            env.erase(name);
        return env;
    };
    struct Case {
        const char* text;
        Environment env;
        int64_t index, count;      // 0 when refused
        std::string fromOrReason;  // the variable read, or a piece of the refusal
    };
    // Accepted parts count from 1. With MIN 0, STEP 4 and ID 12, the expected place is (12 - 0) /
    // 4 + 1 = 4.
    const std::vector<Case> cases = {
        {"3/8", none, 3, 8, ""},
        {"1/1", none, 1, 1, ""},
        {"08/08", none, 8, 8, ""},
        {"3/8", slurm, 3, 8, ""},  // given wins; the environment is not read
        {"0/8", none, 0, 0, "K must be from 1 to 8"},
        {"9/8", none, 0, 0, "K must be from 1 to 8"},
        {"3/0", none, 0, 0, "N must be a whole number"},
        {"3", none, 0, 0, "expected K/N"},
        {"-1/8", none, 0, 0, "expected K/N"},
        {"+1/8", none, 0, 0, "expected K/N"},
        {"1/8x", none, 0, 0, "N must be a whole number"},
        {"1/99999999999999999999", none, 0, 0, "N must be a whole number"},
        {"", none, 0, 0, "expected K/N"},
        {"{#}/4", none, 0, 0, "expected K/N"},  // a shell that left GNU parallel's braces
        {"auto", none, 0, 0, "no job system numbered this process"},
        // Slurm: --array=1-4, 0-3, 0-15:4; the task's place, not its id.
        {"auto", slurm, 3, 4, "SLURM_ARRAY_TASK_ID"},
        {"auto/4", slurm, 3, 4, "SLURM_ARRAY_TASK_ID"},
        {"auto", with(with(with(slurm, "SLURM_ARRAY_TASK_MIN", "0"), "SLURM_ARRAY_TASK_MAX", "3"), "SLURM_ARRAY_TASK_ID", "0"),
         1, 4, ""},
        {"auto",
         with(with(with(with(slurm, "SLURM_ARRAY_TASK_MIN", "0"), "SLURM_ARRAY_TASK_MAX", "12"),
                   "SLURM_ARRAY_TASK_STEP", "4"),
              "SLURM_ARRAY_TASK_ID", "12"),
         4, 4, ""},
        {"auto", with(slurm, "SLURM_ARRAY_TASK_STEP", nullptr), 3, 4, ""},
        {"auto", with(slurm, "SLURM_ARRAY_TASK_COUNT", nullptr), 0, 0, "SLURM_ARRAY_TASK_COUNT is not set"},
        {"auto/4", with(slurm, "SLURM_ARRAY_TASK_COUNT", nullptr), 3, 4, ""},
        {"auto/8", slurm, 0, 0, "SLURM_ARRAY_TASK_COUNT is 4, but auto/8"},
        {"auto", with(slurm, "SLURM_ARRAY_TASK_MIN", nullptr), 0, 0, "SLURM_ARRAY_TASK_MIN is not set"},
        {"auto", with(slurm, "SLURM_ARRAY_TASK_ID", "x3"), 0, 0, "SLURM_ARRAY_TASK_ID is 'x3', not a whole number"},
        {"auto", with(slurm, "SLURM_ARRAY_TASK_COUNT", ""), 0, 0, "SLURM_ARRAY_TASK_COUNT is '', not a whole"},
        {"auto", with(slurm, "SLURM_ARRAY_TASK_STEP", "0"), 0, 0, "SLURM_ARRAY_TASK_STEP is 0"},
        {"auto", with(slurm, "SLURM_ARRAY_TASK_ID", "7"), 0, 0, "SLURM_ARRAY_TASK_ID 7 is not one of 4 tasks"},
        {"auto", with(slurm, "SLURM_ARRAY_TASK_ID", "0"), 0, 0, "SLURM_ARRAY_TASK_ID 0 is not one of 4"},
        {"auto", with(with(slurm, "SLURM_ARRAY_TASK_STEP", "2"), "SLURM_ARRAY_TASK_ID", "2"), 0, 0,
         "--array=1-4"},
        // --array=1,3,7 as Slurm 22.05 describes it: MIN 1, STEP 1, COUNT 3, MAX 7.
        {"auto", with(with(with(slurm, "SLURM_ARRAY_TASK_MAX", "7"), "SLURM_ARRAY_TASK_COUNT", "3"),
                      "SLURM_ARRAY_TASK_ID", "3"),
         0, 0, "SLURM_ARRAY_TASK_MAX is 7, but 3 tasks from 1 by 1 end at 3"},
        {"auto", with(slurm, "SLURM_ARRAY_TASK_MAX", "4x"), 0, 0, "SLURM_ARRAY_TASK_MAX is '4x'"},
        // Kubernetes: 0-based, count given.
        {"auto/5", {{"JOB_COMPLETION_INDEX", "0"}}, 1, 5, "JOB_COMPLETION_INDEX"},
        {"auto/5", {{"JOB_COMPLETION_INDEX", "4"}}, 5, 5, "JOB_COMPLETION_INDEX"},
        {"auto/5", {{"JOB_COMPLETION_INDEX", "5"}}, 0, 0, "JOB_COMPLETION_INDEX is 5, outside 0..4"},
        {"auto", {{"JOB_COMPLETION_INDEX", "2"}}, 0, 0, "not how many parts there are; give auto/N"},
        {"auto/5", {{"JOB_COMPLETION_INDEX", "two"}}, 0, 0, "JOB_COMPLETION_INDEX is 'two'"},
        // GNU parallel: {#} as PARALLEL_SEQ, 1-based.
        {"auto/3", {{"PARALLEL_SEQ", "3"}}, 3, 3, "PARALLEL_SEQ"},
        {"auto/3", {{"PARALLEL_SEQ", "0"}}, 0, 0, "PARALLEL_SEQ is 0, outside 1..3"},
        {"auto/3", {{"PARALLEL_SEQ", "4"}, {"PARALLEL_JOBSLOT", "1"}}, 0, 0, "PARALLEL_SEQ is 4, outside 1..3"},
        {"auto", {{"PARALLEL_SEQ", "2"}}, 0, 0, "PARALLEL_SEQ gives GNU parallel's index"},
        {"auto/4", with(slurm, "PARALLEL_SEQ", "1"), 0, 0,
         "both SLURM_ARRAY_TASK_ID (a Slurm job array) and PARALLEL_SEQ (GNU parallel) are set; give K/N"},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so a value left by an earlier row cannot satisfy this one's
        // checks.
        JobPart part;
        std::string reason;
        const bool ok = readJobPart(c.text, c.env, part, reason);
        // An accepted index is at least 1, which leaves 0 free to mark a refusal.
        if (c.index) {
            EXPECT_TRUE(ok) << "'" << c.text << "': " << reason;
            EXPECT_EQ(part.index, c.index) << c.text;
            EXPECT_EQ(part.count, c.count) << c.text;
            // An empty string leaves the source unchecked in an accepted row.
            if (!c.fromOrReason.empty()) {
                EXPECT_EQ(part.from, c.fromOrReason) << c.text;
            }
        } else {
            EXPECT_FALSE(ok) << "'" << c.text << "' read as " << part.index << "/" << part.count;
            // A refusal row needs a non-empty piece here, since an empty one is found in any text
            // and would check nothing.
            EXPECT_NE(reason.find(c.fromOrReason), std::string::npos) << "'" << c.text << "': " << reason;
            // The reason must fit on one line.
            EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        }
    }
}

TEST(JobPart, CurrentEnvironmentIsTheProcesses) {
    // The value holds an '=' itself: only a split at the first '=' of "NAME=a=b" gives the right
    // name and value. The 1 overwrites a value already there.
    setenv("SKEWBIT_JOB_PART_TEST", "a=b", 1);
    const Environment env = currentEnvironment();
    // Stops the test here if the name is absent, before at() would throw.
    ASSERT_EQ(env.count("SKEWBIT_JOB_PART_TEST"), 1u);
    EXPECT_EQ(env.at("SKEWBIT_JOB_PART_TEST"), "a=b");
    unsetenv("SKEWBIT_JOB_PART_TEST");
}
