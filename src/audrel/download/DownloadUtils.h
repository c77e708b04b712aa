#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "audrel/download/HuggingFaceDownloadError.h"
#include "audrel/download/Repo.h"
#include "audrel/ml/Model.h"
#include "transfer/NetworkPolicy.h"

namespace audrel {

// Brings a model repository from the model hub into the local models folder and opens its
// networks from there. Used only through static members.
class DownloadUtils {
public:
    DownloadUtils() = delete;

    class DownloadPhase {
    public:
        enum class Kind { downloading, compiling, listing };

        static DownloadPhase downloading(int completedFiles, int totalFiles)
        {
            return DownloadPhase(Kind::downloading, completedFiles, totalFiles, {});
        }
        static DownloadPhase compiling(std::string modelName) { return DownloadPhase(Kind::compiling, 0, 0, std::move(modelName)); }
        static DownloadPhase listing() { return DownloadPhase(Kind::listing, 0, 0, {}); }

        Kind kind() const { return kind_; }
        int completedFiles() const { return completedFiles_; }
        int totalFiles() const { return totalFiles_; }
        const std::string& modelName() const { return modelName_; }

        friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;

    private:
        DownloadPhase(Kind kind, int completed, int total, std::string modelName)
            : kind_(kind), completedFiles_(completed), totalFiles_(total), modelName_(std::move(modelName))
        {
        }
        Kind kind_;
        int completedFiles_;
        int totalFiles_;
        std::string modelName_;
    };

    // Downloading covers 0 to 0.5 of a load-or-download operation, opening the models 0.5 to 1.
    struct DownloadProgress {
        double fractionCompleted = 0;
        DownloadPhase phase = DownloadPhase::listing();
        // How far the download stage alone has come, 0 to 1.
        double downloadFraction() const { return std::clamp(2 * fractionCompleted, 0.0, 1.0); }
        friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
    };

    // Every listing and file request waits at most `timeout` seconds for a connection or for
    // the next bytes.
    struct DownloadConfig {
        double timeout = 1800;
        static const DownloadConfig defaultConfig;
    };

    using HuggingFaceDownloadError = audrel::HuggingFaceDownloadError;

    class OfflineError : public std::runtime_error {
    public:
        enum class Kind { networkDisabled, modelMissing };

        static OfflineError networkDisabled(std::string operation);
        static OfflineError modelMissing(std::string repo, std::vector<std::string> missing);

        Kind kind() const { return kind_; }
        const std::string& operation() const { return operation_; }
        const std::string& repo() const { return repo_; }
        const std::vector<std::string>& missing() const { return missing_; }
        std::string description() const { return what(); }

    private:
        OfflineError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
        Kind kind_;
        std::string operation_;
        std::string repo_;
        std::vector<std::string> missing_;
    };

    // A model file that is missing or is not a GGUF network file.
    class ModelFileError : public std::runtime_error {
    public:
        enum class Kind { noSuchFile, corruptFile };

        ModelFileError(Kind kind, std::filesystem::path path, const std::string& description)
            : std::runtime_error(description), kind_(kind), path_(std::move(path))
        {
        }
        Kind kind() const { return kind_; }
        const std::filesystem::path& path() const { return path_; }
        std::string description() const { return what(); }

    private:
        Kind kind_;
        std::filesystem::path path_;
    };

    using ProgressHandler = std::function<void(const DownloadProgress&)>;
    using Models = std::map<std::string, std::shared_ptr<ml::Model>>;
    using SleepFunction = std::function<asio::awaitable<void>(std::chrono::duration<double> seconds)>;
    // Opens what a repository folder holds; fails when a file there is damaged or missing.
    using RepositoryLoader = std::function<asio::awaitable<void>(std::filesystem::path repositoryFolder)>;

    // What the downloads may do with the network. Until one is set (or after nullopt), the
    // policy of the environment, online (ModelRegistry::networkPolicy); when offline, every
    // operation that would touch the network fails instead.
    static lirra::transfer::NetworkPolicy networkPolicy();
    static void setNetworkPolicy(std::optional<lirra::transfer::NetworkPolicy> policy);

    // Makes sure every required name of `repo` (and every additional name) exists in
    // `directory`/<folderName>, fetching the missing files. Files already there are kept.
    // `progressHandler` may be called from any thread.
    static asio::awaitable<void> downloadRepo(Repo repo, std::filesystem::path directory,
                                              std::optional<std::string> variant = std::nullopt,
                                              std::set<std::string> additionalModelNames = {},
                                              ProgressHandler progressHandler = {});

    // Fetches the one file `path` of any hub repository `repository` (an owner/name id) to
    // `destination`, with downloadRepo's retries, partial file and byte progress (0 to 0.5); a
    // file already at `destination` is kept. Fails with repositoryNotFound or modelNotFound when
    // the hub lists no such repository or file.
    static asio::awaitable<void> downloadFile(std::string repository, std::string path, std::filesystem::path destination,
                                              ProgressHandler progressHandler = {});

    // Opens the named network files of `repo`, downloading what is missing. When opening fails,
    // the repository folder is deleted and downloaded once more (not in offline mode, and not
    // for failures of the hub, the connection or the local disk).
    static asio::awaitable<Models> loadModels(Repo repo, std::vector<std::string> modelNames,
                                              std::filesystem::path directory, ml::ComputeUnits computeUnits,
                                              std::optional<std::string> variant = std::nullopt,
                                              ProgressHandler progressHandler = {});

    // Runs `load` on the folder of `repo`, downloading first when one of `neededNames` is
    // missing. When `load` fails on what the folder holds, the folder is deleted, downloaded and
    // loaded once more, as loadModels does; failures of the hub, the connection or the local
    // disk, cancellation and offline mode end at once.
    static asio::awaitable<void> loadRepository(Repo repo, std::filesystem::path directory,
                                                std::optional<std::string> variant, std::set<std::string> neededNames,
                                                ProgressHandler progressHandler, RepositoryLoader load);

    // How the back-off between download attempts waits; by default an Asio timer on the
    // caller's executor. An empty function restores the timer. Returns the previous one.
    static SleepFunction setSleepFunction(SleepFunction sleep);
};

namespace MLModelConfigurationUtils {

// The application's speech models folder (lirra::platform::speechModelsFolder()), then the
// repository's folder when one is given. Creates nothing.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

// The given compute units, with low-precision accumulation on the GPU allowed.
ml::ModelConfiguration defaultConfiguration(ml::ComputeUnits computeUnits);

} // namespace MLModelConfigurationUtils

} // namespace audrel
