#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include <sys/utsname.h>
#include <unistd.h>

#include "DownloadTestSupport.h"
#include "audrel/download/DownloadUtils.h"
#include "audrel/download/ModelNames.h"
#include "audrel/download/ModelRegistry.h"
#include "audrel/download/Repo.h"
#include "audrel/shared/SystemInfo.h"

namespace audrel {
namespace {

using testing::LogCapture;
using testing::ScopedEnvironment;
using Names = std::set<std::string>;

struct RepoRow {
    Repo repo;
    const char* raw;
    const char* name;
    const char* folder;
};

TEST(Repo, ApplicationRepositoriesCarryTheirHubIdsAndFolders)
{
    const RepoRow rows[] = {
        {Repo::parakeetUnified, "Audrelab/parakeet-unified-en-0.6b-gguf", "parakeet-unified-en-0.6b-gguf", "parakeet-unified-en-0.6b"},
        {Repo::parakeetV2, "Audrelab/parakeet-tdt-0.6b-v2-gguf", "parakeet-tdt-0.6b-v2-gguf", "parakeet-tdt-0.6b-v2"},
        {Repo::parakeetV3, "Audrelab/parakeet-tdt-0.6b-v3-gguf", "parakeet-tdt-0.6b-v3-gguf", "parakeet-tdt-0.6b-v3"},
    };
    for (const RepoRow& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(rawValue(row.repo), row.raw);
        EXPECT_EQ(name(row.repo), row.name);
        EXPECT_EQ(remotePath(row.repo), row.raw);
        EXPECT_EQ(subPath(row.repo), std::nullopt);
        EXPECT_EQ(folderName(row.repo), row.folder);
        EXPECT_EQ(repoFromRawValue(row.raw), row.repo);
    }
}

TEST(Repo, CataloguesThirtyTwoCasesInDeclarationOrderAndRoundTripsEveryRawValue)
{
    ASSERT_EQ(allRepos.size(), 32u);
    EXPECT_EQ(allRepos.front(), Repo::vad);
    EXPECT_EQ(allRepos[1], Repo::parakeetV3);
    EXPECT_EQ(allRepos[14], Repo::parakeetUnified);
    EXPECT_EQ(allRepos.back(), Repo::supertonic3);
    std::set<std::string_view> seen;
    for (Repo repo : allRepos) {
        EXPECT_EQ(repoFromRawValue(rawValue(repo)), repo) << rawValue(repo);
        EXPECT_TRUE(seen.insert(rawValue(repo)).second) << "duplicate raw value " << rawValue(repo);
    }
    EXPECT_EQ(repoFromRawValue("Audrelab/parakeet-tdt-0.6b-v3-coreml"), std::nullopt);
    EXPECT_EQ(repoFromRawValue(""), std::nullopt);
}

struct RequiredRow {
    Repo repo;
    std::optional<std::string> variant;
    Names expected;
};

TEST(ModelNames, RequiredNamesFollowTheRepositoryAndVariant)
{
    const Names v3Int8{"Preprocessor.gguf", "Encoder.gguf", "Decoder.gguf", "JointDecisionv3.gguf"};
    const Names v3Int4{"Preprocessor.gguf", "EncoderInt4.gguf", "Decoder.gguf", "JointDecisionv3.gguf"};
    const Names unifiedBase{"parakeet_unified_preprocessor.gguf", "parakeet_unified_decoder.gguf",
                            "parakeet_unified_joint_decision_single_step.gguf", "vocab.json", "metadata.json"};
    auto unified = [&](const char* encoder) {
        Names names = unifiedBase;
        names.insert(encoder);
        return names;
    };
    const RequiredRow rows[] = {
        {Repo::parakeetV3, std::nullopt, v3Int8},
        {Repo::parakeetV3, "int8", v3Int8},
        {Repo::parakeetV3, "int4", v3Int4},
        {Repo::parakeetV3, "INT4", v3Int8},
        {Repo::parakeetV3, "fp16", v3Int8},
        {Repo::parakeetV2, std::nullopt, {"Preprocessor.gguf", "Encoder.gguf", "Decoder.gguf", "JointDecision.gguf"}},
        {Repo::parakeetV2, "int4", {"Preprocessor.gguf", "Encoder.gguf", "Decoder.gguf", "JointDecision.gguf"}},
        {Repo::parakeetUnified, "offline", unified("parakeet_unified_encoder_int8.gguf")},
        {Repo::parakeetUnified, "offline-fp16", unified("parakeet_unified_encoder.gguf")},
        {Repo::parakeetUnified, "offlinefp16", unified("parakeet_unified_encoder.gguf")},
        {Repo::parakeetUnified, std::nullopt, unified("parakeet_unified_encoder_streaming_70_13_13_int8.gguf")},
        {Repo::parakeetUnified, "streaming-fp16", unified("parakeet_unified_encoder_streaming_70_13_13.gguf")},
        {Repo::parakeetUnified, "Offline", unified("parakeet_unified_encoder_streaming_70_13_13_int8.gguf")},
        {Repo::parakeetUnified, "offline-FP16", unified("parakeet_unified_encoder_int8.gguf")},
        {Repo::vad, std::nullopt, {}},
    };
    for (const RequiredRow& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.repo)) + " / " + row.variant.value_or("(none)"));
        const std::optional<std::string_view> variant =
            row.variant ? std::optional<std::string_view>(*row.variant) : std::nullopt;
        EXPECT_EQ(ModelNames::getRequiredModelNames(row.repo, variant), row.expected);
    }
}

