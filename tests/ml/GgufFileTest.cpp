/*
 * Tests GgufFile and openModel against files written by GgufBuilder. It covers typed key reading
 * with the architecture prefix left off, the message for a key of another type, and how tensors
 * map PyTorch shapes onto ggml dimensions. A table of faulty files, each expected to raise a
 * ModelError of a given kind and message, makes up the rest. Each case writes its file into a
 * per-test folder and opens it through its own function. The message is compared after the
 * "<path>" placeholder is replaced by the real path, using a small wildcard matcher.
 */
#include "GgufBuilder.h"
#include "ReferenceNetworks.h"

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/Model.h"

#include <ggml.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

using namespace audrel::ml;
using Kind = ModelError::Kind;

namespace {

// The error opening `path` gives, or nothing.
std::optional<ModelError> openingError(const std::function<void()>& open)
{
    // Only ModelError is caught; any other exception leaves the test and fails it.
    try {
        open();
    } catch (const ModelError& error) {
        return error;
    }
    return std::nullopt;
}

// Files of valid networks, which the fault cases then alter by replacing or removing entries.
GgufBuilder predictorFile() { return PredictorWeights::random(5, 3, 4, 2, 1).file(); }
GgufBuilder tdtJointFile() { return JointWeights::random(5, 6, 4, 4, 3, 2, 2).file(); }

// Whether `text` is `pattern`, where "*" in the pattern stands for any text.
bool matchesPattern(const std::string& text, const std::string& pattern)
{
    // Pieces between stars must appear in order, each after the end of the previous match; the
    // first piece must be a prefix and the text after the last star a suffix.
    std::size_t from = 0;
    std::size_t start = 0;
    for (std::size_t star; (star = pattern.find('*', start)) != std::string::npos; start = star + 1) {
        const std::string piece = pattern.substr(start, star - start);
        // For pattern "a*b*c" and text "axbyc": "a" is a prefix and from becomes 1; "b" is found
        // at 2 and from becomes 3; the suffix "c" then needs a size of at least 4, and it ends the
        // text, so the match holds.
        const std::size_t found = start == 0 ? (text.starts_with(piece) ? 0 : std::string::npos) : text.find(piece, from);
        if (found == std::string::npos)
            return false;
        from = found + piece.size();
    }
    const std::string last = pattern.substr(start);
    // Without a star the text must equal the pattern. The size check stops the suffix from reusing
    // matched text: "ab*b" against "ab" gives from 2, and 2 < 3, so false.
    return start == 0 ? text == last : text.size() >= from + last.size() && text.ends_with(last);
}

} // namespace

// Keys are written with the full "audrel.test." prefix but read by their short names.
TEST(GgufFileTest, ReadsTypedKeysWithoutTheArchitecturePrefix)
{
    TestFolder folder;
    GgufBuilder("audrel.test")
        .u32("audrel.test.count", 24)
        .i32("audrel.test.context_left", -1)
        .f32("audrel.test.epsilon", 1e-5f)
        .boolean("audrel.test.folded", true)
        .string("audrel.test.pad_mode", "reflect")
        .u32Array("audrel.test.durations", { 0, 1, 2, 3, 4 })
        .write(folder / "keys.gguf");

    const auto file = GgufFile::open(folder / "keys.gguf", "audrel.test");
    EXPECT_EQ(file->architecture(), "audrel.test");
    EXPECT_EQ(file->u32("count"), 24u);
    EXPECT_EQ(file->i32("context_left"), -1);
    EXPECT_EQ(file->f32("epsilon"), 1e-5f);
    EXPECT_TRUE(file->boolean("folded"));
    EXPECT_EQ(file->string("pad_mode"), "reflect");
    // The braced vector is parenthesised so its commas do not split the macro arguments.
    EXPECT_EQ(file->u32Array("durations"), (std::vector<std::uint32_t> { 0, 1, 2, 3, 4 }));
    EXPECT_TRUE(file->hasKey("count"));
    EXPECT_FALSE(file->hasKey("missing"));
}

