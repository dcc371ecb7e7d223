// skewbit-render's command line, run as a child process: a table of usage and
// file errors (exit status, the one-line message, nothing left behind), then the
// modes that write: standard output, formats, folders and sweeps.
#include "ofUtils.h"
#include "render_test_util.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// What a row needs beyond in.png, which each case gets anyway. A row has room for one value, so a
// case that needs two kinds of setup needs a new enumerator. StandardInput is the odd one: it adds
// nothing to the folder and changes how the tool is started.
enum class Prep { None, ExistingOutput, ExistingGif, OutputIsFolder, InputFolder, TextFile, TruncatedPng, StandardInput };

// One command line and the failure it must end in. The rows fill the fields by position, so a new
// field belongs at the end or every row in both tables has to change. Only the first table's loop
// acts on prep; the second one ignores it.
struct CliCase {
    const char* name;
    Prep prep;
    std::vector<std::string> args;  // {in} fixture picture, {out} output file, {dir} scratch folder
    // 2 for a command line that is refused, 1 for trouble with a file or picture. It also sets how
    // many lines are expected on standard error.
    int status;
    // Matched as a substring, so a row can stop before wording that may vary. A row ending in a
    // newline pins the end of the message too: nothing may follow the folder name there.
    std::string errHas;             // expected in the message, after substitution
};

// Replaces every occurrence of each placeholder, as some messages hold {dir} twice. With a scratch
// folder /tmp/x, "{in}/out.png" becomes "/tmp/x/in.png/out.png", a path below a plain file.
std::string substitute(std::string s, const ScratchDir& dir) {
    const std::pair<std::string, std::string> names[] = {
        {"{in}", dir / "in.png"}, {"{out}", dir / "out.png"}, {"{dir}", dir.path()}};
    // The search starts again from the front after each replacement, so the loop ends only if no
    // value contains its own key. A scratch path with the text {dir} in it would keep it running.
    for (const auto& [key, value] : names)
        for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    return s;
}

// Counts newlines, not pieces of text: a message without its final newline counts as 0 lines and
// fails the one-line checks.
size_t lineCount(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

// Renders one picture and returns the decoded pixels, as the reference for other ways of running
// the tool. --force lets callers reuse one output name in a loop. The status check is EXPECT
// because ASSERT needs a function returning void; after a failed run the read is still tried.
Rgb renderToFile(const std::vector<std::string>& options, const std::string& input, const std::string& output) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--force", input, output});
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return readRgb(output);
}
}  // namespace

