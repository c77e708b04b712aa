#include <gtest/gtest.h>

#include "FileContent.h"
#include "UpdateFixtures.h"
#include "core/Uuid.h"
#include "updates/ArchiveSignature.h"
#include "updates/ArchiveUnpacker.h"
#include "updates/UpdaterError.h"

namespace lirra::updates {
namespace {

namespace fs = std::filesystem;
using Kind = testing::ArchiveEntry::Kind;
using testing::ArchiveEntry;
using testing::makeArchive;

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::temp_directory_path() / ("lirra-archive-" + Uuid::random().string());
        fs::create_directories(base / "into");
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path write(const std::string& content)
    {
        lirra::testing::writeFile(base / "release.tar.gz", content);
        return base / "release.tar.gz";
    }

    UpdaterError::Kind unpackFailure(const std::string& content)
    {
        try {
            unpackArchive(content, base / "into");
        } catch (const UpdaterError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "unpacked";
        return UpdaterError::Kind::notWritable;
    }

    fs::path base;
};

TEST_F(ArchiveTest, UnpacksFilesFoldersAndInnerLinks)
{
    unpackArchive(makeArchive({
                      { .path = "./bin", .kind = Kind::folder, .mode = 0755 },
                      { .path = "./bin/lirra", .content = "program", .mode = 04755 },
                      { .path = "lib/libggml.so.1", .content = "library" },
                      { .path = "lib/libggml.so", .kind = Kind::symlink, .content = "libggml.so.1" },
                      { .path = "share/lirra/sounds/v1/start.wav", .content = "sound" },
                      { .path = "share/lirra/sounds/current", .kind = Kind::symlink, .content = "./v1" },
                  }),
                  base / "into");
    EXPECT_EQ(lirra::testing::readFile(base / "into/bin/lirra"), "program");
    EXPECT_EQ(lirra::testing::readFile(base / "into/lib/libggml.so"), "library");
    EXPECT_EQ(lirra::testing::readFile(base / "into/share/lirra/sounds/current/start.wav"), "sound");
    const fs::perms mode = fs::status(base / "into/bin/lirra").permissions();
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(mode & fs::perms::set_uid, fs::perms::none) << "set-user-id bits are dropped";
}

struct EscapeCase {
    const char* name;
    std::vector<ArchiveEntry> entries;
};

void PrintTo(const EscapeCase& entry, std::ostream* out)
{
    *out << entry.name;
}

class ArchiveEscapeTest : public ArchiveTest, public ::testing::WithParamInterface<EscapeCase> { };

TEST_P(ArchiveEscapeTest, IsRefusedAndWritesNothingOutside)
{
    EXPECT_EQ(unpackFailure(makeArchive(GetParam().entries)), UpdaterError::Kind::escapingArchive);
    for (const auto& entry : fs::directory_iterator(base))
        EXPECT_TRUE(entry.path().filename() == "into" || entry.path().filename() == "release.tar.gz") << entry.path();
    EXPECT_FALSE(fs::exists("/tmp/lirra-escaped"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveEscapeTest, ::testing::Values(
    EscapeCase { "parentPath", { { .path = "../escaped", .content = "x" } } },
    EscapeCase { "innerParentPath", { { .path = "bin/../../escaped", .content = "x" } } },
    EscapeCase { "absolutePath", { { .path = "/tmp/lirra-escaped", .content = "x" } } },
    EscapeCase { "absoluteLink", { { .path = "bin", .kind = Kind::symlink, .content = "/tmp" } } },
    EscapeCase { "linkClimbingOut", { { .path = "lib/up", .kind = Kind::symlink, .content = "../../.." } } },
    EscapeCase { "writeThroughLink", { { .path = "lib", .kind = Kind::symlink, .content = "." },
                                       { .path = "lib/file", .content = "x" } } },
    EscapeCase { "hardLink", { { .path = "passwd", .kind = Kind::hardlink, .content = "/etc/passwd" } } },
    // Each link alone stays inside, counted by components; resolved, p/q is the folder itself,
    // so p/q/.. is the folder's parent.
    EscapeCase { "linkChain", { { .path = "p", .kind = Kind::folder, .mode = 0755 },
                                { .path = "p/q", .kind = Kind::symlink, .content = ".." },
                                { .path = "up", .kind = Kind::symlink, .content = "p/q/.." } } },
    EscapeCase { "linkInsideALink", { { .path = "p", .kind = Kind::folder, .mode = 0755 },
                                      { .path = "p/q", .kind = Kind::symlink, .content = ".." },
                                      { .path = "p/q/up", .kind = Kind::symlink, .content = ".." } } },
    EscapeCase { "parentInLinkTarget", { { .path = "lib/x", .content = "x" },
                                         { .path = "share/x", .kind = Kind::symlink, .content = "../lib/x" } } },
    EscapeCase { "fileThroughInnerLink", { { .path = "real", .kind = Kind::folder, .mode = 0755 },
                                           { .path = "alias", .kind = Kind::symlink, .content = "real" },
                                           { .path = "alias/file", .content = "x" } } }),
    [](const auto& info) { return info.param.name; });

TEST_F(ArchiveTest, TruncatedArchiveIsDamaged)
{
    std::string archive = makeArchive({ { .path = "bin/lirra", .content = testing::incompressibleBytes(200000) } });
    archive.resize(archive.size() / 2);
    EXPECT_EQ(unpackFailure(archive), UpdaterError::Kind::damagedArchive);
    EXPECT_EQ(unpackFailure("this is not an archive"), UpdaterError::Kind::damagedArchive);
}

TEST_F(ArchiveTest, SignatureAndLengthAreCheckedBeforeUnpacking)
{
    const testing::SigningKey key;
    const testing::SigningKey otherKey;
    const std::string archive = makeArchive({ { .path = "release.json", .content = "{}" } });
    const fs::path file = write(archive);
    EXPECT_EQ(readVerifiedArchive(file, archive.size(), key.publicKey(), key.sign(archive)), archive);

    const auto failure = [&](std::uint64_t length, const std::optional<std::string>& signature) {
        try {
            readVerifiedArchive(file, length, key.publicKey(), signature);
        } catch (const UpdaterError& error) {
            return error.kind();
        }
        return UpdaterError::Kind::notWritable;
    };
    EXPECT_EQ(failure(archive.size() + 1, key.sign(archive)), UpdaterError::Kind::wrongLength);
    EXPECT_EQ(failure(archive.size(), std::nullopt), UpdaterError::Kind::unsigned_);
    EXPECT_EQ(failure(archive.size(), otherKey.sign(archive)), UpdaterError::Kind::badSignature);
    EXPECT_EQ(failure(archive.size(), key.sign(archive + "x")), UpdaterError::Kind::badSignature);
    EXPECT_EQ(failure(archive.size(), "bm90IGEgc2lnbmF0dXJl"), UpdaterError::Kind::badSignature);
}

TEST_F(ArchiveTest, ArchiveReplacedAfterVerificationIsNotUnpacked)
{
    const testing::SigningKey key;
    const std::string archive = makeArchive({ { .path = "release.json", .content = "signed" } });
    const fs::path file = write(archive);
    const std::string verified = readVerifiedArchive(file, archive.size(), key.publicKey(), key.sign(archive));
    lirra::testing::writeFile(base / "other", makeArchive({ { .path = "release.json", .content = "not signed" } }));
    fs::rename(base / "other", file);
    unpackArchive(verified, base / "into");
    EXPECT_EQ(lirra::testing::readFile(base / "into/release.json"), "signed");
}

TEST_F(ArchiveTest, ArchiveIsNotReadThroughALink)
{
    const testing::SigningKey key;
    const std::string archive = makeArchive({ { .path = "release.json", .content = "signed" } });
    fs::create_symlink(write(archive), base / "link.tar.gz");
    try {
        readVerifiedArchive(base / "link.tar.gz", archive.size(), key.publicKey(), key.sign(archive));
        FAIL() << "read through the link";
    } catch (const UpdaterError& error) {
        EXPECT_EQ(error.kind(), UpdaterError::Kind::downloadFailed);
    }
}

TEST_F(ArchiveTest, ForgedSignatureUnderTheIdentityKeyIsRefused)
{
    const std::string archive = makeArchive({ { .path = "release.json", .content = "{}" } });
    // R the identity point and S zero: under the identity key it verifies for every message.
    const std::string forged = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
    try {
        readVerifiedArchive(write(archive), archive.size(), "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", forged);
        FAIL() << "the forged signature was accepted";
    } catch (const UpdaterError& error) {
        EXPECT_EQ(error.kind(), UpdaterError::Kind::badSignature);
    }
}

} // namespace
} // namespace lirra::updates
