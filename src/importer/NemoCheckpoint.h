#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "importer/MappedFile.h"
#include "importer/StateDictPickle.h"
#include "importer/TarArchive.h"
#include "importer/ZipDirectory.h"

namespace lirra::importer {

// A NeMo checkpoint (.nemo), read in place: the tar archive's model_config.yaml, the tokenizer
// artefacts, and the state dict of model_weights.ckpt, whose tensors are read one at a time
// from their stored zip entries.
class NemoCheckpoint {
public:
    explicit NemoCheckpoint(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return file_.path(); }
    const std::string& configText() const { return configText_; }

    // An archive member named by the configuration ("nemo:<name>" or a path; its base name is
    // what counts), or nothing when the archive has no such member.
    std::optional<std::string> artefact(const std::string& reference) const;

    // The state dict's tensors in their saved order.
    const std::vector<StoredTensor>& tensors() const { return tensors_; }
    bool contains(const std::string& name) const { return index_.contains(name); }
    // Fails naming the tensor when the state dict has none of that name.
    const StoredTensor& tensor(const std::string& name) const;
    // The tensor's values as float32, read from its mapped storage.
    std::vector<float> values(const StoredTensor& tensor) const;
    std::vector<float> values(const std::string& name) const { return values(tensor(name)); }

private:
    std::string memberText(const TarMember& member, std::size_t limit) const;

    MappedFile file_;
    TarArchive archive_;
    std::string configText_;
    std::vector<StoredTensor> tensors_;
    std::map<std::string, std::size_t> index_;
    std::map<std::string, ZipEntry> storages_;
};

} // namespace lirra::importer
