/*
 * Gives every test the same generated model folders, built once on first use, and maps each model
 * version to its repository folder under the tiny or pipeline subfolder.
 */
#include "TdtTestModels.h"

#include "audrel/download/Repo.h"

namespace audrel::testing {

const TdtTestModels& TdtTestModels::get()
{
    static const TdtTestModels models;
    return models;
}

TdtTestModels::TdtTestModels() : files_("tests/audrel/tdt/make_tdt_test_models.py") {}

std::filesystem::path TdtTestModels::tiny(AsrModelVersion version) const
{
    return files_ / "tiny" / folderName(repository(version));
}

std::filesystem::path TdtTestModels::pipeline(AsrModelVersion version) const
{
    return files_ / "pipeline" / folderName(repository(version));
}

} // namespace audrel::testing
