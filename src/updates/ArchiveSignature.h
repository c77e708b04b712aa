#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lirra::updates {

// The 32 raw bytes of a base64 Ed25519 public key that can be trusted: absent when the key is
// malformed, not canonically encoded (y >= p) or of small order (OpenSSL accepts forged
// signatures under those, such as the identity point's).
std::optional<std::string> decodePublicKey(const std::string& base64);

// Reads a downloaded archive once, through one descriptor that follows no link, and checks it
// before anything in it is trusted; answers its bytes, the only ones to unpack (the file may
// change after). Throws UpdaterError: downloadFailed when `archive` is not a regular file,
// wrongLength when it is not `length` bytes, unsigned_ without a signature, and badSignature
// when the Ed25519 signature (base64) does not verify under the public key (base64 of the 32
// raw bytes) over the whole file.
std::string readVerifiedArchive(const std::filesystem::path& archive, std::uint64_t length, const std::string& publicKey,
                                const std::optional<std::string>& signature);

} // namespace lirra::updates