TEST(RenderCli, ErrorsExitWithOneLineAndLeaveNothingBehind) {
    // The sweep rows fail on arithmetic: offset:10:0:5 starts at 10 and steps up, so it cannot
    // reach 0, and offset:0:2000000000:1 would make 2000000001 frames against a limit of 10000.
    // Rows that name an existing target without --force expect status 1, as the command line
    // itself is sound.
    const std::vector<CliCase> cases{
        {"no arguments", Prep::None, {}, 2, "INPUT is required"},
        {"unknown option", Prep::None, {"--bogus", "{in}", "{out}"}, 2, "--bogus"},
        {"interval below 1", Prep::None, {"--interval", "0", "{in}", "{out}"}, 2, "--interval"},
        {"offset not a number", Prep::None, {"--offset", "ten", "{in}", "{out}"}, 2, "--offset"},
        {"output missing", Prep::None, {"{in}"}, 2, "OUTPUT is required"},
        {"sweep too short", Prep::None, {"--sweep", "offset:1:2", "--frames-dir", "{dir}/f", "{in}"}, 2, "PARAM:FROM:TO:STEP"},
        {"sweep unknown parameter", Prep::None, {"--sweep", "speed:1:2:1", "--frames-dir", "{dir}/f", "{in}"}, 2, "unknown parameter"},
        {"sweep step away from TO", Prep::None, {"--sweep", "offset:10:0:5", "--frames-dir", "{dir}/f", "{in}"}, 2, "does not lead"},
        {"sweep step zero", Prep::None, {"--sweep", "paint:0:10:0", "--frames-dir", "{dir}/f", "{in}"}, 2, "does not lead"},
        {"sweep interval 0", Prep::None, {"--sweep", "interval:0:4:1", "--frames-dir", "{dir}/f", "{in}"}, 2, "at least 1"},
        {"sweep too many frames", Prep::None, {"--sweep", "offset:0:2000000000:1", "--gif", "{in}", "{dir}/s.gif"}, 2, "at most 10000"},
        {"sweep without target", Prep::None, {"--sweep", "offset:0:10:5", "{in}"}, 2, "needs --frames-dir"},
        {"sweep OUTPUT without --gif", Prep::None, {"--sweep", "offset:0:10:5", "--frames-dir", "{dir}/f", "{in}", "{out}"}, 2, "add --gif"},
        {"gif without sweep", Prep::None, {"--gif", "{in}", "{dir}/s.gif"}, 2, "--sweep"},
        {"frames-dir without sweep", Prep::None, {"--frames-dir", "{dir}/f", "{in}", "{out}"}, 2, "--sweep"},
        {"delay without gif", Prep::None, {"--delay-ms", "50", "{in}", "{out}"}, 2, "--gif"},
        {"gif to standard output", Prep::None, {"--sweep", "offset:0:10:5", "--gif", "{in}", "-"}, 2, "standard output"},
        {"gif named .png", Prep::None, {"--sweep", "offset:0:10:5", "--gif", "{in}", "{out}"}, 2, "should end in .gif"},
        {"unknown extension", Prep::None, {"{in}", "{dir}/out.xyz"}, 2, "unknown picture format '.xyz'"},
        {"input is output", Prep::None, {"--force", "{in}", "{dir}/./in.png"}, 2, "same file"},
        {"folder to file", Prep::InputFolder, {"{dir}/pics", "{in}"}, 2, "must be a folder"},
        {"folder onto itself", Prep::InputFolder, {"{dir}/pics", "{dir}/pics/"}, 2, "same folder"},
        {"input missing", Prep::None, {"{dir}/missing.png", "{out}"}, 1, "{dir}/missing.png: missing: no such file"},
        {"input not a picture", Prep::TextFile, {"{dir}/notes.txt", "{out}"}, 1, "{dir}/notes.txt: unknown format"},
        {"input damaged", Prep::TruncatedPng, {"{dir}/cut.png", "{out}"}, 1, "{dir}/cut.png: damaged: "},
        {"output folder missing", Prep::None, {"{in}", "{dir}/no/out.png"}, 1, "{dir}/no/out.png: no such folder: {dir}/no\n"},
        {"OUTPUT a missing folder", Prep::None, {"{in}", "{dir}/no/"}, 1,
         "{dir}/no/: no such folder (OUTPUT here is a file, such as {dir}/no/glitched.png)\n"},
        {"OUTPUT a missing folder, from standard input", Prep::StandardInput, {"-", "{dir}/no/"}, 1,
         "{dir}/no/: no such folder (OUTPUT here is a file, such as {dir}/no/glitched.png)\n"},
        {"output under a file", Prep::None, {"{in}", "{in}/out.png"}, 1, "{in}/out.png: Not a directory"},
        {"output exists", Prep::ExistingOutput, {"{in}", "{out}"}, 1, "{out}: already exists (use --force"},
        {"gif exists", Prep::ExistingGif, {"--sweep", "offset:0:10:5", "--gif", "{in}", "{dir}/s.gif"}, 1, "{dir}/s.gif: already exists"},
        {"output is a folder", Prep::OutputIsFolder, {"--force", "{in}", "{out}"}, 1, "{out}: is a folder"},
        {"offset in hex", Prep::None, {"--offset", "0x10", "{in}", "{out}"}, 2, "--offset: '0x10' is not a whole decimal number"},
        {"offset empty", Prep::None, {"--offset", "", "{in}", "{out}"}, 2, "--offset: '' is not a whole decimal number"},
        {"paint with exponent", Prep::None, {"--paint", "1e3", "{in}", "{out}"}, 2, "--paint: '1e3' is not"},
        {"interval with two signs", Prep::None, {"--interval", "+-1", "{in}", "{out}"}, 2, "--interval: '+-1' is not"},
        {"offset past int", Prep::None, {"--offset", "2147483648", "{in}", "{out}"}, 2, "--offset: 2147483648 is out of range"},
        {"jobs 0", Prep::None, {"--jobs", "0", "{in}", "{out}"}, 2, "--jobs: 0 is out of range (1 to 256)"},
        {"delay in hex", Prep::None, {"--sweep", "offset:0:10:5", "--gif", "--delay-ms", "0x10", "{in}", "{dir}/s.gif"}, 2, "--delay-ms: '0x10'"},
        {"sweep in hex", Prep::None, {"--sweep", "offset:0x0:10:5", "--frames-dir", "{dir}/f", "{in}"}, 2, "whole decimal numbers"},
        {"empty OUTPUT", Prep::None, {"{in}", ""}, 2, "OUTPUT is empty"},
        {"empty INPUT", Prep::None, {"", "{out}"}, 2, "INPUT is empty"},
        {"format that is read only", Prep::None, {"{in}", "{dir}/out.jxr"}, 2, "cannot write JPEG-XR pictures"},
        {"ICO cannot hold the picture", Prep::None, {"{in}", "{dir}/out.ico"}, 1, "{dir}/out.ico: ICO pictures are square, 16 to 256 pixels a side; this one is 320 x 240"},
        {"empty standard input", Prep::None, {"-", "{out}"}, 1, "standard input: empty file"},
    };
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that nothing one case leaves can satisfy or upset the
        // listing of the next.
        ScratchDir dir;
        writeFixture("rgb", dir / "in.png");
        // Three bytes that no render could produce, so reading them back afterwards shows that the
        // file was left alone.
        if (c.prep == Prep::ExistingOutput) writeFile(dir / "out.png", "old");
        if (c.prep == Prep::ExistingGif) writeFile(dir / "s.gif", "old");
        // The row that uses this passes --force, so it shows that --force does not extend to
        // replacing a folder.
        if (c.prep == Prep::OutputIsFolder) fs::create_directory(dir / "out.png");
        if (c.prep == Prep::InputFolder) {
            fs::create_directory(dir / "pics");
            // The folder holds a good picture, so the rows using it can fail only over their
            // OUTPUT, not over an empty input.
            writeFixture("grey", dir / "pics/grey.png");
        }
        if (c.prep == Prep::TextFile) writeFile(dir / "notes.txt", "not a picture\n");
        // The PNG signature and IHDR chunk take the first 33 bytes, so the 200 kept still name the
        // format and the size but hold little picture data. The expected result is "damaged" with
        // status 1, not "unknown format".
        if (c.prep == Prep::TruncatedPng) writeFile(dir / "cut.png", readFile(dir / "in.png").substr(0, 200));
        // Taken after the preparation and before the run, so the comparison below sees what the
        // tool did and nothing else. The listing holds names, not contents, hence the separate
        // checks of "old" at the end.
        const std::vector<std::string> before = listFolder(dir.path());

        std::vector<std::string> args;
        // Empty arguments pass through as they are: the empty INPUT and OUTPUT rows depend on the
        // tool receiving a real argument of length zero.
        for (const std::string& a : c.args) args.push_back(substitute(a, dir));
        ToolStart start;
        // A valid picture on standard input leaves the missing folder as the one thing wrong. Rows
        // that read "-" without this get an empty standard input, which the last row relies on.
        if (c.prep == Prep::StandardInput) start.stdinPath = dir / "in.png";
        const ToolRun run = runTool(args, start);

        // EXPECT rather than ASSERT, so one bad row does not hide the rows after it; the trace
        // gives the row's name.
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(substitute(c.errHas, dir)), std::string::npos) << run.err;
        EXPECT_EQ(lineCount(run.err), c.status == 2 ? 2u : 1u) << run.err;  // message (+ usage)
        // Standard output is where "-" sends the picture, so errors and usage must stay off it
        // even when no picture is made.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(listFolder(dir.path()), before) << "files were created or removed";
        if (c.prep == Prep::ExistingOutput) {
            EXPECT_EQ(readFile(dir / "out.png"), "old");
        }
        if (c.prep == Prep::ExistingGif) {
            EXPECT_EQ(readFile(dir / "s.gif"), "old");
        }
    }
}

