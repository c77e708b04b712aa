/*
 * Maps encoder precisions to and from their text names and to file names, and builds the set of
 * file names each repository must hold after a download. getRequiredModelNames picks the family by
 * repo and passes the variant string to that family's builder, which turns it into a precision and
 * so into one encoder file. networkArchitecture is a separate lookup from a file name to the
 * architecture its network file must declare. All state is constant: strings from the model folder
 * layout and two sets built at static initialization.
 */
#include "audrel/download/ModelNames.h"

namespace audrel {

std::string_view rawValue(ParakeetEncoderPrecision precision)
{
    // Any precision other than int4 reads as "int8".
    return precision == ParakeetEncoderPrecision::int4 ? "int4" : "int8";
}

std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view raw)
{
    // Matching goes through rawValue of each precision, so parsing is exact and case-sensitive:
    // "int4" gives int4, while "INT4" or "q4" give nullopt.
    for (ParakeetEncoderPrecision precision : allParakeetEncoderPrecisions) {
        if (rawValue(precision) == raw)
            return precision;
    }
    return std::nullopt;
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision)
{
    return precision == ParakeetEncoderPrecision::int4 ? ModelNames::ASR::encoderInt4File : ModelNames::ASR::encoderFile;
}

std::string_view rawValue(UnifiedEncoderPrecision precision)
{
    // Any precision other than fp16 reads as "int8".
    return precision == UnifiedEncoderPrecision::fp16 ? "fp16" : "int8";
}

std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view raw)
{
    // The same exact, case-sensitive match as the TDT parser, over the unified precisions.
    for (UnifiedEncoderPrecision precision : allUnifiedEncoderPrecisions) {
        if (rawValue(precision) == raw)
            return precision;
    }
    return std::nullopt;
}

namespace ModelNames {

namespace ASR {

const std::set<std::string> requiredModels{
    std::string(preprocessorFile), std::string(encoderFile), std::string(decoderFile), std::string(jointFile)};

// The v2 set without the encoder file.
const std::set<std::string> requiredModelsFused{
    std::string(preprocessorFile), std::string(decoderFile), std::string(jointFile)};

std::string vocabulary(Repo)
{
    return std::string(vocabularyFile);
}

std::set<std::string> requiredModelsV3(ParakeetEncoderPrecision precision)
{
    return {std::string(preprocessorFile), std::string(encoderFileName(precision)), std::string(decoderFile),
            std::string(jointV3File)};
}

} // namespace ASR

namespace ParakeetUnified {

std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision)
{
    return precision == UnifiedEncoderPrecision::fp16 ? offlineEncoderFp16File : offlineEncoderInt8File;
}

std::string_view streamingEncoderFile(UnifiedEncoderPrecision precision)
{
    return precision == UnifiedEncoderPrecision::fp16 ? streamingEncoderFp16File : streamingEncoderInt8File;
}

std::set<std::string> offlineFiles(UnifiedEncoderPrecision precision)
{
    return {std::string(preprocessorFile), std::string(offlineEncoderFile(precision)), std::string(decoderFile),
            std::string(jointDecisionFile), std::string(vocab)};
}

std::set<std::string> requiredModels(std::optional<std::string_view> variant)
{
    // With no variant the streaming int8 encoder is chosen.
    std::string_view encoder = streamingEncoderInt8File;
    if (variant) {
        // The prefix picks offline or streaming and the suffix picks the precision, each on its
        // own: "offline-fp16" gives the offline fp16 encoder, "fp16" the streaming fp16 one, and
        // "offline" or "streaming" an int8 one.
        const bool offline = variant->starts_with("offline");
        const UnifiedEncoderPrecision precision =
            variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8;
        encoder = offline ? offlineEncoderFile(precision) : streamingEncoderFile(precision);
    }
    return {std::string(preprocessorFile), std::string(encoder), std::string(decoderFile),
            std::string(jointDecisionFile), std::string(vocab), std::string(metadata)};
}

} // namespace ParakeetUnified

std::set<std::string> getRequiredModelNames(Repo repo, std::optional<std::string_view> variant)
{
    switch (repo) {
    case Repo::parakeetV3:
        // Only a variant exactly equal to "int4" selects the int4 encoder; no variant, or any
        // other string, selects int8.
        return ASR::requiredModelsV3(variant == std::optional<std::string_view>("int4") ? ParakeetEncoderPrecision::int4
                                                                                        : ParakeetEncoderPrecision::int8);
    case Repo::parakeetV2:
        return ASR::requiredModels;
    case Repo::parakeetUnified:
        return ParakeetUnified::requiredModels(variant);
    default:
        return {};
    }
}

std::string_view networkArchitecture(std::string_view fileName)
{
    namespace Unified = ParakeetUnified;
    namespace architecture = lirra::modelformat::architecture;
    // Both families' network files are listed; the vocabulary and metadata files have no entry, so
    // they get the empty answer.
    static constexpr std::pair<std::string_view, std::string_view> architectures[] = {
        { ASR::preprocessorFile, architecture::mel },
        { ASR::encoderFile, architecture::fastConformer },
        { ASR::encoderInt4File, architecture::fastConformer },
        { ASR::decoderFile, architecture::rnntPredictor },
        { ASR::jointFile, architecture::tdtJoint },
        { ASR::jointV3File, architecture::tdtJoint },
        { Unified::preprocessorFile, architecture::mel },
        { Unified::offlineEncoderInt8File, architecture::fastConformer },
        { Unified::offlineEncoderFp16File, architecture::fastConformer },
        { Unified::streamingEncoderInt8File, architecture::fastConformer },
        { Unified::streamingEncoderFp16File, architecture::fastConformer },
        { Unified::decoderFile, architecture::rnntPredictor },
        { Unified::jointDecisionFile, architecture::rnntJoint },
    };
    // A linear scan with exact comparison; the first entry whose name matches wins.
    for (const auto& [name, architecture] : architectures) {
        if (name == fileName)
            return architecture;
    }
    return {};
}

} // namespace ModelNames

} // namespace audrel
