#pragma once

#include <optional>
#include <string>

#include "core/Error.h"
#include "updates/InformationDictionary.h"

namespace lirra::updates {

// Where this build looks for updates and the key their archives must be signed with.
struct UpdateConfiguration {
    class ConfigurationError : public Error {
    public:
        enum class Kind { invalid };
        explicit ConfigurationError(Kind kind = Kind::invalid) : kind_(kind) {}
        Kind kind() const { return kind_; }
        std::string description() const override;

    private:
        Kind kind_;
    };

    std::string feedURL;
    // Base64 of the 32-byte Ed25519 public key.
    std::string publicKey;

    // Absent when the release carries neither entry; throws ConfigurationError when it carries
    // one that cannot be used.
    static std::optional<UpdateConfiguration> read(const InformationDictionary& info);

    friend bool operator==(const UpdateConfiguration&, const UpdateConfiguration&) = default;
};

} // namespace lirra::updates
