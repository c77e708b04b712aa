// A checkpoint's model_config.yaml through the importer's YAML reader and interpolation.
#include <cstdint>
#include <string>

#include "importer/ImportError.h"
#include "importer/ModelConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const nlohmann::ordered_json config = lirra::importer::parseModelConfig(std::string(reinterpret_cast<const char*>(data), size));
        // What is accepted is a mapping of bounded size.
        if (!config.is_object() || config.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size() > (256u << 20))
            __builtin_trap();
    } catch (const lirra::importer::ImportError&) {
    }
    return 0;
}