// Option errors name their culprit first: the misspelt key, the unknown option (not
// the OUTPUT it pushed out), the missing INPUT (not the OUTPUT folder), the number
// out of range (not "not a number").
TEST(RenderCli, OptionErrorsNameTheCulprit) {
    // The number rows show that the message quotes the text as typed: 0300 is read as decimal 300,
    // above 256, and is still printed as 0300. 99999999999999999999 does not fit in 64 bits
    // either, so being out of range has to be recognised without a converted value to compare.
    const std::vector<CliCase> cases{
        {"key typo", Prep::None, {"--keys", "right rigth", "{in}", "{out}"}, 2, "skewbit-render: --keys: 'rigth' is not a key"},
        {"key typo at a time", Prep::None, {"--keys-at", "0:rigth", "{in}", "{dir}/o.mkv"}, 2, "--keys-at: unknown key 'rigth'"},
        {"unknown option", Prep::None, {"--seed", "5", "{in}", "{out}"}, 2, "skewbit-render: --seed: unknown option"},
        {"unknown option with a value", Prep::None, {"--seed=5", "{in}", "{out}"}, 2, "skewbit-render: --seed: unknown option"},
        {"missing INPUT folder", Prep::None, {"{dir}/nosuch/", "{dir}/out/"}, 1, "skewbit-render: {dir}/nosuch/: missing: no such file"},
        {"missing INPUT clip", Prep::None, {"{dir}/nosuch.mp4", "{dir}/o.mkv"}, 1, "skewbit-render: {dir}/nosuch.mp4: missing: no such file"},
        {"offset past int", Prep::None, {"--offset", "99999999999999999999", "{in}", "{out}"}, 2, "--offset: 99999999999999999999 is out of range (-2147483648 to 2147483647)"},
        {"interval below its range", Prep::None, {"--interval", "0", "{in}", "{out}"}, 2, "--interval: 0 is out of range (1 to 2147483647)"},
        {"jobs above its range", Prep::None, {"--jobs", "0300", "{in}", "{out}"}, 2, "--jobs: 0300 is out of range (1 to 256)"},
    };
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeFixture("rgb", dir / "in.png");
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(substitute(a, dir));
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(substitute(c.errHas, dir)), std::string::npos) << run.err;
        EXPECT_EQ(lineCount(run.err), c.status == 2 ? 2u : 1u) << run.err;
        // An exact list, since each case here starts with in.png alone. It also shows that the
        // missing INPUT folder row did not create its OUTPUT folder.
        EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"in.png"});
    }
    // Single characters the window ignores stay accepted, and change nothing.
    ScratchDir dir;
    writeFixture("rgb", dir / "in.png");
    // The two runs differ in nothing but the key list, so equal pixels mean that neither list had
    // an effect the other lacked.
    EXPECT_EQ(renderToFile({"--keys", "x A esc"}, dir / "in.png", dir / "a.png").bytes,
              renderToFile({"--keys", "q q q"}, dir / "in.png", dir / "b.png").bytes);
}