TEST(ModelNames, PrecisionsNameTheirEncoderFiles)
{
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8), "Encoder.gguf");
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.gguf");
    EXPECT_EQ(ModelNames::ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::int8), "parakeet_unified_encoder_int8.gguf");
    EXPECT_EQ(ModelNames::ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.gguf");
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8),
              "parakeet_unified_encoder_streaming_70_13_13_int8.gguf");
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16),
              "parakeet_unified_encoder_streaming_70_13_13.gguf");
    for (ParakeetEncoderPrecision precision : allParakeetEncoderPrecisions)
        EXPECT_EQ(parakeetEncoderPrecisionFromRawValue(rawValue(precision)), precision);
    for (UnifiedEncoderPrecision precision : allUnifiedEncoderPrecisions)
        EXPECT_EQ(unifiedEncoderPrecisionFromRawValue(rawValue(precision)), precision);
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("fp16"), std::nullopt);
    EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("int4"), std::nullopt);
    EXPECT_EQ(ModelNames::ASR::vocabulary(Repo::parakeetV3), "parakeet_vocab.json");
    EXPECT_EQ(ModelNames::ASR::requiredModelsFused, (Names{"Preprocessor.gguf", "Decoder.gguf", "JointDecision.gguf"}));
}

// The registry's sources, cleared for each test.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() { ModelRegistry::setBaseURL(std::nullopt); }
    ~RegistryTest() override { ModelRegistry::setBaseURL(std::nullopt); }
    ScopedEnvironment registry_{"REGISTRY_URL", std::nullopt};
    ScopedEnvironment modelRegistry_{"MODEL_REGISTRY_URL", std::nullopt};
};

TEST_F(RegistryTest, BaseResolvesAssignedThenRegistryThenModelRegistryThenTheHub)
{
    EXPECT_EQ(ModelRegistry::apiModels("Audrelab/parakeet-tdt-0.6b-v3-gguf", "tree/main"),
              "https://huggingface.co/api/models/Audrelab/parakeet-tdt-0.6b-v3-gguf/tree/main");
    {
        ScopedEnvironment mirror("MODEL_REGISTRY_URL", "http://mirror.example:8080");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://mirror.example:8080");
        ScopedEnvironment registry("REGISTRY_URL", "https://registry.example/");
        EXPECT_EQ(ModelRegistry::baseURL(), "https://registry.example/");
        ModelRegistry::setBaseURL("http://assigned.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://assigned.example");
    }
    ModelRegistry::setBaseURL(std::nullopt);
    ScopedEnvironment empty("REGISTRY_URL", "");
    EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
}

