// lirra-cli run as a user runs it, against a hub of the tests' own on 127.0.0.1 serving
// generated random-weight networks, with its own settings and data folders.

#include "DownloadTestSupport.h"
#include "GeneratedFiles.h"
#include "HubServer.h"
#include "WordErrors.h"
#include "audrel/download/ModelNames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using audrel::testing::HubServer;
using audrel::testing::TemporaryFolder;
using lirra::testing::editDistance;
using lirra::testing::wordsOf;

const std::string unifiedRepo = "Audrelab/parakeet-unified-en-0.6b-gguf";
// Word errors of the demo model over the shipped recordings: 1 of 34 words (0.029) measured with
// the shipped model, three recordings word-perfect (tools/demo_model/README.md has its error rates
// on the evaluation sets). The bound leaves room for a retrained model, not for a broken engine.
constexpr double demoWordErrorBound = 0.15;
constexpr std::size_t demoExactRecordings = 3;
// The same recordings in dictations as people speak them, each dictation's word errors: 0.12 at
// most with the shipped model (36 s in three windows; one with silence around 0.09, the rest
// word-perfect). The model shipped before it learnt such dictations lost five of nine words of
// one with silence around (0.56) and 0.47 of the 36 s.
constexpr double demoDictationWordErrorBound = 0.25;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so `run`
// reads an empty stream when the program never wrote one.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unified networks the recognizer configures itself for, made once for the program.
const lirra::testing::GeneratedFiles& generatedModels()
{
    // A function-local static, so the script's output is generated on the first call and shared by
    // every test in the program. SetUp checks `failure()` so that each test stops with that text
    // instead of running against missing files.
    static const lirra::testing::GeneratedFiles models("tests/speech/make_speech_test_models.py");
    return models;
}

fs::path unifiedModel()
{
    // The unified model is one subfolder of the generated output. Tests either publish it on the
    // hub or pass it straight to `--model-folder`.
    return generatedModels() / "parakeet-unified-en-0.6b";
}

// A 16-bit PCM WAV file of interleaved samples.
void writePcmWav(const fs::path& path, int rate, int channels, const std::vector<std::int16_t>& samples)
{
    // Two bytes per 16-bit sample. For example, 2 s of stereo at 44100 Hz is 176400 samples, or
    // 352800 bytes.
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream out(path, std::ios::binary);
    // These write the host's byte order as it is, and WAV fields are little-endian, so the written
    // header is only right on a little-endian host.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk header and body
    // (8 + 16) and the data chunk header (8), which is 36, plus the samples.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    // A 16-byte fmt body, then format tag 1 for integer PCM.
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    // Bytes per second. For the fixture's 44100 Hz stereo file this is 44100 × 2 × 2 = 176400.
    u32(static_cast<std::uint32_t>(rate * channels * 2));
    // Block align is the bytes in one frame: two per channel.
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
}

// `channels` copies of a warbling tone (or silence) at `rate`.
void writeWav(const fs::path& path, int rate, int channels, double seconds, bool silent = false)
{
    // Truncates to whole frames. For example, 16000 Hz × 0.25 s gives 4000 frames.
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // A 300 Hz tone whose loudness swings with a 2 Hz sine, so it rises and falls twice a
        // second. Its peak of 9000 stays well inside the int16 range.
        const auto value = silent ? 0 : static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 300 * t) * std::sin(2 * M_PI * 2 * t));
        // Inserting the same value once per channel gives interleaved frames whose channels are
        // identical.
        samples.insert(samples.end(), static_cast<std::size_t>(channels), value);
    }
    writePcmWav(path, rate, channels, samples);
}

