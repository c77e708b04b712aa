/*
 * Tests the NeMo checkpoint importer end to end on generated checkpoints, and tests its restricted
 * pickle reader and its YAML configuration reader on small hand-built inputs. Each import test
 * makes its own temporary ModelsFolder, passes the destination through a callback that receives
 * the chosen flavour, and then checks which files and folders are left there. Successful imports
 * must produce networks that open on the CPU, while refused archives must leave the models folder
 * empty with the expected message. The reader tests check that inputs built to blow up memory, the
 * stack or the amount of expansion are refused with bounded work.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "GeneratedFiles.h"
#include "audrel/ml/Model.h"
#include "importer/ImportError.h"
#include "importer/ModelConfig.h"
#include "importer/NemoImporter.h"
#include "importer/StateDictPickle.h"

namespace {

namespace fs = std::filesystem;
using lirra::importer::EncoderPrecision;
using lirra::importer::ImportError;
using lirra::importer::ImportFlavour;
using lirra::importer::ImportOptions;
using testing::HasSubstr;
using namespace std::string_literals;

// Built on first use and shared by every test through a function-local static.
const lirra::testing::GeneratedFiles& checkpoints()
{
    static const lirra::testing::GeneratedFiles files("tests/importer/make_import_checkpoints.py");
    return files;
}

// A models folder of one test, removed afterwards.
class ModelsFolder {
public:
    // Each instance gets its own unique folder under the system temp directory, so tests never see
    // each other's imports.
    ModelsFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "lirra-import-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    // Removes the folder and everything an import left in it.
    ~ModelsFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // Only the names directly inside the folder are listed, which is enough to spot a leftover
    // staging folder or a stray model folder.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

std::set<std::string> filesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The destination callback ignores the flavour it is given and always answers with the same
// folder.
lirra::importer::ImportResult importInto(const fs::path& nemo, const fs::path& folder, const ImportOptions& options = {})
{
    return lirra::importer::importCheckpoint(nemo, [&](ImportFlavour) { return folder; }, options);
}

class NemoImporterTest : public testing::Test {
protected:
    // A non-empty failure() stops the test before it uses a checkpoint that was not produced.
    void SetUp() override { ASSERT_EQ(checkpoints().failure(), ""); }
};

struct FlavourCase {
    const char* checkpoint;
    ImportFlavour flavour;
    std::vector<EncoderPrecision> precisions;
    // The exact set of names the imported model folder must hold, no more and no fewer.
    std::set<std::string> files;
};

class ImportedFlavourTest : public NemoImporterTest, public testing::WithParamInterface<FlavourCase> {};

TEST_P(ImportedFlavourTest, WritesTheRepositoryFilesAndEveryNetworkOpensInTheRuntime)
{
    const FlavourCase& c = GetParam();
    ModelsFolder models;
    const fs::path folder = models.path() / "model";
    std::vector<double> progress;
    ImportOptions options;
    options.flavour = c.flavour;
    options.precisions = c.precisions;
    // The callback checks that the importer asks for the folder with the flavour the options
    // forced.
    const auto result = lirra::importer::importCheckpoint(checkpoints() / c.checkpoint,
        [&](ImportFlavour flavour) {
            EXPECT_EQ(flavour, c.flavour);
            return folder;
        },
        options, [&](double fraction) { progress.push_back(fraction); });

    EXPECT_EQ(result.folder, folder);
    // Comparing the whole set catches both missing files and extra ones.
    EXPECT_EQ(filesIn(folder), c.files);
    EXPECT_EQ(models.entries(), std::set<std::string> { "model" }) << "no staging folder is left beside it";
    for (const std::string& file : c.files) {
        if (file.ends_with(".gguf")) {
            // Every network is opened on the CPU with one thread, so the check does not depend on
            // any accelerator.
            EXPECT_NO_THROW(audrel::ml::openModel(folder / file, { .computeUnits = audrel::ml::ComputeUnits::cpuOnly, .threads = 1 })) << file;
        }
    }
    // The unified flavour and the TDT flavours name their vocabulary files differently.
    const std::string vocabulary = c.flavour == ImportFlavour::unified ? "vocab.json" : "parakeet_vocab.json";
    const nlohmann::json pieces = nlohmann::json::parse(std::ifstream(folder / vocabulary));
    // The number of pieces in the written vocabulary must match the size reported in the result.
    EXPECT_EQ(static_cast<int>(pieces.size()), result.info.vocabSize);
    EXPECT_EQ(pieces["0"], "<unk>");
    ASSERT_FALSE(progress.empty());
    // Progress may repeat a value but must never go backwards, and it must end at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

// The precision list decides which encoder files appear: q8_0 plus q4_0 gives Encoder.gguf and
// EncoderInt4.gguf for tdt-v2, and q8_0 plus f32 gives both unified encoders. The name generator
// turns each flavour into a readable test suffix.
INSTANTIATE_TEST_SUITE_P(Flavours, ImportedFlavourTest,
    testing::Values(
        FlavourCase { "tdt-v2.nemo", ImportFlavour::tdtV2, { EncoderPrecision::q8_0, EncoderPrecision::q4_0 },
            { "Preprocessor.gguf", "Encoder.gguf", "EncoderInt4.gguf", "Decoder.gguf", "JointDecision.gguf", "parakeet_vocab.json" } },
        FlavourCase { "tdt-v3.nemo", ImportFlavour::tdtV3, { EncoderPrecision::f16 },
            { "Preprocessor.gguf", "Encoder.gguf", "Decoder.gguf", "JointDecisionv3.gguf", "parakeet_vocab.json" } },
        FlavourCase { "unified.nemo", ImportFlavour::unified, { EncoderPrecision::q8_0, EncoderPrecision::f32 },
            { "parakeet_unified_preprocessor.gguf", "parakeet_unified_encoder_int8.gguf", "parakeet_unified_encoder.gguf",
                "parakeet_unified_decoder.gguf", "parakeet_unified_joint_decision_single_step.gguf", "vocab.json",
                "metadata.json" } }),
    [](const auto& info) { return std::string(lirra::importer::flavourName(info.param.flavour) == "tdt-v2" ? "TdtV2"
                                      : lirra::importer::flavourName(info.param.flavour) == "tdt-v3"   ? "TdtV3"
                                                                                                        : "Unified"); });

TEST_F(NemoImporterTest, TheFlavourComesFromTheCheckpointAndAWrongOneIsRefused)
{
    ModelsFolder models;
    fs::path asked;
    // With no flavour given, the importer must find the flavour itself, and the callback records
    // the folder it asked for.
    const auto result = lirra::importer::importCheckpoint(checkpoints() / "unified.nemo",
        [&](ImportFlavour flavour) { return asked = models.path() / lirra::importer::defaultModelName(flavour); }, {});
    EXPECT_EQ(result.flavour, ImportFlavour::unified);
    EXPECT_EQ(asked.filename(), "parakeet-unified-en-0.6b");

    ImportOptions wrong;
    wrong.flavour = ImportFlavour::unified;
    try {
        // Forcing unified onto a TDT checkpoint must throw before any folder named other is
        // created.
        importInto(checkpoints() / "tdt-v2.nemo", models.path() / "other", wrong);
        FAIL() << "a TDT checkpoint imported as the unified model";
    } catch (const ImportError& error) {
        EXPECT_EQ(error.description(), "The checkpoint is a TDT model, not unified.");
    }
    // Only the first import's folder remains afterwards.
    EXPECT_EQ(models.entries(), std::set<std::string> { "parakeet-unified-en-0.6b" });
}

TEST_F(NemoImporterTest, ANewImportReplacesTheWholeFolderAndAFailedOneLeavesItAlone)
{
    ModelsFolder models;
    const fs::path folder = models.path() / "parakeet-tdt-0.6b-v2";
    fs::create_directories(folder);
    std::ofstream(folder / "stale.gguf") << "old";
    // The stale file disappears, which shows the import replaces the folder as a whole instead of
    // writing into it.
    importInto(checkpoints() / "tdt-v2.nemo", folder);
    EXPECT_FALSE(fs::exists(folder / "stale.gguf"));
    EXPECT_TRUE(fs::exists(folder / "Encoder.gguf"));

    const auto before = fs::last_write_time(folder / "Encoder.gguf");
    // short.nemo fails partway, and the unchanged write time shows that the earlier Encoder.gguf
    // was never touched.
    EXPECT_THROW(importInto(checkpoints() / "short.nemo", folder), ImportError);
    EXPECT_EQ(fs::last_write_time(folder / "Encoder.gguf"), before);
    EXPECT_EQ(models.entries(), std::set<std::string> { "parakeet-tdt-0.6b-v2" });
}

TEST_F(NemoImporterTest, AStagingFolderOfAProcessThatIsGoneIsRemoved)
{
    ModelsFolder models;
    // A process id that cannot be running: beyond the kernel's limit.
    const fs::path abandoned = models.path() / ".parakeet-tdt-0.6b-v2.import-99999999-abcdef";
    // Staging folders are named .<model>.import-<pid>-<suffix>, and this one carries the test's
    // own pid.
    const fs::path ours = models.path() / (".parakeet-tdt-0.6b-v2.import-" + std::to_string(getpid()) + "-abcdef");
    fs::create_directories(abandoned);
    fs::create_directories(ours);
    importInto(checkpoints() / "tdt-v2.nemo", models.path() / "parakeet-tdt-0.6b-v2");
    // The importer removes the abandoned staging folder because its pid belongs to no running
    // process.
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(ours)) << "a running process's staging folder is not touched";
}

struct HostileCase {
    const char* checkpoint;
    const char* message;
};

class HostileArchiveTest : public NemoImporterTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileArchiveTest, IsRefusedWithAClearMessageAndLeavesNothing)
{
    ModelsFolder models;
    try {
        importInto(checkpoints() / GetParam().checkpoint, models.path() / "parakeet-tdt-0.6b-v2");
        FAIL() << GetParam().checkpoint << " was imported";
    } catch (const ImportError& error) {
        // The full message must match exactly, not just its type.
        EXPECT_EQ(error.description(), GetParam().message);
    }
    // A refused archive leaves neither the model folder nor any staging folder behind.
    EXPECT_TRUE(models.entries().empty());
    // This marker file next to the checkpoints would only exist if a command in a pickle had been
    // run.
    EXPECT_FALSE(fs::exists(checkpoints() / "ran-a-command")) << "the pickle's command ran";
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest,
    testing::Values(
        HostileCase { "global.nemo", "The checkpoint's weights hold a reference to posix.system, which a PyTorch state dict "
                                     "never does; nothing from it was run or imported." },
        HostileCase { "escape.nemo", "escape.nemo holds an entry that points outside the archive (../escaped.txt); it was not imported." },
        HostileCase { "link.nemo", "link.nemo holds an entry that points outside the archive (/etc/passwd); it was not imported." },
        HostileCase { "truncated.nemo", "truncated.nemo ends too early: the file is truncated (an unfinished download?)." },
        HostileCase { "short.nemo", "The stored size of preprocessor.featurizer.fb disagrees with its shape; the checkpoint is "
                                    "damaged and cannot be imported." },
        HostileCase { "compressed.nemo", "compressed.nemo is a compressed checkpoint (saved by NeMo before 1.7). Unpack it with "
                                         "gunzip and import the result." },
        HostileCase { "empty-dim.nemo", "Cannot import this checkpoint: decoder.prediction.embed.weight must have two dimensions." },
        HostileCase { "far-layer.nemo", "Cannot import this checkpoint: encoder.layers.40.feed_forward1.linear1.weight belongs to "
                                        "no layer of the encoder's 2." },
        HostileCase { "same-data.nemo", "The checkpoint's weights hold tensors that view the same stored data; the file cannot be "
                                        "imported." },
        HostileCase { "long-name.nemo", "Cannot import this checkpoint: unexpected encoder tensor encoder."
                                        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…." },
        HostileCase { "long-version.nemo", "Cannot import this checkpoint: cannot read the NeMo release from nemo_version "
                                           "'2.55555555555555555555555555555555555555…'." },
        HostileCase { "control.nemo", "Cannot import this checkpoint: vocabulary piece 5 holds a control character, which "
                                      "dictation would type." }),
    [](const auto& info) {
        // Turns a name such as long-name.nemo into longname, because gtest parameter names cannot
        // hold dots or dashes.
        std::string name = info.param.checkpoint;
        name = name.substr(0, name.find('.'));
        std::erase(name, '-');
        return name;
    });

struct PickleCase {
    const char* name;
    std::string pickle;
    const char* refusal;
};

class StateDictPickleTest : public testing::TestWithParam<PickleCase> {};

// Only a substring is matched, because the refusal is embedded in a longer message.
TEST_P(StateDictPickleTest, RefusesEverythingButTheStateDictForms)
{
    try {
        lirra::importer::readStateDict(GetParam().pickle);
        FAIL() << "accepted";
    } catch (const ImportError& error) {
        EXPECT_THAT(error.description(), HasSubstr(GetParam().refusal));
    }
}

// Each case is a few raw pickle bytes. Its refusal names either the reference it reached or the
// instruction it stopped at.
INSTANTIATE_TEST_SUITE_P(Pickles, StateDictPickleTest,
    testing::Values(
        PickleCase { "Builtins", "\x80\x02" "cbuiltins\neval\n" "X\x04\0\0\0" "1+1" "\x85R."s, "a reference to builtins.eval" },
        PickleCase { "StackGlobal", "\x80\x04\x8c\x02os\x8c\x06system\x93."s, "a reference to os.system" },
        PickleCase { "StorageCalled", "\x80\x02" "ctorch\nFloatStorage\n)R."s, "a call of torch.FloatStorage" },
        PickleCase { "Inst", "\x80\x02(X\x01\0\0\0" "aio\nsystem\n."s, "the pickle instruction 0x69" },
        PickleCase { "Object", "\x80\x02(ccollections\nOrderedDict\no."s, "the pickle instruction 0x6f" },
        PickleCase { "Extension", "\x80\x02\x82\x01."s, "the pickle instruction 0x82" },
        PickleCase { "ForeignStorage", "\x80\x02(X\x07\0\0\0storage" "cnumpy\nndarray\n" "X\x01\0\0\0" "0X\x03\0\0\0" "cpuK\x01tQ."s,
            "a reference to numpy.ndarray" }),
    [](const auto& info) { return std::string(info.param.name); });

// {"b": tensor[2,3] of a storage of 10 floats from offset 0, "a": shape [4] of the same storage
// from `offset`}, as torch.save writes two views of one flat buffer.
std::string twoViewsOfOneStorage(int offset)
{
    const std::string storage = "(X\x07\0\0\0storage" "ctorch\nFloatStorage\n" "X\x01\0\0\0" "0X\x03\0\0\0" "cpuK\x0atQ"s;
    const std::string hooks = "ccollections\nOrderedDict\n)R";
    // The offset is spliced in as a single char, so only offsets that fit in one byte can be
    // built.
    return "\x80\x02}("s + "X\x01\0\0\0" "b" "ctorch._utils\n_rebuild_tensor_v2\n("s + storage
        + "K\0K\x02K\x03\x86K\x03K\x01\x86\x89"s + hooks + "tR"
        + "X\x01\0\0\0" "a" "ctorch._utils\n_rebuild_tensor_v2\n("s + storage + "K" + static_cast<char>(offset)
        + "K\x04\x85K\x01\x85\x89"s + hooks + "tRu.";
}

// With offset 6, view a covers elements 6 to 9 of the 10, so it ends exactly at the storage's end
// and neither overlaps view b nor runs past the end.
TEST(StateDictPickle, ReadsTensorsInOrderAndChecksTheirViews)
{
    const std::string pickle = twoViewsOfOneStorage(6);
    const auto tensors = lirra::importer::readStateDict(pickle);
    ASSERT_EQ(tensors.size(), 2u);
    // Tensors come back in the order the pickle lists them, so b comes before a.
    EXPECT_EQ(tensors[0].name, "b");
    EXPECT_EQ(tensors[0].shape, (std::vector<std::int64_t> { 2, 3 }));
    EXPECT_EQ(tensors[1].name, "a");
    EXPECT_EQ(tensors[1].storageOffset, 6u);
    EXPECT_EQ(tensors[1].storageElements, 10u);

    // With offset 7, the four elements would end at 11, one past the 10 stored elements.
    EXPECT_THROW(lirra::importer::readStateDict(twoViewsOfOneStorage(7)), ImportError) << "a view past the end of its storage";
    std::string strided = pickle;
    // Five bytes of view b are replaced to produce what the message calls a transposed view, which
    // the reader must refuse.
    strided.replace(strided.find("K\x03K\x01\x86"s), 5, "K\x01K\x02\x86"s);
    EXPECT_THROW(lirra::importer::readStateDict(strided), ImportError) << "a transposed view";
}

TEST(StateDictPickle, ViewsMayShareAStorageButNeverItsElements)
{
    // View b covers elements 0 to 5, so view a starting at 0, 2 or 5 lands inside it, while 6 is
    // the first start that does not.
    for (const int offset : { 0, 2, 5 }) {
        try {
            lirra::importer::readStateDict(twoViewsOfOneStorage(offset));
            FAIL() << "views overlapping from " << offset << " were accepted";
        } catch (const ImportError& error) {
            EXPECT_EQ(error.description(), "The checkpoint's weights hold tensors that view the same stored data; the file "
                                           "cannot be imported.");
        }
    }
}

// A few bytes of pickle a piece that would make the reader hold far more than the file: each of
// these once grew memory or the stack until the process died.
TEST(StateDictPickle, WhatAPickleBuildsIsBounded)
{
    // In batches: the machine's stack holds at most 100 000 entries at a time.
    const auto appended = [](std::size_t batches) {
        // Every batch opens and closes its own group, so the reader's stack never holds more than
        // one batch's 50,000 entries at once.
        std::string pickle = "\x80\x02]"s;
        for (std::size_t batch = 0; batch < batches; ++batch)
            pickle += "(" + std::string(50'000, ')') + "e";
        return pickle + ".";
    };
    try {
        // 30 batches of 50,000 make the one and a half million in the failure message.
        lirra::importer::readStateDict(appended(30));
        FAIL() << "one and a half million empty tuples were accepted";
    } catch (const ImportError& error) {
        EXPECT_EQ(error.description(), "The checkpoint's weights (data.pkl) build implausibly many objects; the file cannot be imported.");
    }
    // A list that holds one memoised object (itself) many times over costs a place per entry.
    std::string repeated = "\x80\x02]q\x00"s;
    // 25 batches of 50,000 references give the 1.25 million places that must be refused.
    for (int batch = 0; batch < 25; ++batch) {
        repeated += "(";
        for (int i = 0; i < 50'000; ++i)
            repeated += "h\x00"s;
        repeated += "e";
    }
    try {
        lirra::importer::readStateDict(repeated + ".");
        FAIL() << "a list of 1.25 million places was accepted";
    } catch (const ImportError& error) {
        EXPECT_THAT(error.description(), HasSubstr("implausibly many objects"));
    }

    // 300 000 tuples nested in each other, and a dict that holds itself: no state dict, and taken
    // apart without recursion.
    const std::string nested = "\x80\x02)"s + std::string(300'000, '\x85') + ".";
    // Only the refusal's type is checked here. The point is that 300,000 levels of nesting are
    // taken apart without exhausting the stack.
    EXPECT_THROW(lirra::importer::readStateDict(nested), ImportError);
    const std::string itself = "\x80\x02}q\x00X\x01\0\0\0" "ah\x00s."s;
    // A dict that contains itself holds no tensors, so the result is empty rather than an error.
    EXPECT_TRUE(lirra::importer::readStateDict(itself).empty());
}

// Configurations of a few kilobytes whose aliases or interpolations expand to gigabytes.
TEST(ModelConfig, ExpansionIsBoundedAfterAliasesAndInterpolations)
{
    std::string interpolations = "level0: [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]\n";
    // Each level lists ten references to the level below, so level9 would expand to 10^10 ones
    // from under a kilobyte of text.
    for (int level = 1; level < 10; ++level) {
        interpolations += "level" + std::to_string(level) + ": [";
        for (int i = 0; i < 10; ++i)
            interpolations += std::string(i ? ", " : "") + "'${level" + std::to_string(level - 1) + "}'";
        interpolations += "]\n";
    }
    // 2000 aliases of a 100,000-character scalar would expand to 200,000,000 characters.
    std::string aliases = "big: &big " + std::string(100'000, 'x') + "\nmany: [";
    for (int i = 0; i < 2000; ++i)
        aliases += std::string(i ? ", " : "") + "*big";
    aliases += "]\n";

    for (const std::string& yaml : { interpolations, aliases }) {
        try {
            lirra::importer::parseModelConfig(yaml);
            FAIL() << "an expansion bomb of " << yaml.size() << " bytes was accepted";
        } catch (const ImportError& error) {
            EXPECT_EQ(error.description(), "The checkpoint's model_config.yaml is implausibly large once its aliases and "
                                           "interpolations are expanded; it cannot be imported.");
        }
    }
    // The same forms within reason resolve as before.
    const auto small = lirra::importer::parseModelConfig("a: [1, 2]\nb: ['${a}', ' ${a} ']\nc: '${}'\ne: &e 3\nf: *e\n");
    EXPECT_EQ(small["b"], nlohmann::ordered_json::parse("[[1, 2], [1, 2]]"));
    EXPECT_EQ(small["c"], "${}");
    EXPECT_EQ(small["f"], 3);
}

TEST(ModelConfig, LongScalarsAreStringsAndNeverOverflowTheStack)
{
    // The four scalars are 60,000 characters each, shaped as an integer, a decimal, a hex number
    // and an interpolation.
    for (const std::string& scalar : { std::string(60'000, '1'), "1." + std::string(60'000, '5'), "0x" + std::string(60'000, 'f'),
             "${" + std::string(60'000, 'a') + "}" }) {
        SCOPED_TRACE(scalar.substr(0, 8));
        try {
            const auto config = lirra::importer::parseModelConfig("key: " + scalar + "\n");
            // Scalars this long must come back unchanged as strings rather than being converted to
            // numbers.
            EXPECT_EQ(config["key"], scalar);
        } catch (const ImportError& error) {
            // Only the interpolation may be refused, because no key with that name exists.
            EXPECT_THAT(error.description(), HasSubstr("cannot resolve")) << "only the interpolation may fail";
        }
    }
    // Short scalars are still typed: 1_000 becomes 1000, 0x1f becomes 31 and yes becomes true.
    EXPECT_EQ(lirra::importer::parseModelConfig("n: 1_000\nf: 1.5\nh: 0x1f\nt: yes\n"),
        nlohmann::ordered_json::parse(R"({"n": 1000, "f": 1.5, "h": 31, "t": true})"));
}

} // namespace