TEST_F(RegistryTest, BuildersConcatenatePlainly)
{
    ModelRegistry::setBaseURL("https://hub.example");
    const std::string repo = "Audrelab/parakeet-tdt-0.6b-v2-gguf";
    EXPECT_EQ(ModelRegistry::resolveModel(repo, "parakeet_vocab.json"),
              "https://hub.example/Audrelab/parakeet-tdt-0.6b-v2-gguf/resolve/main/parakeet_vocab.json");
    EXPECT_EQ(ModelRegistry::apiModels(repo, "tree/main/sub"),
              "https://hub.example/api/models/Audrelab/parakeet-tdt-0.6b-v2-gguf/tree/main/sub");
    EXPECT_EQ(ModelRegistry::apiDatasets(repo, "tree/main"), "https://hub.example/api/datasets/" + repo + "/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset(repo, "a.txt"), "https://hub.example/datasets/" + repo + "/resolve/main/a.txt");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase(repo), "https://hub.example/datasets/" + repo + "/resolve/main");
    // Used verbatim: a trailing slash stays.
    ModelRegistry::setBaseURL("https://hub.example/");
    EXPECT_EQ(ModelRegistry::resolveModel("r", "f"), "https://hub.example//r/resolve/main/f");
}

TEST_F(RegistryTest, OnlyWebURLsAreBuilt)
{
    const std::pair<const char*, const char*> rows[] = {
        {"file:///etc", "Invalid URL construction: file:///etc/r/resolve/main/f"},
        {"ftp://hub.example", "Invalid URL construction: ftp://hub.example/r/resolve/main/f"},
        {"not a url", "Invalid URL construction: not a url/r/resolve/main/f"},
        {"https://user:secret@hub example", "Invalid URL construction: https://***@hub example/r/resolve/main/f"},
    };
    for (const auto& [base, expected] : rows) {
        SCOPED_TRACE(base);
        ModelRegistry::setBaseURL(base);
        try {
            ModelRegistry::resolveModel("r", "f");
            ADD_FAILURE() << "built a URL from " << base;
        } catch (const ModelRegistry::Error& error) {
            EXPECT_EQ(error.kind(), ModelRegistry::Error::Kind::invalidURL);
            EXPECT_EQ(error.description(), expected);
        }
    }
}

TEST(ProxySettings, ParsesHostAndExplicitPortPerType)
{
    LogCapture logs;
    using lirra::transfer::ProxyEndpoint;
    using lirra::transfer::ProxySettings;
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.lan:3128", "HTTPS"), (ProxySettings{ProxyEndpoint{"proxy.lan", 3128}, {}}));
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://user:pw@10.0.0.1:8080", "HTTP"), (ProxySettings{{}, ProxyEndpoint{"10.0.0.1", 8080}}));
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.lan:3128", "SOCKS"), std::nullopt);
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.lan", "HTTPS"), std::nullopt);
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://user:pw@:99", "HTTP"), std::nullopt);
    EXPECT_EQ(logs.messages(lirra::log::Level::info),
              (std::vector<std::string>{"Configured HTTPS proxy: proxy.lan:3128", "Configured HTTP proxy: 10.0.0.1:8080"}));
    EXPECT_EQ(logs.messages(lirra::log::Level::warning),
              (std::vector<std::string>{"Invalid HTTPS proxy URL: http://proxy.lan", "Invalid HTTP proxy URL: http://***@:99"}));
    EXPECT_FALSE(logs.anyContains("pw"));
}

TEST(ProxySettings, MergesTheLowerCaseVariablesAndIgnoresUnusableOnes)
{
    using lirra::transfer::ProxyEndpoint;
    using lirra::transfer::ProxySettings;
    ScopedEnvironment upper("HTTPS_PROXY", "http://ignored.lan:1");
    {
        ScopedEnvironment https("https_proxy", "http://secure.lan:8443");
        ScopedEnvironment http("http_proxy", "http://plain.lan:8080");
        EXPECT_EQ(ModelRegistry::configureProxySettings(),
                  (ProxySettings{ProxyEndpoint{"secure.lan", 8443}, ProxyEndpoint{"plain.lan", 8080}}));
    }
    {
        ScopedEnvironment https("https_proxy", "http://noport.lan");
        ScopedEnvironment http("http_proxy", std::nullopt);
        EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    }
}

TEST(ModelsDirectory, LivesInTheXdgDataFolder)
{
    ScopedEnvironment home("HOME", "/home/tester");
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/data/tester");
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), "/data/tester/lirra/models");
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetUnified),
                  "/data/tester/lirra/models/parakeet-unified-en-0.6b");
    }
    for (const std::optional<std::string>& ignored : {std::optional<std::string>(), std::optional<std::string>("relative/data")}) {
        ScopedEnvironment data("XDG_DATA_HOME", ignored);
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3),
                  "/home/tester/.local/share/lirra/models/parakeet-tdt-0.6b-v3");
    }
    const ml::ModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(configuration.computeUnits, ml::ComputeUnits::cpuOnly);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST(SystemInfo, ReadsTheHostDescriptionFromItsFiles)
{
    EXPECT_EQ(SystemInfo::prettyNameFromOsRelease("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(SystemInfo::prettyNameFromOsRelease("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_EQ(SystemInfo::prettyNameFromOsRelease("NAME=x\n"), std::nullopt);
    EXPECT_EQ(SystemInfo::processorNameFromCpuinfo("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
                                                   "processor\t: 1\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"),
              "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(SystemInfo::processorNameFromCpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\nHardware\t: BCM2835\n"), "BCM2835");
    EXPECT_EQ(SystemInfo::processorNameFromCpuinfo("processor\t: 0\n"), std::nullopt);

    const std::pair<std::uint64_t, const char*> sizes[] = {
        {512, "512 bytes"}, {16 * 1024, "16 KB"}, {1536 * 1024, "1.5 MB"}, {8ull << 30, "8 GB"},
        {8332000000ull, "7.76 GB"}, {3ull << 40, "3 TB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(SystemInfo::formatMemory(bytes), text) << bytes;
}

TEST(SystemInfo, SummaryNamesSystemArchitectureProcessorCoresAndMemory)
{
    const std::string summary = SystemInfo::summary();
    EXPECT_TRUE(std::regex_match(summary, std::regex(R"(.+, arch=\S+, chip=.+, cores=[0-9]+/[0-9]+, mem=[0-9.]+ [KMGTP]?B)")))
        << summary;
    EXPECT_GT(SystemInfo::currentResidentMemoryBytes().value_or(0), 0u);
    EXPECT_GE(SystemInfo::peakResidentMemoryBytes().value_or(0), SystemInfo::currentResidentMemoryBytes().value_or(0));
}

// The summary's parts come from this machine: the system's name from os-release, the kernel's
// machine name, the processor's model name, the processor counts and the physical memory.
TEST(SystemInfo, SummaryDescribesThisMachine)
{
    utsname system {};
    ASSERT_EQ(uname(&system), 0);
    const std::string expectedSystem =
        SystemInfo::prettyNameFromOsRelease(testing::readFile("/etc/os-release")).value_or(std::string(system.sysname) + " " + system.release);
    const std::string chip = SystemInfo::processorNameFromCpuinfo(testing::readFile("/proc/cpuinfo")).value_or("UnknownChip");
    const std::string memory = SystemInfo::formatMemory(
        static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));

    EXPECT_EQ(SystemInfo::summary(), expectedSystem + ", arch=" + system.machine + ", chip=" + chip + ", cores=" +
                                         std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + "/" +
                                         std::to_string(sysconf(_SC_NPROCESSORS_CONF)) + ", mem=" + memory);
}

} // namespace
} // namespace audrel