// The samples of a 16-bit PCM WAV file's data chunk.
std::vector<std::int16_t> readPcmWav(const fs::path& path)
{
    const std::string bytes = fileText(path);
    // Starts past the 12-byte RIFF header ("RIFF", size, "WAVE") and walks chunk by chunk. It
    // stops when fewer than 8 bytes remain for a chunk header.
    for (std::size_t chunk = 12; chunk + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        // The chunk size is read in host byte order, as in `writePcmWav`.
        std::memcpy(&size, bytes.data() + chunk + 4, 4);
        if (bytes.compare(chunk, 4, "data") == 0) {
            // Caps the declared size at the bytes actually left in the file, so an overstated or
            // cut-short data chunk yields only what is present. A trailing odd byte is dropped by
            // the halving. The format fields are not read: callers treat the result as 16 kHz
            // mono.
            std::vector<std::int16_t> samples(std::min<std::size_t>(size, bytes.size() - chunk - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + chunk + 8, samples.size() * 2);
            return samples;
        }
        // RIFF chunks are padded to an even length, so an odd-sized chunk is followed by one pad
        // byte before the next header.
        chunk += 8 + size + (size % 2);
    }
    // A file with no data chunk, or one that cannot be read, gives no samples.
    return {};
}

// The result of one program run. `status` stays -1 when the program could not be spawned.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets a fresh temporary home folder and its own hub server. `home` is declared before
// `hub` and is therefore built first.
class CliEndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The generated models are a precondition for every test here, so a generation failure
        // fails the test before anything runs.
        if (!generatedModels().failure().empty())
            GTEST_FAIL() << generatedModels().failure();
        // The shared input is 2 s of stereo at 44100 Hz, so the CLI has to convert both rate and
        // channel count. Tests below rely on the 2.0 s duration in JSON and on the SRT cues ending
        // at 00:00:02,000.
        writeWav(home / "speech.wav", 44100, 2, 2.0);
    }

    // Runs lirra-cli with the test's folders and hub; nothing else of the caller's environment
    // that could reach a network or the user's files. Standard output goes to `output` when given
    // (and is then not read back).
    Outcome run(const std::vector<std::string>& arguments, const fs::path& output = {})
    {
        // The environment is built from scratch rather than inherited. HOME and the XDG folders
        // point inside the temporary folder, and REGISTRY_URL points at the test hub, so downloads
        // and settings never reach the real user's files.
        std::vector<std::string> environment { "HOME=" + home.path().string(),
            "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
            "REGISTRY_URL=" + hub.baseURL(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8" };
        // A sanitizer build's settings reach the program too.
        for (const char* name : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS" })
            if (const char* value = std::getenv(name))
                environment.push_back(std::string(name) + "=" + value);
        // `LIRRA_CLI` is the program's path, given by the build. It serves as both the spawned
        // file and argv[0].
        std::vector<std::string> argv { LIRRA_CLI };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Both capture files are opened with O_TRUNC on every run, so each Outcome holds only the
        // output of that run.
        const fs::path outFile = home / "stdout", errFile = home / "stderr";

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is /dev/null, so the program never waits for typed input and does not see
        // a terminal there.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // A case can send standard output to a file of its own, such as /dev/full, to test how the
        // program reports a failed write.
        const fs::path& stdoutFile = output.empty() ? outFile : output;
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args, env;
        // The pointers point into the strings of `argv` and `environment`. Both vectors must stay
        // alive and unchanged until `posix_spawn` returns.
        for (std::string& word : argv)
            args.push_back(word.data());
        args.push_back(nullptr);
        for (std::string& entry : environment)
            env.push_back(entry.data());
        env.push_back(nullptr);
        pid_t pid = 0;
        Outcome outcome;
        if (posix_spawn(&pid, LIRRA_CLI, &actions, nullptr, args.data(), env.data()) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // A death by signal becomes 128 + signal number, as shells report it. For example, an
            // abort (signal 6) becomes 134, so it can never be mistaken for the program's own exit
            // status 6.
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        // With standard output redirected, `out` stays empty. The bad-input cases that use
        // /dev/full compare it with "" on that basis.
        if (output.empty())
            outcome.out = fileText(outFile);
        outcome.err = fileText(errFile);
        return outcome;
    }

    // This is where `models prepare` puts the unified model: under XDG_DATA_HOME, in
    // lirra/models/<folder name>.
    fs::path unifiedFolder() const { return home / "data" / "lirra" / "models" / "parakeet-unified-en-0.6b"; }

    TemporaryFolder home;
    HubServer hub;
};

} // namespace

TEST_F(CliEndToEndTest, PreparesAModelFromTheHubThenListsItAsDownloaded)
{
    // Publishing the generated folder under `unifiedRepo` lets the CLI, through REGISTRY_URL,
    // download "unified" from this test's own hub.
    hub.publishFolder(unifiedRepo, unifiedModel());
    const Outcome before = run({ "models", "list" });
    ASSERT_EQ(before.status, 0) << before.err;
    // The column spacing is part of the check, so a change to the listing's layout breaks this
    // line.
    EXPECT_NE(before.out.find("unified      Parakeet Unified EN 0.6B   not downloaded"), std::string::npos) << before.out;

    const Outcome prepared = run({ "models", "prepare", "unified" });
    ASSERT_EQ(prepared.status, 0) << prepared.err;
    // On success, standard output holds only the prepared folder's path and a newline. Progress
    // goes to stderr.
    EXPECT_EQ(prepared.out, unifiedFolder().string() + "\n");
    // Not a terminal: plain progress lines, the download reaching 100 %, then loading.
    EXPECT_NE(prepared.err.find("unified: Downloading 100%\n"), std::string::npos) << prepared.err;
    EXPECT_NE(prepared.err.find("unified: Loading model\n"), std::string::npos) << prepared.err;
    EXPECT_TRUE(fs::is_regular_file(unifiedFolder() / "parakeet_unified_encoder_int8.gguf"));

    const Outcome after = run({ "models", "list" });
    EXPECT_NE(after.out.find("unified      Parakeet Unified EN 0.6B   downloaded"), std::string::npos) << after.out;
    // The request count is taken after the download and listing. The offline prepare below must
    // not add a single request.
    const int requests = hub.totalFileRequests();

    // Prepared once, the model needs the network no more.
    const Outcome again = run({ "models", "prepare", "unified", "--offline" });
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(hub.totalFileRequests(), requests);
}

TEST_F(CliEndToEndTest, TranscribesInTheThreeFormatsReusingOneModel)
{
    hub.publishFolder(unifiedRepo, unifiedModel());
    const Outcome text = run({ "transcribe", (home / "speech.wav").string(), "--model", "unified" });
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_FALSE(text.out.empty());
    // The first newline must be the last character, which means the plain text format is exactly
    // one line.
    EXPECT_EQ(text.out.find('\n'), text.out.size() - 1) << "one line: " << text.out;
    const std::string words = text.out.substr(0, text.out.size() - 1);

    const Outcome json = run({ "transcribe", (home / "speech.wav").string(), "--model=unified", "--format", "json" });
    ASSERT_EQ(json.status, 0) << json.err;
    // `parse` throws on output that is not valid JSON, which fails the test.
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed.at("file"), (home / "speech.wav").string());
    EXPECT_EQ(parsed.at("text"), words);
    // The duration is the file's 2 s, even though it was recorded at 44100 Hz stereo.
    EXPECT_NEAR(parsed.at("duration").get<double>(), 2.0, 1e-3);
    EXPECT_FALSE(parsed.contains("confidence")) << "the unified model gives none";

    const Outcome srt = run({ "transcribe", (home / "speech.wav").string(), "--format", "srt", "--model", "unified" });
    ASSERT_EQ(srt.status, 0) << srt.err;
    // No timings from the unified model: cues spread over the two seconds, every word in one.
    EXPECT_EQ(srt.out.rfind("1\n00:00:00,000 --> ", 0), 0u) << srt.out;
    EXPECT_NE(srt.out.find(" --> 00:00:02,000\n"), std::string::npos) << srt.out;
    std::string cueWords;
    std::istringstream cues(srt.out);
    // Reads each cue as a number line, a times line and one text line. The loop's increment then
    // consumes the blank separator line. This assumes every cue has exactly one line of text.
    for (std::string number, times, line; std::getline(cues, number) && std::getline(cues, times) && std::getline(cues, line);
         std::getline(cues, number))
        cueWords += (cueWords.empty() ? "" : " ") + line;
    EXPECT_EQ(cueWords, words);

    // Two files, one model: one line each, named.
    fs::copy_file(home / "speech.wav", home / "again.wav");
    const Outcome two
        = run({ "transcribe", (home / "speech.wav").string(), (home / "again.wav").string(), "--model", "unified" });
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out,
        (home / "speech.wav").string() + ": " + words + "\n" + (home / "again.wav").string() + ": " + words + "\n");
    // Exactly one line on stderr: a single model preparation serves both files.
    EXPECT_EQ(std::count(two.err.begin(), two.err.end(), '\n'), 1) << "one model preparation: " << two.err;
}