// On a terminal the progress bar is drawn with carriage returns; an error line
// clears it first, so what the terminal shows on that line is the message alone.
TEST(RenderCli, ErrorLinesNeverShareTheProgressBarsLine) {
    ScratchDir dir;
    fs::create_directory(dir / "pics");
    // Names p10 to p21, two digits each, so that name order is number order and the damaged p15b
    // falls in the middle of the run, with good pictures on both sides of it.
    for (int i = 0; i < 12; ++i) writeFixture("grey", dir / ("pics/p" + std::to_string(10 + i) + ".png"));
    // The eight signature bytes are right and the rest is not, so the file counts as a picture,
    // the thirteenth in the bar's total, and fails when it is decoded.
    writeFile(dir / "pics/p15b.png", "\x89PNG\r\n\x1a\n broken");
    // A pseudo-terminal: the tool gets the other end as standard error and sees a terminal, while
    // the test reads here what would be shown. O_NOCTTY keeps it from becoming the test's own
    // controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The other end cannot be opened until it is granted and unlocked, so both calls come before
    // the tool is started.
    ASSERT_EQ(unlockpt(master), 0);
    ToolStart start;
    start.stderrPath = ptsname(master);
    RunningTool tool({"--jobs", "2", dir / "pics", dir / "out"}, start);
    std::string screen;
    // The output is read while the tool runs, because a terminal's buffer is small and a full one
    // would block the tool's writes. The state is sampled before the reading, so once the tool has
    // ended one more round, with the longer wait of 200 ms, collects what it wrote last.
    for (bool more = true; more;) {
        more = tool.running();
        pollfd pfd{master, POLLIN, 0};
        while (poll(&pfd, 1, more ? 20 : 200) > 0) {
            char buf[4096];
            // On Linux, reading this end fails once the other end is closed. That ends the inner
            // loop only; the outer one goes on until the process is gone.
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            screen.append(buf, static_cast<size_t>(n));
        }
    }
    close(master);
    // One picture out of thirteen failed, which is enough for status 1 although the run went on to
    // the end.
    EXPECT_EQ(tool.wait().status, 1);
    EXPECT_NE(screen.find("] 13/13"), std::string::npos) << screen;  // the bar was drawn
    size_t messages = 0;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("skewbit-render:") == std::string::npos) continue;
        ++messages;
        // This has to go before the search below, which would otherwise find this CR as the last
        // one and leave an empty string.
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the terminal's own CR before LF
        // Text after the last carriage return is drawn over what came before it. For "bar", CR,
        // blanks, CR, "skewbit-render: ..." this keeps the part from "skewbit-render" on; a line
        // without a CR is kept whole.
        const std::string shown = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
        // rfind with position 0 can match only at the start, so this is a prefix test: anything of
        // the bar left in front of the message fails it.
        EXPECT_EQ(shown.rfind("skewbit-render: " + dir / "pics/p15b.png: ", 0), 0u) << line;
    }
    EXPECT_EQ(messages, 1u) << screen;
}

