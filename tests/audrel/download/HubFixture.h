/*
 * A gtest fixture that gives each download test a local HubServer, a temporary models folder,
 * captured logs and recorded back-off waits, and points ModelRegistry at the hub for its lifetime.
 * Members are built in declaration order, so the environment is cleared before the hub starts.
 * They are destroyed in reverse, so the models folder is removed and the hub stopped before waits,
 * logs and variables are restored. Progress reports are gathered through recorder() and read back
 * with progress().
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"
#include "HubServer.h"
#include "audrel/download/DownloadUtils.h"
#include "audrel/download/HubTransport.h"
#include "audrel/download/ModelRegistry.h"

namespace audrel::testing {

inline const std::string v2Repo = "Audrelab/parakeet-tdt-0.6b-v2-gguf";
inline const std::string unifiedRepo = "Audrelab/parakeet-unified-en-0.6b-gguf";

// A test hub serving the repositories, a models folder, captured logs and recorded back-off
// waits; no token, proxy or registry variable leaks in from the environment.
class HubFixture : public ::testing::Test {
protected:
    HubFixture()
    {
        // Members are built before this body runs, so the hub is already listening and its URL is
        // known.
        ModelRegistry::setBaseURL(hub.baseURL());
        DownloadUtils::setNetworkPolicy(std::nullopt);
    }
    ~HubFixture() override
    {
        // Clears the base URL and network policy set in the constructor, so no later test talks to
        // this hub after it stops.
        ModelRegistry::setBaseURL(std::nullopt);
        DownloadUtils::setNetworkPolicy(std::nullopt);
    }

    // The v2 repository in listing order: its four networks, its vocabulary, and a README and
    // an int4 encoder that a download does not need.
    static void publishV2(HubServer& server, std::string preprocessor = tinyModel("Preprocessor"))
    {
        server.addFile(v2Repo, "Preprocessor.gguf", std::move(preprocessor));
        server.addFile(v2Repo, "Encoder.gguf", tinyModel("Encoder", 256 * 1024));
        server.addFile(v2Repo, "Decoder.gguf", tinyModel("Decoder", 4096));
        server.addFile(v2Repo, "JointDecision.gguf", tinyModel("JointDecision", 2048));
        server.addFile(v2Repo, "parakeet_vocab.json", R"({"0":"<unk>","1":"a"})");
        server.addFile(v2Repo, "README.md", "# Parakeet TDT v2");
        server.addFile(v2Repo, "EncoderInt4.gguf", tinyModel("EncoderInt4"));
    }

    DownloadUtils::ProgressHandler recorder()
    {
        // Each append takes progressMutex, as do progress() and clearProgress(), so reading while
        // a download reports cannot race.
        return [this](const DownloadUtils::DownloadProgress& progress) {
            std::lock_guard lock(progressMutex);
            progress_.push_back(progress);
        };
    }

    std::vector<DownloadUtils::DownloadProgress> progress()
    {
        std::lock_guard lock(progressMutex);
        // A copy, so callers can inspect it without holding the lock.
        return progress_;
    }

    void clearProgress()
    {
        std::lock_guard lock(progressMutex);
        progress_.clear();
    }

    asio::awaitable<void> downloadV2(std::set<std::string> additional = {})
    {
        return DownloadUtils::downloadRepo(Repo::parakeetV2, models.path(), std::nullopt, std::move(additional), recorder());
    }

    std::filesystem::path v2Folder() const { return models.path() / "parakeet-tdt-0.6b-v2"; }

    // Every entry below `folder`, as paths relative to it.
    static std::set<std::string> contents(const std::filesystem::path& folder)
    {
        // Directories appear as entries alongside files, and a missing folder yields an empty set.
        std::set<std::string> names;
        if (!std::filesystem::exists(folder))
            return names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            names.insert(std::filesystem::relative(entry.path(), folder).string());
        return names;
    }

    // Cleared for the test's lifetime and restored afterwards, so the tokens, proxies and registry
    // URLs of the machine running the tests cannot change requests or where they go.
    ScopedEnvironment hfToken{"HF_TOKEN", std::nullopt};
    ScopedEnvironment hubToken{"HUGGING_FACE_HUB_TOKEN", std::nullopt};
    ScopedEnvironment apiToken{"HUGGINGFACEHUB_API_TOKEN", std::nullopt};
    ScopedEnvironment httpsProxy{"https_proxy", std::nullopt};
    ScopedEnvironment httpProxy{"http_proxy", std::nullopt};
    ScopedEnvironment registryUrl{"REGISTRY_URL", std::nullopt};
    ScopedEnvironment modelRegistryUrl{"MODEL_REGISTRY_URL", std::nullopt};
    LogCapture logs;
    RecordedWaits waits;
    HubServer hub;
    TemporaryFolder models;

private:
    std::mutex progressMutex;
    std::vector<DownloadUtils::DownloadProgress> progress_;
};

// Fractions never go down and stay within the bounds.
inline void expectNonDecreasing(const std::vector<DownloadUtils::DownloadProgress>& reports, double upTo)
{
    // Each fraction must lie in [0, upTo] and be at least the one before it; for example, 0.2,
    // 0.5, 0.4 fails at report 2.
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].fractionCompleted, 0.0);
        EXPECT_LE(reports[i].fractionCompleted, upTo);
        if (i > 0) {
            EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted) << "report " << i << " went down";
        }
    }
}

} // namespace audrel::testing