TEST_F(CliEndToEndTest, DictatesAFileThroughTheWholeSession)
{
    hub.publishFolder(unifiedRepo, unifiedModel());
    // The plain transcript of the same file is the reference the dictation's output must equal.
    const Outcome transcribed = run({ "transcribe", (home / "speech.wav").string(), "--model", "unified" });
    const Outcome dictated = run({ "dictate", "--audio", (home / "speech.wav").string(), "--model", "unified" });
    ASSERT_EQ(dictated.status, 0) << dictated.err;
    // The session delivers the trimmed final transcript of the whole recording.
    EXPECT_EQ(dictated.out, transcribed.out);
    std::size_t at = 0;
    // Each phase is searched from where the previous one was found, so the phases must appear in
    // this order. The second "] ready" has to come after "] inserting".
    for (const char* phase : { "] preparing", "] ready", "] recording", "] transcribing", "] inserting", "] ready" }) {
        at = dictated.err.find(phase, at);
        ASSERT_NE(at, std::string::npos) << phase << " missing or out of order in:\n" << dictated.err;
    }
}

TEST_F(CliEndToEndTest, AMissingModelInOfflineModeFailsWithoutTouchingTheNetwork)
{
    hub.publishFolder(unifiedRepo, unifiedModel());
    // The hub does publish the model, so the only thing stopping a download is `--offline`.
    const Outcome outcome = run({ "transcribe", (home / "speech.wav").string(), "--model", "unified", "--offline" });
    // 6 is the status for a model that is not available.
    EXPECT_EQ(outcome.status, 6);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
        "lirra-cli: the unified model is not on this computer and --offline allows no download: download it once "
        "with 'lirra-cli models prepare unified', or give --model-folder DIR\n");
    // Neither the listing nor any file was requested, which shows `--offline` stops before any
    // network access.
    EXPECT_EQ(hub.listingRequests(), 0);
    EXPECT_EQ(hub.totalFileRequests(), 0);
}

