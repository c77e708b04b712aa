// Network files through the loader: every failure must be a ModelError naming the file.
#include "FuzzInput.h"
#include "audrel/ml/Model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = lirra::fuzz::writeInput(data, size, "network.gguf");
    audrel::ml::ModelConfiguration configuration;
    configuration.computeUnits = audrel::ml::ComputeUnits::cpuOnly;
    configuration.threads = 1;
    try {
        (void)audrel::ml::openModel(path, configuration);
    } catch (const audrel::ml::ModelError&) {
    }
    return 0;
}
