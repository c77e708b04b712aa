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

const lirra::testing::GeneratedFiles& checkpoints()
{
    static const lirra::testing::GeneratedFiles files("tests/importer/make_import_checkpoints.py");
    return files;
}

// A models folder of one test, removed afterwards.
class ModelsFolder {
public:
    ModelsFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "lirra-import-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ModelsFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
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

lirra::importer::ImportResult importInto(const fs::path& nemo, const fs::path& folder, const ImportOptions& options = {})
{
    return lirra::importer::importCheckpoint(nemo, [&](ImportFlavour) { return folder; }, options);
}

class NemoImporterTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(checkpoints().failure(), ""); }
};

struct FlavourCase {
    const char* checkpoint;
    ImportFlavour flavour;
    std::vector<EncoderPrecision> precisions;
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
    const auto result = lirra::importer::importCheckpoint(checkpoints() / c.checkpoint,
        [&](ImportFlavour flavour) {
            EXPECT_EQ(flavour, c.flavour);
            return folder;
        },
        options, [&](double fraction) { progress.push_back(fraction); });

    EXPECT_EQ(result.folder, folder);
    EXPECT_EQ(filesIn(folder), c.files);
    EXPECT_EQ(models.entries(), std::set<std::string> { "model" }) << "no staging folder is left beside it";
    for (const std::string& file : c.files) {
        if (file.ends_with(".gguf")) {
            EXPECT_NO_THROW(audrel::ml::openModel(folder / file, { .computeUnits = audrel::ml::ComputeUnits::cpuOnly, .threads = 1 })) << file;
        }
    }
    const std::string vocabulary = c.flavour == ImportFlavour::unified ? "vocab.json" : "parakeet_vocab.json";
    const nlohmann::json pieces = nlohmann::json::parse(std::ifstream(folder / vocabulary));
    EXPECT_EQ(static_cast<int>(pieces.size()), result.info.vocabSize);
    EXPECT_EQ(pieces["0"], "<unk>");
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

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
    const auto result = lirra::importer::importCheckpoint(checkpoints() / "unified.nemo",
        [&](ImportFlavour flavour) { return asked = models.path() / lirra::importer::defaultModelName(flavour); }, {});
    EXPECT_EQ(result.flavour, ImportFlavour::unified);
    EXPECT_EQ(asked.filename(), "parakeet-unified-en-0.6b");

    ImportOptions wrong;
    wrong.flavour = ImportFlavour::unified;
    try {
        importInto(checkpoints() / "tdt-v2.nemo", models.path() / "other", wrong);
        FAIL() << "a TDT checkpoint imported as the unified model";
    } catch (const ImportError& error) {
        EXPECT_EQ(error.description(), "The checkpoint is a TDT model, not unified.");
    }
    EXPECT_EQ(models.entries(), std::set<std::string> { "parakeet-unified-en-0.6b" });
}

TEST_F(NemoImporterTest, ANewImportReplacesTheWholeFolderAndAFailedOneLeavesItAlone)
{
    ModelsFolder models;
    const fs::path folder = models.path() / "parakeet-tdt-0.6b-v2";
    fs::create_directories(folder);
    std::ofstream(folder / "stale.gguf") << "old";
    importInto(checkpoints() / "tdt-v2.nemo", folder);
    EXPECT_FALSE(fs::exists(folder / "stale.gguf"));
    EXPECT_TRUE(fs::exists(folder / "Encoder.gguf"));

    const auto before = fs::last_write_time(folder / "Encoder.gguf");
    EXPECT_THROW(importInto(checkpoints() / "short.nemo", folder), ImportError);
    EXPECT_EQ(fs::last_write_time(folder / "Encoder.gguf"), before);
    EXPECT_EQ(models.entries(), std::set<std::string> { "parakeet-tdt-0.6b-v2" });
}

TEST_F(NemoImporterTest, AStagingFolderOfAProcessThatIsGoneIsRemoved)
{
    ModelsFolder models;
    // A process id that cannot be running: beyond the kernel's limit.
    const fs::path abandoned = models.path() / ".parakeet-tdt-0.6b-v2.import-99999999-abcdef";
    const fs::path ours = models.path() / (".parakeet-tdt-0.6b-v2.import-" + std::to_string(getpid()) + "-abcdef");
    fs::create_directories(abandoned);
    fs::create_directories(ours);
    importInto(checkpoints() / "tdt-v2.nemo", models.path() / "parakeet-tdt-0.6b-v2");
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
        EXPECT_EQ(error.description(), GetParam().message);
    }
    EXPECT_TRUE(models.entries().empty());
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
                                         "gunzip and import the result." }),
    [](const auto& info) {
        std::string name = info.param.checkpoint;
        return name.substr(0, name.find('.'));
    });

struct PickleCase {
    const char* name;
    std::string pickle;
    const char* refusal;
};

class StateDictPickleTest : public testing::TestWithParam<PickleCase> {};

TEST_P(StateDictPickleTest, RefusesEverythingButTheStateDictForms)
{
    try {
        lirra::importer::readStateDict(GetParam().pickle);
        FAIL() << "accepted";
    } catch (const ImportError& error) {
        EXPECT_THAT(error.description(), HasSubstr(GetParam().refusal));
    }
}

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

TEST(StateDictPickle, ReadsTensorsInOrderAndChecksTheirViews)
{
    // {"b": tensor[2,3] of storage "0" (6 floats), "a": the same storage from offset 2, shape [4]}
    const std::string storage = "(X\x07\0\0\0storage" "ctorch\nFloatStorage\n" "X\x01\0\0\0" "0X\x03\0\0\0" "cpuK\x06tQ"s;
    const std::string hooks = "ccollections\nOrderedDict\n)R";
    const std::string pickle = "\x80\x02}("s + "X\x01\0\0\0" "b" "ctorch._utils\n_rebuild_tensor_v2\n("s + storage
        + "K\0K\x02K\x03\x86K\x03K\x01\x86\x89"s + hooks + "tR"
        + "X\x01\0\0\0" "a" "ctorch._utils\n_rebuild_tensor_v2\n("s + storage + "K\x02K\x04\x85K\x01\x85\x89"s + hooks + "tRu.";
    const auto tensors = lirra::importer::readStateDict(pickle);
    ASSERT_EQ(tensors.size(), 2u);
    EXPECT_EQ(tensors[0].name, "b");
    EXPECT_EQ(tensors[0].shape, (std::vector<std::int64_t> { 2, 3 }));
    EXPECT_EQ(tensors[1].name, "a");
    EXPECT_EQ(tensors[1].storageOffset, 2u);
    EXPECT_EQ(tensors[1].storageElements, 6u);

    std::string beyond = pickle;
    beyond.replace(beyond.rfind("K\x02K\x04"s), 4, "K\x03K\x04"s);
    EXPECT_THROW(lirra::importer::readStateDict(beyond), ImportError) << "a view past the end of its storage";
    std::string strided = pickle;
    strided.replace(strided.find("K\x03K\x01\x86"s), 5, "K\x01K\x02\x86"s);
    EXPECT_THROW(lirra::importer::readStateDict(strided), ImportError) << "a transposed view";
}

} // namespace