TEST_F(CliEndToEndTest, BadInputGetsOneClearLineAndItsOwnExitStatus)
{
    // Shorter than the shortest recording worth recognising (random weights hear words in real silence).
    writeWav(home / "silence.wav", 16000, 1, 0.25, true);
    // The temporary stream writes the text and closes at the end of the statement. The result is a
    // .wav name over bytes that are not audio.
    std::ofstream(home / "notes.wav") << "these are not samples\n";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
        // An empty output path keeps standard output captured. Only the /dev/full cases set it.
        fs::path output = {};
    };
    // The generated folder is passed directly with `--model-folder`, so no case needs the hub. The
    // final check that it got no file requests relies on this.
    const std::string folder = unifiedModel().string();
    const Case cases[] = {
        { { "transcribe", (home / "missing.wav").string(), "--model-folder", folder }, 4,
            "lirra-cli: cannot read " + (home / "missing.wav").string() + ": " },
        { { "transcribe", (home / "notes.wav").string(), "--model-folder", folder }, 4,
            "lirra-cli: cannot read " + (home / "notes.wav").string() + ": " },
        { { "transcribe", (home / "silence.wav").string(), "--model-folder", folder }, 5,
            "lirra-cli: no speech found in " + (home / "silence.wav").string() },
        { { "dictate", "--audio", (home / "silence.wav").string(), "--model-folder", folder }, 5,
            "lirra-cli: no speech found in " + (home / "silence.wav").string() },
        { { "transcribe", (home / "speech.wav").string(), "--model", "whisper" }, 3,
            "lirra-cli: unknown model 'whisper' (known models: unified, parakeetV2, parakeetV3)" },
        { { "transcribe", (home / "speech.wav").string(), "--model-folder", home.path().string() }, 6,
            "lirra-cli: The folder " + home.path().string() + " holds no speech model." },
        { { "transcribe", (home / "speech.wav").string(), "--format", "vtt" }, 2,
            "lirra-cli: unknown format 'vtt' (text, json or srt)" },
        { { "transcribe" }, 2, "lirra-cli: transcribe needs at least one audio file" },
        { { "transcribe", "a.wav", "--loud" }, 2, "lirra-cli: unknown option --loud" },
        { { "dictate", "--audio", "talk.wav", "--seconds", "2" }, 2, "lirra-cli: --seconds is for the microphone, not --audio" },
        { { "dictate", "--seconds", "0" }, 2, "lirra-cli: --seconds takes a number of seconds up to 3600" },
        { { "dictate", "--shortcut", "--audio", (home / "speech.wav").string(), "--model-folder", folder }, 1,
            "lirra-cli: No X display can be reached (DISPLAY is not set, or the X server refused the connection). The "
            "dictation shortcut is unavailable, and dictated text is left on the clipboard for you to paste." },
        { { "frobnicate" }, 2, "lirra-cli: unknown command 'frobnicate'" },
        { { "frobnicate", "--help" }, 2, "lirra-cli: unknown command 'frobnicate'" },
        // A value option never takes the next option as its value.
        { { "transcribe", (home / "speech.wav").string(), "--model", "--offline" }, 2, "lirra-cli: option --model needs a value" },
        { { "transcribe", (home / "speech.wav").string(), "--model-folder", "--offline" }, 2,
            "lirra-cli: option --model-folder needs a value" },
        { { "transcribe", (home / "speech.wav").string(), "--format" }, 2, "lirra-cli: option --format needs a value" },
        { { "transcribe", (home / "speech.wav").string(), "-f", "json" }, 2, "lirra-cli: unknown option -f" },
        { { "dictate", "--seconds", "-1" }, 2, "lirra-cli: option --seconds needs a value" },
        { { "status", "--bogus" }, 2, "lirra-cli: status takes no arguments" },
        { { "status", "extra" }, 2, "lirra-cli: status takes no arguments" },
        { { "dictate", "--audio", (home / "speech.wav").string(), "--model", "unified", "--offline" }, 6,
            "lirra-cli: the unified model is not on this computer and --offline allows no download: download it once "
            "with 'lirra-cli models prepare unified', or give --model-folder DIR" },
        { { "transcribe", (home / "speech.wav").string(), "--model-folder", folder }, 1,
            "lirra-cli: cannot write the result: No space left on device", "/dev/full" },
        { { "status" }, 1, "lirra-cli: cannot write the result: No space left on device", "/dev/full" },
        { { "clean", "--model", (home / "nonexistent.gguf").string(), "um hello" }, 9,
            "lirra-cli: no such file " + (home / "nonexistent.gguf").string() + " to use as the cleanup model" },
    };
    // Every case expects nothing on standard output: errors go to stderr only.
    for (const Case& c : cases) {
        const Outcome outcome = run(c.arguments, c.output);
        EXPECT_EQ(outcome.status, c.status) << c.arguments.front() << " " << outcome.err;
        EXPECT_EQ(outcome.out, "") << c.message;
        // The message must either begin stderr or begin one of its lines. Messages that end in ":
        // " are prefixes, because the system's error text follows them.
        EXPECT_EQ(outcome.err.rfind(c.message, 0) == 0 || outcome.err.find("\n" + c.message) != std::string::npos, true)
            << "expected " << c.message << " in:\n" << outcome.err;
    }
    // No case, including the `--model unified` ones, may download anything.
    EXPECT_EQ(hub.totalFileRequests(), 0);
}