TEST(GgufFileTest, KeyOfAnotherTypeIsNamedWithBothTypes)
{
    TestFolder folder;
    // The count is stored as i32 and then read as u32.
    GgufBuilder("audrel.test").i32("audrel.test.count", 3).write(folder / "keys.gguf");
    const auto file = GgufFile::open(folder / "keys.gguf", "audrel.test");
    try {
        file->u32("count");
        FAIL() << "no error";
    } catch (const ModelError& error) {
        // A key of the wrong type is reported with the missingKey kind.
        EXPECT_EQ(error.kind(), Kind::missingKey);
        EXPECT_EQ(std::string(error.what()), (folder / "keys.gguf").string() + ": key audrel.test.count is i32, expected u32");
    }
}

TEST(GgufFileTest, TensorsKeepPytorchShapesAndTheirValues)
{
    TestFolder folder;
    GgufBuilder("audrel.test")
        .tensor("conv.weight", { 2, 1, 3, 3 }, randomValues(18, 4))
        .tensor("linear.weight", { 2, 3 }, { 1, 2, 3, 4, 5, 6 })
        .write(folder / "tensors.gguf");
    const auto file = GgufFile::open(folder / "tensors.gguf", "audrel.test");

    const ggml_tensor* conv = file->tensor("conv.weight", { 2, 1, 3, 3 });
    // PyTorch {2, 1, 3, 3} reversed: ne[0] is the last extent 3 and ne[3] the first, 2.
    EXPECT_EQ(conv->ne[0], 3);
    EXPECT_EQ(conv->ne[3], 2);
    const ggml_tensor* linear = file->tensor("linear.weight", { 2, 3 });
    // Row 1 (the second output) holds 4, 5, 6.
    const auto* row1 = reinterpret_cast<const float*>(static_cast<const char*>(linear->data) + linear->nb[1]);
    EXPECT_EQ(row1[0], 4.0f);
    EXPECT_EQ(row1[2], 6.0f);
    // An absent optional tensor gives null instead of an error.
    EXPECT_EQ(file->optionalTensor("linear.bias", { 2 }), nullptr);
}

struct OpeningCase {
    std::string name;
    // Writes the file under test into the folder and returns its name.
    std::function<std::string(const TestFolder&)> write;
    std::function<void(const std::filesystem::path&)> open;
    Kind kind;
    // The message with "<path>" standing for the file's path and "*" for any text.
    std::string message;
};

class ModelOpeningTest : public testing::TestWithParam<OpeningCase> { };

TEST_P(ModelOpeningTest, FailsWithAMessageThatNamesTheFault)
{
    TestFolder folder;
    const OpeningCase& c = GetParam();
    // write returns a name inside the folder; the MissingFile case returns one it never creates.
    const std::filesystem::path path = folder / c.write(folder);
    const std::optional<ModelError> error = openingError([&] { c.open(path); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), c.kind);
    std::string expected = c.message;
    // "<path>" is 6 characters long, and each case's message contains it exactly once.
    expected.replace(expected.find("<path>"), 6, path.string());
    EXPECT_TRUE(matchesPattern(error->what(), expected)) << error->what() << "\ndoes not match\n" << expected;
}

namespace {

// openModel is expected to accept any architecture listed in the UnknownArchitecture message.
void openAny(const std::filesystem::path& path) { openModel(path); }

std::string writePredictorWithout(const TestFolder& folder, const std::string& name)
{
    // remove throws for an unknown name, so each name must exist in the predictor file.
    predictorFile().remove(name).write(folder / "Decoder.gguf");
    return "Decoder.gguf";
}

} // namespace

