#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lirra::importer {

// model_config.yaml as a JSON tree: plain scalars typed as PyYAML's safe loader types them
// (YAML 1.1: null, booleans including yes/no/on/off, integers, floats with a dot), quoted ones
// kept as strings, and OmegaConf interpolations "${a.b}" replaced by the value at that path.
// Objects keep the file's key order.
nlohmann::ordered_json parseModelConfig(const std::string& yaml);

} // namespace lirra::importer