// A model folder that cannot be used is "model not available" (6) with the file at fault named,
// never a failure blamed on the audio file, and never ggml's own lines on the terminal.
TEST_F(CliEndToEndTest, ABrokenModelFolderSaysWhichFileIsAtFault)
{
    namespace Names = audrel::ModelNames::ParakeetUnified;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string message; // FOLDER stands for the folder
    };
    // Returns a damage function that replaces one file's content, so a case can swap in bad text
    // such as an empty JSON object.
    const auto write = [](std::string_view file, std::string content) {
        return [file, content](const fs::path& folder) { std::ofstream(folder / file, std::ios::binary | std::ios::trunc) << content; };
    };
    const Case cases[] = {
        { "decoder missing", [](const fs::path& folder) { fs::remove(folder / Names::decoderFile); },
            "The model folder FOLDER lacks parakeet_unified_decoder.gguf." },
        { "joint and vocabulary missing",
            [](const fs::path& folder) { fs::remove(folder / Names::jointDecisionFile); fs::remove(folder / Names::vocab); },
            "The model folder FOLDER lacks parakeet_unified_joint_decision_single_step.gguf, vocab.json." },
        { "decoder swapped for the joint network",
            [](const fs::path& folder) { fs::copy_file(folder / Names::jointDecisionFile, folder / Names::decoderFile,
                                             fs::copy_options::overwrite_existing); },
            "FOLDER/parakeet_unified_decoder.gguf holds a audrel.rnnt_joint network, expected audrel.rnnt_predictor" },
        { "empty vocabulary", write(Names::vocab, "{}"), "Unified vocabulary holds no tokens: FOLDER/vocab.json" },
        // The first network opened, before anything else of ggml has been used.
        { "damaged network", write(Names::preprocessorFile, std::string("GGUF\x03\0\0\0\xff\xff\xff\xff\x01", 13)),
            "Damaged GGUF model file: FOLDER/parakeet_unified_preprocessor.gguf" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy in a folder named after the case, so damage from one case
        // never reaches another.
        const fs::path folder = home / "models" / c.name;
        fs::create_directories(folder.parent_path());
        fs::copy(unifiedModel(), folder);
        c.damage(folder);
        std::string message = c.message;
        // Puts the case's real folder path in place of the six-letter placeholder. Each message
        // contains FOLDER, so the `find` always succeeds.
        message.replace(message.find("FOLDER"), 6, folder.string());
        const Outcome outcome = run({ "transcribe", (home / "speech.wav").string(), "--model-folder", folder.string() });
        EXPECT_EQ(outcome.status, 6) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(message), std::string::npos) << "expected " << message << " in:\n" << outcome.err;
        // Output from the model library itself must be kept off the terminal.
        EXPECT_EQ(outcome.err.find("gguf_init"), std::string::npos) << "ggml's own lines reached stderr:\n" << outcome.err;
    }
}

// A metadata.json number of the wrong type or range makes the model unusable, with the key named.
TEST_F(CliEndToEndTest, AMetadataNumberOutOfItsTypeOrRangeNamesTheKey)
{
    const fs::path folder = home / "edited-model";
    // The copy is recursive, so the edit below changes only the test's copy, never the generated
    // model.
    fs::copy(unifiedModel(), folder, fs::copy_options::recursive);
    auto metadata = nlohmann::json::parse(std::ifstream(folder / "metadata.json"));
    // A number written as a JSON string must be rejected for its type, even though its value is in
    // range.
    metadata["sample_rate"] = "16000";
    std::ofstream(folder / "metadata.json") << metadata.dump();

    const Outcome outcome = run({ "transcribe", (home / "speech.wav").string(), "--model-folder", folder.string() });
    EXPECT_EQ(outcome.status, 6);
    EXPECT_EQ(outcome.out, "");
    // The whole of stderr is compared: one line, naming the file, the key, the allowed range and
    // the bad value.
    EXPECT_EQ(outcome.err, "lirra-cli: " + (folder / "metadata.json").string()
            + ": \"sample_rate\" must be a whole number from 1000 to 192000, not \"16000\".\n");
}