// The last argument names each instance after its case, so the names must be unique and usable in
// test names.
INSTANTIATE_TEST_SUITE_P(Faults, ModelOpeningTest,
    testing::Values(
        OpeningCase { "MissingFile", [](const TestFolder&) { return "Absent.gguf"; }, openAny, Kind::missingFile,
            "Model file not found: <path>" },
        OpeningCase { "Folder",
            [](const TestFolder& folder) {
                // A folder at the model's path is still reported as a missing file.
                std::filesystem::create_directory(folder / "Encoder.mlmodelc");
                return "Encoder.mlmodelc";
            },
            openAny, Kind::missingFile, "Model file not found: <path>" },
        OpeningCase { "NotGguf",
            [](const TestFolder& folder) {
                // Text content with no GGUF header at all.
                std::ofstream(folder / "Decoder.gguf") << "<html>rate limited</html>";
                return "Decoder.gguf";
            },
            openAny, Kind::notGguf, "Not a GGUF model file: <path>" },
        OpeningCase { "EmptyFile",
            [](const TestFolder& folder) {
                // A zero-length file is reported as not GGUF, the same as foreign content.
                std::ofstream(folder / "Decoder.gguf").flush();
                return "Decoder.gguf";
            },
            openAny, Kind::notGguf, "Not a GGUF model file: <path>" },
        OpeningCase { "TruncatedHeader",
            [](const TestFolder& folder) {
                predictorFile().write(folder / "Decoder.gguf");
                // Cutting to 40 bytes keeps the GGUF magic but ends inside the header, so the file
                // counts as damaged, not foreign.
                std::filesystem::resize_file(folder / "Decoder.gguf", 40);
                return "Decoder.gguf";
            },
            openAny, Kind::notGguf, "Damaged GGUF model file: <path>" },
        OpeningCase { "TruncatedData",
            [](const TestFolder& folder) {
                predictorFile().write(folder / "Decoder.gguf");
                // The last tensor (by name) is the embedding, 72 bytes, followed by under 32 bytes of padding.
                std::filesystem::resize_file(folder / "Decoder.gguf", std::filesystem::file_size(folder / "Decoder.gguf") - 40);
                return "Decoder.gguf";
            },
            openAny, Kind::notGguf,
            "Damaged GGUF model file: <path> ends inside tensor decoder.prediction.embed.weight" },
        OpeningCase { "UnknownArchitecture",
            [](const TestFolder& folder) {
                // "llama" is a valid GGUF architecture, but not one that openModel accepts.
                GgufBuilder("llama").write(folder / "Decoder.gguf");
                return "Decoder.gguf";
            },
            openAny, Kind::wrongArchitecture,
            "<path> holds a llama network, expected one of *audrel.rnnt_predictor, audrel.tdt_joint, audrel.rnnt_joint*" },
        OpeningCase { "ArchitectureOtherThanExpected",
            [](const TestFolder& folder) {
                // A valid predictor file, opened with tdt_joint as the expected architecture.
                predictorFile().write(folder / "JointDecision.gguf");
                return "JointDecision.gguf";
            },
            [](const std::filesystem::path& path) { GgufFile::open(path, "audrel.tdt_joint"); },
            Kind::wrongArchitecture, "<path> holds a audrel.rnnt_predictor network, expected audrel.tdt_joint" },
        OpeningCase { "NoArchitecture",
            [](const TestFolder& folder) {
                // The constructor always sets general.architecture, so removing it is the only way
                // to produce this file.
                GgufBuilder("audrel.tdt_joint").remove("general.architecture").write(folder / "Decoder.gguf");
                return "Decoder.gguf";
            },
            openAny, Kind::missingKey, "<path>: missing key general.architecture" },
        OpeningCase { "NoFormatVersion",
            [](const TestFolder& folder) { return writePredictorWithout(folder, "audrel.format_version"); }, openAny,
            Kind::missingKey, "<path>: missing key audrel.format_version (u32)" },
        OpeningCase { "LaterFormatVersion",
            [](const TestFolder& folder) {
                // Setting the key again replaces the version 1 written by the constructor.
                predictorFile().u32("audrel.format_version", 2).write(folder / "Decoder.gguf");
                return "Decoder.gguf";
            },
            openAny, Kind::wrongArchitecture, "<path> is in network file format 2, expected 1" },
        OpeningCase { "MissingKey",
            [](const TestFolder& folder) {
                return writePredictorWithout(folder, "audrel.rnnt_predictor.hidden_size");
            },
            openAny, Kind::missingKey, "<path>: missing key audrel.rnnt_predictor.hidden_size" },
        OpeningCase { "MissingDurations",
            [](const TestFolder& folder) {
                tdtJointFile().remove("audrel.tdt_joint.durations").write(folder / "JointDecision.gguf");
                return "JointDecision.gguf";
            },
            openAny, Kind::missingKey, "<path>: missing key audrel.tdt_joint.durations" },
        OpeningCase { "MissingTensor",
            [](const TestFolder& folder) {
                return writePredictorWithout(folder, "decoder.prediction.dec_rnn.lstm.weight_hh_l1");
            },
            openAny, Kind::missingTensor, "<path>: missing tensor decoder.prediction.dec_rnn.lstm.weight_hh_l1" },
        OpeningCase { "WrongShape",
            [](const TestFolder& folder) {
                // Shapes in the messages are in PyTorch order, and the expected width here is 6.
                tdtJointFile().tensor("joint.enc.weight", { 4, 7 }, randomValues(28, 3)).write(folder / "JointDecision.gguf");
                return "JointDecision.gguf";
            },
            openAny, Kind::wrongShape, "<path>: tensor joint.enc.weight has shape [4, 7], expected [4, 6]" },
        OpeningCase { "TransposedWeight",
            [](const TestFolder& folder) {
                // Same element count, 24, as the expected [4, 6], so only the shape check can
                // catch it.
                tdtJointFile().tensor("joint.enc.weight", { 6, 4 }, randomValues(24, 3)).write(folder / "JointDecision.gguf");
                return "JointDecision.gguf";
            },
            openAny, Kind::wrongShape, "<path>: tensor joint.enc.weight has shape [6, 4], expected [4, 6]" },
        OpeningCase { "OutputLayerWithoutDurations",
            [](const TestFolder& folder) {
                // The RNN-T output layer [V+1, J] in a file that says TDT with three durations.
                tdtJointFile()
                    .tensor("joint.joint_net.2.weight", { 6, 4 }, randomValues(24, 3))
                    .write(folder / "JointDecision.gguf");
                // 9 rows are expected: the 6 token logits plus the 3 durations; an RNN-T layer has
                // only the 6.
                return "JointDecision.gguf";
            },
            openAny, Kind::wrongShape, "<path>: tensor joint.joint_net.2.weight has shape [6, 4], expected [9, 4]" },
        OpeningCase { "IntegerWeights",
            [](const TestFolder& folder) {
                // Same shape as the valid embedding, but stored as I32 (each 1.0 becomes 1), so
                // only the type check rejects it.
                predictorFile()
                    .tensor("decoder.prediction.embed.weight", { 6, 3 }, std::vector<float>(18, 1.0f), GGML_TYPE_I32)
                    .write(folder / "Decoder.gguf");
                return "Decoder.gguf";
            },
            openAny, Kind::wrongShape,
            "<path>: tensor decoder.prediction.embed.weight holds i32 values, expected floating-point weights" },
        OpeningCase { "TopKBeyondTheTokens",
            [](const TestFolder& folder) {
                // top_k 7 is one more than the 6 token logits the joint produces.
                tdtJointFile().u32("audrel.tdt_joint.top_k", 7).write(folder / "JointDecision.gguf");
                return "JointDecision.gguf";
            },
            openAny, Kind::wrongShape, "<path>: top_k 7 exceeds the 6 token logits" }),
    [](const testing::TestParamInfo<OpeningCase>& info) { return info.param.name; });
