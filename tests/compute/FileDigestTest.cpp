/*
 * Tests sha256Hex, which digests a file's contents into a 64-character lowercase hex string while
 * checking an atomic cancellation flag. If the flag is set, it throws asio's operation_aborted
 * error; a missing file makes it throw std::system_error. Each test gets a fresh temporary folder,
 * which is removed afterwards.
 */
#include "compute/FileDigest.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <asio/error.hpp>
#include <asio/system_error.hpp>

using namespace lirra::compute;
namespace fs = std::filesystem;

namespace {

class FileDigestTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the modified string is the path of the new
        // folder.
        std::string pattern = (fs::temp_directory_path() / "lirra-digest-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path fileWith(const std::string& content) const
    {
        // Every call overwrites the same file, so each digest must be taken before the next
        // fileWith call.
        const fs::path path = folder_ / "file";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }

    fs::path folder_;
    std::atomic<bool> notCancelled_{false};
};

} // namespace

// Known SHA-256 values; a file larger than one read chunk depends on every byte.
TEST_F(FileDigestTest, DigestsMatchTheKnownValues)
{
    const struct {
        std::string content;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(sha256Hex(fileWith(entry.content), notCancelled_), entry.digest) << entry.content.size() << " bytes";
    // Across the chunk boundary the digest still depends on every byte.
    const std::string large = sha256Hex(fileWith(std::string(1 << 20, 'a') + "abc"), notCancelled_);
    EXPECT_NE(large, sha256Hex(fileWith(std::string(1 << 20, 'a') + "abd"), notCancelled_));
    EXPECT_EQ(large.size(), 64u);
}

TEST_F(FileDigestTest, CancelledReadingAndMissingFilesFail)
{
    // Already set before the call, so the digest must abort rather than return.
    const std::atomic<bool> cancelled{true};
    try {
        sha256Hex(fileWith("abc"), cancelled);
        ADD_FAILURE() << "a cancelled digest returned";
    } catch (const asio::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    EXPECT_THROW(sha256Hex(folder_ / "absent", notCancelled_), std::system_error);
}