// One bad file in a batch costs the others nothing: each failure on stderr, a JSON line for every
// file, and the first failure's status.
TEST_F(CliEndToEndTest, ABatchGoesOnPastABadFile)
{
    writeWav(home / "silence.wav", 16000, 1, 0.25, true);
    const std::string missing = (home / "missing.wav").string(), speech = (home / "speech.wav").string(),
                      silence = (home / "silence.wav").string(), folder = unifiedModel().string();
    // Order: missing, then speech, then silence. Status 4 is the missing file's status (cannot
    // read). The later "no speech" (5) does not replace it, because the first failure decides.
    const Outcome text = run({ "transcribe", missing, speech, silence, "--model-folder", folder });
    EXPECT_EQ(text.status, 4) << text.err;
    EXPECT_EQ(text.out.rfind(speech + ": ", 0), 0u) << text.out;
    // Only the speech file gets a line on standard output. Failures appear only on stderr.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1) << text.out;
    EXPECT_NE(text.err.find("lirra-cli: cannot read " + missing + ": "), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("lirra-cli: no speech found in " + silence + "\n"), std::string::npos) << text.err;

    // With the silence first, the first failure is now "no speech", so the status becomes 5.
    const Outcome json = run({ "transcribe", silence, missing, speech, "--model-folder", folder, "--format", "json" });
    EXPECT_EQ(json.status, 5) << json.err;
    std::istringstream lines(json.out);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(lines, line);)
        records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 3u) << json.out;
    // A failed file's JSON record holds only the file and the error text, with no "text" key.
    EXPECT_EQ(records[0], nlohmann::json({ { "file", silence }, { "error", "no speech found in " + silence } }));
    EXPECT_EQ(records[1].at("file"), missing);
    EXPECT_EQ(records[1].at("error").get<std::string>().rfind("cannot read " + missing + ": ", 0), 0u) << records[1];
    EXPECT_EQ(records[2].at("file"), speech);
    EXPECT_FALSE(records[2].at("text").get<std::string>().empty());
    EXPECT_FALSE(records[2].contains("error"));
}

// Lower-case words without punctuation.

// The model shipped in models/demo (trained here on synthetic speech) hears the shipped espeak-ng
// recordings of sentences it never trained on, through the C++ engine, offline.
TEST_F(CliEndToEndTest, TheDemoModelTranscribesTheShippedRecordings)
{
    // The demo model and its recordings are read from the source tree, not generated, so
    // `--offline` must be enough.
    const fs::path samples = fs::path(LIRRA_SOURCE_DIR) / "models" / "demo-samples";
    const nlohmann::json texts = nlohmann::json::parse(fileText(samples / "texts.json"));
    std::vector<std::string> arguments { "transcribe" };
    // One argument per recording named in texts.json. The keys are file names inside the samples
    // folder.
    for (const auto& [file, _] : texts.items())
        arguments.push_back((samples / file).string());
    // `LIRRA_SOURCE_DIR` is a string literal, so the adjacent literal joins onto it at compile
    // time.
    for (const char* option : { "--model-folder", LIRRA_SOURCE_DIR "/models/demo", "--offline", "--format", "json" })
        arguments.push_back(option);
    const Outcome outcome = run(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    std::size_t errors = 0, words = 0, exact = 0;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json result = nlohmann::json::parse(line);
        // Results name files by full path, so the file name alone is used to look up the expected
        // text.
        const std::string expected = texts.at(fs::path(result.at("file").get<std::string>()).filename().string()).at("text");
        // The edit distance between word lists counts substitutions, insertions and deletions,
        // which is the number of word errors for that recording.
        const std::size_t wrong = editDistance(wordsOf(result.at("text")), wordsOf(expected));
        errors += wrong;
        words += wordsOf(expected).size();
        exact += wrong == 0 ? 1 : 0;
        // Records each heard transcript in the test report, to compare when a bound fails.
        RecordProperty(fs::path(result.at("file").get<std::string>()).filename().string(), result.at("text").get<std::string>());
    }
    // The 34 words of all expected texts are counted only for recordings that got an answer. A
    // missing result lowers the count and stops the test here.
    ASSERT_EQ(words, 34u) << "every recording answered:\n" << outcome.out;
    // For example, 1 error over 34 words is 0.029, under the 0.15 bound.
    EXPECT_LE(static_cast<double>(errors) / static_cast<double>(words), demoWordErrorBound) << outcome.out;
    EXPECT_GE(exact, demoExactRecordings) << outcome.out;
    // The demo run must never ask the hub even for a listing.
    EXPECT_EQ(hub.listingRequests(), 0);
}