// Both are answered with status 0 though no INPUT is given, whereas a bare command line is an
// error with status 2.
TEST(RenderCli, HelpAndVersionGoToStandardOutput) {
    const ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: skewbit-render"), std::string::npos);
    EXPECT_NE(help.out.find("--sweep"), std::string::npos);
    const ToolRun version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("skewbit-render ", 0), 0u) << version.out;
}

// The counterpart of the "output exists" row. "old" is no picture, so a width of 320 shows that
// the file really was replaced.
TEST(RenderCli, ForceReplacesAnExistingOutput) {
    ScratchDir dir;
    writeFixture("rgb", dir / "in.png");
    writeFile(dir / "out.png", "old");
    const ToolRun run = runTool({"--force", dir / "in.png", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readRgb(dir / "out.png").width, 320);
    // Any temporary file used for the replacement must be gone by the end.
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.png", "out.png"}));
}

// Standard output carries exactly one PNG: its chunks from the signature to IEND and
// not a byte more, also when a warning goes to standard error.
void expectOnePngAndNothingElse(const std::string& out) {
    static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
    ASSERT_GE(out.size(), kSignature.size());
    ASSERT_EQ(out.substr(0, 8), kSignature);
    size_t at = 8;
    std::string type;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, so the next one starts 12 +
    // length further on. IEND has no data and moves the position by 12, to the exact end of the
    // file.
    while (type != "IEND") {
        // Guards the reads below. A length that points past the end is caught here in the next
        // round or, if the chunk was IEND, by the final comparison.
        ASSERT_LE(at + 12, out.size()) << "standard output ends inside a chunk";
        // Without the step through uint8_t, bytes from 0x80 up would be sign-extended where char
        // is signed and would spoil the length.
        const uint32_t length = (uint32_t(uint8_t(out[at])) << 24) | (uint32_t(uint8_t(out[at + 1])) << 16) |
                                (uint32_t(uint8_t(out[at + 2])) << 8) | uint32_t(uint8_t(out[at + 3]));
        type = out.substr(at + 4, 4);
        at += 12 + static_cast<size_t>(length);
    }
    EXPECT_EQ(at, out.size()) << "bytes after the PNG on standard output";
}

TEST(RenderCli, DashWritesThePngToStandardOutput) {
    ScratchDir dir;
    writeFixture("alpha", dir / "in.png");
    const ToolRun run = runTool({"--paint", "3000", dir / "in.png", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expectOnePngAndNothingElse(run.out);
    writeFile(dir / "stdout.png", run.out);
    const Rgb piped = readRgb(dir / "stdout.png");
    // Decoded pixels are compared, so this holds whatever encoding standard output gets.
    EXPECT_EQ(piped.bytes, renderToFile({"--paint", "3000"}, dir / "in.png", dir / "file.png").bytes);

    // A damaged picture: the warning is on standard error, the picture alone on standard output.
    writeFixture("rgb", dir / "whole.png");
    const std::string whole = readFile(dir / "whole.png");
    writeFile(dir / "cut.png", whole.substr(0, whole.size() / 2));
    // With --timings as well, so that whatever this option prints must also keep clear of the
    // picture. The warning is searched for rather than compared whole; its exact line is checked
    // in ACutPictureRendersWithOneWarningLine.
    const ToolRun cut = runTool({"--timings", dir / "cut.png", "-"});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.err.find("warning: damaged"), std::string::npos) << cut.err;
    expectOnePngAndNothingElse(cut.out);
}

TEST(RenderCli, DashReadsThePictureFromStandardInput) {
    ScratchDir dir;
    writeFixture("grey", dir / "in.png");
    ToolStart start;
    start.stdinPath = dir / "in.png";
    const ToolRun piped = runTool({"--paint", "3000", "-", dir / "piped.png"}, start);
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Also creates file.png, which the whole-file comparison at the end of this test needs.
    EXPECT_EQ(readRgb(dir / "piped.png").bytes, renderToFile({"--paint", "3000"}, dir / "in.png", dir / "file.png").bytes);

    // Both ends piped, through a real pipe rather than a file on standard input.
    const std::string cmd = "cat '" + dir / "in.png" + "' | '" + SKEWBIT_RENDER_TOOL + "' --paint 3000 - - > '" +
                            dir / "both.png" + "'";
    // The status of a pipeline is that of its last command, here the tool, so a failing cat would
    // show up only through the tool's own error. The paths stand in single quotes and so must not
    // contain one.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The files are compared byte for byte: standard output gets the same PNG as a named file, not
    // just the same pixels.
    EXPECT_EQ(readFile(dir / "both.png"), readFile(dir / "file.png"));
}

TEST(RenderCli, NumbersAreDecimalWithLeadingZeros) {
    ScratchDir dir;
    writeFixture("rgb", dir / "in.png");
    // Read as octal, 010 would be 8 and 03000 would be 1536, so a parser that guesses the base
    // would give another picture. 07 is the same in both bases and checks only that the zero is
    // accepted.
    const Rgb zeros = renderToFile({"--offset", "010", "--interval", "07", "--paint", "+03000"}, dir / "in.png", dir / "a.png");
    const Rgb plain = renderToFile({"--offset", "10", "--interval", "7", "--paint", "3000"}, dir / "in.png", dir / "b.png");
    EXPECT_EQ(zeros.bytes, plain.bytes);
    // 8 is not an octal digit, so a parser that guesses the base would stop after the 0 or refuse
    // the number.
    const Rgb octalLooking = renderToFile({"--offset", "08"}, dir / "in.png", dir / "c.png");
    EXPECT_EQ(octalLooking.bytes, renderToFile({"--offset", "8"}, dir / "in.png", dir / "d.png").bytes);
}

TEST(RenderCli, OutputFormatFollowsTheExtension) {
    ScratchDir dir;
    writeFixture("rgb", dir / "in.png");
    const Rgb png = renderToFile({}, dir / "in.png", dir / "plain.png");
    const std::pair<const char*, FREE_IMAGE_FORMAT> formats[] = {
        {"out.png", FIF_PNG}, {"noextension", FIF_PNG}, {"out.jpg", FIF_JPEG},
        {"out.bmp", FIF_BMP}, {"out.tif", FIF_TIFF},   {"out.webp", FIF_WEBP}};
    for (const auto& [name, fif] : formats) {
        SCOPED_TRACE(name);
        const Rgb got = renderToFile({}, dir / "in.png", dir / name);
        // FreeImage looks at the file's first bytes here, so this checks what was written and not
        // what the file is called.
        EXPECT_EQ(FreeImage_GetFileType((dir / name).c_str(), 0), fif);
        EXPECT_EQ(got.width, 320);
        // JPEG and WebP are lossy as written here, so for these two the type and the width are all
        // that is compared.
        if (fif != FIF_JPEG && fif != FIF_WEBP) {
            EXPECT_EQ(got.bytes, png.bytes) << "lossless format changed pixels";
        }
    }
}

TEST(RenderCli, FolderInFolderOutRendersEachPictureUnderItsOwnName) {
    ScratchDir dir;
    const std::string in = dir / "pics", out = dir / "glitched";
    fs::create_directories(in + "/sub");
    // The fixtures are alpha, grey and rgb, as the output listing below shows. What is added after
    // them must be left out: a subfolder with a picture in it, a hidden file, a text file and a
    // link to nothing.
    for (const std::string& f : fixtureNames()) writeFixture(f, ofJoinPath(in, f + ".png"));
    writeFixture("rgb", in + "/sub/deep.png");
    writeFixture("rgb", in + "/.hidden.png");
    writeFile(in + "/notes.txt", "not a picture\n");
    fs::create_symlink(dir / "elsewhere.png", in + "/link.png");
    const std::vector<std::string> opts{"--paint", "9000", "--keys", "a z z"};

    std::vector<std::string> args = opts;
    args.insert(args.end(), {in, out});
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Not a terminal: no progress bar; what is not a picture is named, in one line.
    EXPECT_EQ(run.err, "skewbit-render: " + in + ": note: left out, not pictures: link.png (a broken link), notes.txt, "
                       "sub/; 1 hidden entry\n");
    // No sub and no deep.png: the run does not go down into subfolders.
    EXPECT_EQ(listFolder(out), (std::vector<std::string>{"alpha.png", "grey.png", "rgb.png"}));
    for (const std::string& f : fixtureNames()) {
        SCOPED_TRACE(f);
        // The reference goes to the scratch folder, not into out, where it would upset the later
        // listing and line counts.
        EXPECT_EQ(readRgb(ofJoinPath(out, f + ".png")).bytes,
                  renderToFile(opts, ofJoinPath(in, f + ".png"), dir / "single.png").bytes);
    }

    // Again into the same folder: existing pictures need --force. Of two inputs that
    // would make the same name, the second in name order is refused.
    writeFixture("grey", in + "/rgb.bmp");
    const ToolRun again = runTool({in, out});
    EXPECT_EQ(again.status, 1);
    // The note on what was left out, three lines for existing files (alpha.png, grey.png and
    // rgb.png as made from rgb.bmp) and one for the skipped rgb.png.
    EXPECT_EQ(lineCount(again.err), 5u) << again.err;
    EXPECT_NE(again.err.find(out + "/rgb.png: already exists"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("pics/rgb.png: skipped: rgb.png is already made from rgb.bmp"), std::string::npos)
        << again.err;
    const ToolRun forced = runTool({"--force", in, out});
    EXPECT_EQ(forced.status, 1);
    // --force removes the three lines about existing files; the note and the clash of names
    // remain, and the clash alone keeps the status at 1.
    EXPECT_EQ(lineCount(forced.err), 2u) << forced.err;
    EXPECT_EQ(listFolder(out), (std::vector<std::string>{"alpha.png", "grey.png", "rgb.png"}));
}

TEST(RenderCli, SweepWritesOneFramePerValueIntoFramesDir) {
    ScratchDir dir;
    writeFixture("rgb", dir / "in.png");
    // Both ends are included: from -20 to 20 in steps of 10 makes (20 + 20) / 10 + 1 = 5 frames.
    const ToolRun run = runTool({"--paint", "30000", "--keys", "a up", "--sweep", "offset:-20:20:10",
                                 "--frames-dir", dir / "frames", dir / "in.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(listFolder(dir / "frames"), (std::vector<std::string>{"frame-0001.png", "frame-0002.png",
                                                                     "frame-0003.png", "frame-0004.png",
                                                                     "frame-0005.png"}));
    const char* offsets[] = {"-20", "-10", "0", "10", "20"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(offsets[i]);
        // Each frame must equal a separate run with that offset, so nothing, such as the effect of
        // the keys, may carry over from one frame to the next.
        const Rgb single = renderToFile({"--paint", "30000", "--keys", "a up", "--offset", offsets[i]},
                                        dir / "in.png", dir / "single.png");
        // The fixed "000" fits single-digit frame numbers only; a sweep of ten or more needs real
        // padding.
        EXPECT_EQ(readRgb(dir / ("frames/frame-000" + std::to_string(i + 1) + ".png")).bytes, single.bytes);
    }
}

TEST(RenderCli, SweepGifHasOneFramePerValueWithTheDelay) {
    ScratchDir dir;
    writeFixture("grey", dir / "in.png");
    // Intervals 2, 4, 6 and 8, so four frames. One run fills both targets, the folder and the GIF.
    const ToolRun run = runTool({"--paint", "3000", "--sweep", "interval:2:8:2", "--gif", "--delay-ms", "70",
                                 "--frames-dir", dir / "frames", dir / "in.png", dir / "sweep.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"frames", "in.png", "sweep.gif"}));
    EXPECT_EQ(listFolder(dir / "frames").size(), 4u);

    // The flags are create_new off, read_only on and the page cache kept in memory, so checking
    // the file cannot change it.
    FIMULTIBITMAP* gif = FreeImage_OpenMultiBitmap(FIF_GIF, (dir / "sweep.gif").c_str(), FALSE, TRUE, TRUE);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(FreeImage_GetPageCount(gif), 4);
    for (int page = 0; page < FreeImage_GetPageCount(gif); ++page) {
        SCOPED_TRACE(page);
        FIBITMAP* frame = FreeImage_LockPage(gif, page);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(frame), 160u);
        EXPECT_EQ(FreeImage_GetHeight(frame), 120u);
        FITAG* tag = nullptr;
        ASSERT_TRUE(FreeImage_GetMetadata(FIMD_ANIMATION, frame, "FrameTime", &tag));
        // FreeImage gives the time in milliseconds while a GIF stores hundredths of a second. 70
        // is stored as 7 and comes back exactly; a delay that is not a multiple of 10 would not.
        EXPECT_EQ(*static_cast<const DWORD*>(FreeImage_GetTagValue(tag)), 70u);
        FreeImage_UnlockPage(gif, frame, FALSE);
    }
    FreeImage_CloseMultiBitmap(gif, 0);
}

// A picture cut short is rendered as far as it was read, with one warning line and
// exit status 0.
TEST(RenderCli, ACutPictureRendersWithOneWarningLine) {
    ScratchDir dir;
    writeFixture("rgb", dir / "in.png");
    const std::string whole = readFile(dir / "in.png");
    // Half of the file is enough to render, where the first 200 bytes of the same fixture are
    // refused with status 1 in the error table.
    writeFile(dir / "cut.png", whole.substr(0, whole.size() / 2));
    const ToolRun run = runTool({dir / "cut.png", dir / "out.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole of standard error is compared, so a second line of any kind would fail.
    EXPECT_EQ(run.err, "skewbit-render: " + (dir / "cut.png") + ": warning: damaged: file ends early; shown as far as it was read\n");
    const Rgb out = readRgb(dir / "out.png");
    // The full 320 x 240, although part of the data is missing: the cut does not shrink the
    // picture.
    EXPECT_EQ(out.width, 320);
    EXPECT_EQ(out.height, 240);
}

// Standard input that is no picture is refused once its first bytes are in, not
// after spooling gigabytes; a folder run that cannot write anything (a file size
// limit of 1000 bytes) leaves no new, empty OUTPUT folder.
TEST(RenderCli, EndlessInputAndFoldersThatWriteNothing) {
    ToolStart zeros;
    zeros.stdinPath = "/dev/zero";
    // Nothing can be created below /dev/null, yet the expected message is about the input, so the
    // input's format must be reported ahead of that. A tool that read to the end of /dev/zero
    // first would not return.
    const ToolRun endless = runTool({"-", "/dev/null/z.png"}, zeros);
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err, "skewbit-render: standard input: unknown format\n");

    ScratchDir dir;
    fs::create_directory(dir / "pics");
    writePatternPng(dir / "pics/a.png", 300, 200, 1);
    writePatternPng(dir / "pics/b.png", 300, 200, 2);
    // (--paint 0: the start value blanks all of so small a picture, which deflates to under 1000 bytes.)
    const ToolRun full =
        runProgram({"prlimit", "--fsize=1000", SKEWBIT_RENDER_TOOL, "--paint", "0", dir / "pics", dir / "out"});
    // Going over a file size limit also raises SIGXFSZ, which ends a process by default. Status 1
    // with a message for each picture shows that the tool gets the error instead and carries on to
    // the second one.
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_EQ(lineCount(full.err), 2u) << full.err;
    EXPECT_NE(full.err.find(dir / "out/a.png: File too large"), std::string::npos) << full.err;
    // Neither out nor any partly written file may remain.
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"pics"});
}
