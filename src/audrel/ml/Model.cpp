/*
 * Opens a GGUF file and hands it to the factory registered for the architecture the file declares.
 * When an expected architecture is given, GgufFile::open has already refused any other. A file
 * whose architecture has no factory throws wrongArchitecture, with a message listing the known
 * architectures.
 */
#include "audrel/ml/Model.h"

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/networks/FastConformer.h"
#include "audrel/ml/networks/Mel.h"
#include "audrel/ml/networks/RnntJoint.h"
#include "audrel/ml/networks/RnntPredictor.h"
#include "audrel/ml/networks/TdtJoint.h"
#include "modelformat/ModelFolderLayout.h"

#include <string_view>

namespace audrel::ml {

namespace {

using NetworkFactory = std::shared_ptr<Model> (*)(std::shared_ptr<const GgufFile>, const ModelConfiguration&);

// Every network Lirra runs, by the general.architecture of its file.
struct NetworkKind {
    std::string_view architecture;
    NetworkFactory open;
};

// The lookup is a linear scan, and the first matching architecture wins.
constexpr NetworkKind networks[] = {
    { lirra::modelformat::architecture::mel, openMelNetwork },
    { lirra::modelformat::architecture::rnntPredictor, openRnntPredictor },
    { lirra::modelformat::architecture::tdtJoint, openTdtJoint },
    { lirra::modelformat::architecture::rnntJoint, openRnntJoint },
    { lirra::modelformat::architecture::fastConformer, openFastConformer },
};

} // namespace

std::shared_ptr<Model> openModel(const std::filesystem::path& path, const ModelConfiguration& configuration,
    std::string_view expectedArchitecture)
{
    std::shared_ptr<const GgufFile> file = GgufFile::open(path, expectedArchitecture);
    for (const NetworkKind& kind : networks) {
        if (kind.architecture == file->architecture())
            return kind.open(std::move(file), configuration);
    }
    std::string known;
    // Builds a comma-separated list such as "a, b, c" for the error message.
    for (const NetworkKind& kind : networks)
        known += (known.empty() ? "" : ", ") + std::string(kind.architecture);
    throw ModelError(ModelError::Kind::wrongArchitecture,
        path.string() + " holds a " + file->architecture() + " network, expected one of " + known);
}

} // namespace audrel::ml