// A shipped recording, or silence when `recording` is empty.
struct Piece {
    std::string recording;
    // Used only when `recording` is empty. Silence is written at 16000 samples a second.
    double silenceSeconds = 0;
};

// One synthetic dictation: the pieces joined in order into a single 16 kHz mono file, judged
// against its own word-error bound.
struct Dictation {
    std::string name;
    std::vector<Piece> pieces;
    double wordErrorBound;
};

// Dictations as people speak them, made from the shipped recordings: the key goes down before the
// first word and up after the last, sentences follow one another, and a long dictation reaches
// the engine as overlapping windows (36 s: three windows, two seams).
TEST_F(CliEndToEndTest, TheDemoModelHearsDictationsAsPeopleSpeakThem)
{
    const fs::path samples = fs::path(LIRRA_SOURCE_DIR) / "models" / "demo-samples";
    const nlohmann::json texts = nlohmann::json::parse(fileText(samples / "texts.json"));
    const std::string frank = "demo1-frank-found-one-money.wav", which = "demo2-which-can-you-finish.wav",
                      another = "demo3-another-document-was-just.wav", paul = "demo4-paul-discussed-the-last.wav";
    // One second of silence, placed before and after a single sentence.
    const Piece pause {"", 1.0};
    const std::vector<Piece> allFour { {frank}, {which}, {another}, {paul} };
    // All four recordings twice, then two more: ten recordings in all, which makes the long
    // dictation that spans several windows.
    std::vector<Piece> threeWindows = allFour;
    threeWindows.insert(threeWindows.end(), allFour.begin(), allFour.end());
    threeWindows.insert(threeWindows.end(), { {frank}, {which} });
    const std::vector<Dictation> dictations {
        { "frank-in-silence", { pause, {frank}, pause }, demoDictationWordErrorBound },
        { "which-in-silence", { pause, {which}, pause }, demoDictationWordErrorBound },
        { "another-in-silence", { pause, {another}, pause }, demoDictationWordErrorBound },
        { "paul-in-silence", { pause, {paul}, pause }, demoDictationWordErrorBound },
        { "two-sentences", { {which}, {another} }, demoDictationWordErrorBound },
        { "three-windows", threeWindows, demoDictationWordErrorBound },
    };

    std::vector<std::string> arguments { "transcribe" };
    std::map<std::string, std::string> expected;
    for (const Dictation& dictation : dictations) {
        std::vector<std::int16_t> audio;
        std::string text;
        for (const Piece& piece : dictation.pieces) {
            if (piece.recording.empty()) {
                // Silence is 16000 zero samples per second, matching the 16 kHz rate the file is
                // written at. For example, 1.0 s gives 16000 samples.
                audio.insert(audio.end(), static_cast<std::size_t>(16000 * piece.silenceSeconds), 0);
                continue;
            }
            const std::vector<std::int16_t> recording = readPcmWav(samples / piece.recording);
            audio.insert(audio.end(), recording.begin(), recording.end());
            // Each sentence's text is followed by a space, so joined sentences stay separate
            // words.
            text += texts.at(piece.recording).at("text").get<std::string>() + " ";
        }
        const fs::path file = home / (dictation.name + ".wav");
        // The recordings' samples are copied as they are and written as 16 kHz mono, so this
        // assumes the shipped recordings use that format.
        writePcmWav(file, 16000, 1, audio);
        arguments.push_back(file.string());
        // Keyed by full path, to match the "file" field of each JSON line.
        expected[file.string()] = text;
    }
    for (const char* option : { "--model-folder", LIRRA_SOURCE_DIR "/models/demo", "--offline", "--format", "json" })
        arguments.push_back(option);
    const Outcome outcome = run(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    std::map<std::string, std::string> heard;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json result = nlohmann::json::parse(line);
        heard[result.at("file").get<std::string>()] = result.at("text").get<std::string>();
    }
    for (const Dictation& dictation : dictations) {
        const std::string file = (home / (dictation.name + ".wav")).string();
        // A file with no result reads as an empty transcript through `operator[]`. It is then
        // judged against the whole expected text.
        EXPECT_LE(lirra::testing::wordErrorRate(heard[file], expected.at(file)), dictation.wordErrorBound)
            << dictation.name << ": " << heard[file];
        RecordProperty(dictation.name, heard[file]);
    }
}

