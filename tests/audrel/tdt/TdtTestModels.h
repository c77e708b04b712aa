#pragma once

#include <filesystem>
#include <string>

#include "GeneratedFiles.h"
#include "audrel/asr/tdt/AsrModelVersion.h"

namespace audrel::testing {

// The model folders of make_tdt_test_models.py, written once per test program into a temporary
// folder: tiny v2/v3 repositories for the store tests, and v2/v3 repositories with the released
// interface widths for recognitions through the whole pipeline.
class TdtTestModels {
public:
    static const TdtTestModels& get();

    std::filesystem::path tiny(AsrModelVersion version) const;
    std::filesystem::path pipeline(AsrModelVersion version) const;
    // Why the generator failed; empty when the folders are there.
    const std::string& failure() const { return files_.failure(); }

private:
    TdtTestModels();

    lirra::testing::GeneratedFiles files_;
};

// Fails the calling test with the generator's output when the folders could not be made.
#define ASSERT_TDT_TEST_MODELS() ASSERT_EQ(::audrel::testing::TdtTestModels::get().failure(), "")

} // namespace audrel::testing