// Holding the key and saying nothing types nothing: the demo model hears no words in silence,
// and the dictation goes back to ready without inserting; both commands say no speech was found.
TEST_F(CliEndToEndTest, TheDemoModelHearsNoWordsInSilence)
{
    const fs::path quiet = home / "quiet.wav";
    // Two seconds of silence, long enough to be worth recognising. This separates it from the 0.25
    // s silence above.
    writeWav(quiet, 16000, 1, 2.0, true);
    const std::string folder = LIRRA_SOURCE_DIR "/models/demo";

    const Outcome transcribed = run({ "transcribe", quiet.string(), "--model-folder", folder, "--offline" });
    // 5 is the status for no speech found.
    EXPECT_EQ(transcribed.status, 5) << transcribed.err;
    EXPECT_EQ(transcribed.out, "");
    EXPECT_NE(transcribed.err.find("lirra-cli: no speech found in " + quiet.string()), std::string::npos) << transcribed.err;

    const Outcome dictated = run({ "dictate", "--audio", quiet.string(), "--model-folder", folder, "--offline" });
    EXPECT_EQ(dictated.status, 5) << dictated.err;
    EXPECT_EQ(dictated.out, "");
    EXPECT_NE(dictated.err.find("lirra-cli: no speech found in " + quiet.string()), std::string::npos) << dictated.err;
    // After transcribing, the session must return to ready and never reach inserting, because
    // there is nothing to type.
    const std::size_t transcribing = dictated.err.find("] transcribing");
    ASSERT_NE(transcribing, std::string::npos) << dictated.err;
    EXPECT_NE(dictated.err.find("] ready", transcribing), std::string::npos) << dictated.err;
    EXPECT_EQ(dictated.err.find("] inserting"), std::string::npos) << dictated.err;
}

TEST_F(CliEndToEndTest, HelpGoesToStdoutAndSucceeds)
{
    const Outcome whole = run({ "--help" });
    EXPECT_EQ(whole.status, 0);
    EXPECT_NE(whole.out.find("Usage: lirra-cli COMMAND"), std::string::npos);
    // The general help lists every command's usage line, including clean.
    EXPECT_NE(whole.out.find("  clean [--model FILE] [TEXT]\n"), std::string::npos) << whole.out;
    EXPECT_EQ(whole.err, "");

    // After a command, that command's usage alone.
    const Outcome transcribe = run({ "transcribe", "--help" });
    EXPECT_EQ(transcribe.status, 0);
    EXPECT_EQ(transcribe.out.rfind("Usage: lirra-cli transcribe FILE...", 0), 0u) << transcribe.out;
    // Help after a command shows that command's usage only, so other commands such as dictate do
    // not appear.
    EXPECT_EQ(transcribe.out.find("dictate"), std::string::npos) << transcribe.out;
    EXPECT_EQ(transcribe.err, "");

    // `-h` after `models prepare` shows the usage of the whole models group, starting with its
    // list line.
    const Outcome models = run({ "models", "prepare", "-h" });
    EXPECT_EQ(models.status, 0);
    EXPECT_EQ(models.out.rfind("Usage: lirra-cli models list\n", 0), 0u) << models.out;
    EXPECT_NE(models.out.find("       lirra-cli models prepare MODEL"), std::string::npos) << models.out;
}

TEST_F(CliEndToEndTest, ImportsACheckpointIntoTheModelsFolderAndRefusesAHostileOne)
{
    // A static local, so the checkpoints are generated once even if this test runs repeatedly in
    // one program.
    static const lirra::testing::GeneratedFiles checkpoints("tests/importer/make_import_checkpoints.py");
    ASSERT_EQ(checkpoints.failure(), "");
    const fs::path models = home / "data" / "lirra" / "models";

    // An import lands in the same models folder that prepare uses. Standard output holds only the
    // new folder's path.
    const Outcome imported = run({ "models", "import", (checkpoints / "tdt-v2.nemo").string() });
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, (models / "parakeet-tdt-0.6b-v2").string() + "\n");
    EXPECT_TRUE(fs::exists(models / "parakeet-tdt-0.6b-v2" / "Encoder.gguf"));
    EXPECT_NE(imported.err.find("tdt-v2.nemo: Importing model 100%"), std::string::npos) << imported.err;

    // Importing this checkpoint must fail with status 1.
    const Outcome hostile = run({ "models", "import", (checkpoints / "global.nemo").string(), "--model", "parakeetV3" });
    EXPECT_EQ(hostile.status, 1);
    EXPECT_EQ(hostile.err, "lirra-cli: The checkpoint's weights hold a reference to posix.system, which a PyTorch state "
                           "dict never does; nothing from it was run or imported.\n");
    // The refused import leaves no model folder behind.
    EXPECT_FALSE(fs::exists(models / "parakeet-tdt-0.6b-v3"));

    // An option of one subcommand given to another is a usage error (2). Only stderr's first line
    // is compared.
    const Outcome misplaced = run({ "models", "prepare", "parakeetV2", "--top-k", "3" });
    EXPECT_EQ(misplaced.status, 2);
    EXPECT_EQ(misplaced.err.substr(0, misplaced.err.find('\n')), "lirra-cli: --top-k belongs to 'models import'");
}
