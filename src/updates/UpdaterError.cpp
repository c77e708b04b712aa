/*
 * Turns each UpdaterError kind into the sentence the user sees. Failures during a check name their
 * cause, while refusals of a download or archive all say that nothing was installed.
 */
#include "updates/UpdaterError.h"

namespace lirra::updates {

std::string UpdaterError::description() const
{
    // The switch covers every enumerator. The text after it is reached only for a value outside
    // the enum, such as one made by a cast.
    switch (kind_) {
    case Kind::notInstalledPerUser:
        return "Lirra can update itself only when it is installed for your user account.";
    case Kind::feedUnreachable:
        return "Lirra could not reach the update server. Check your connection and try again.";
    case Kind::feedUnreadable:
        return "The update server sent a list of updates Lirra cannot read.";
    case Kind::downloadFailed:
        return "The update could not be downloaded. Nothing was installed.";
    case Kind::wrongLength:
        return "The downloaded update does not have the announced size. Nothing was installed.";
    case Kind::tooLarge:
        // The "1 GiB" in this text matches Updater::archiveSizeLimit (1 << 30 bytes); the two must
        // change together.
        return "The update is larger than Lirra accepts (1 GiB). Nothing was installed.";
    case Kind::notEnoughSpace:
        return "There is not enough free disk space for the update. Nothing was installed.";
    case Kind::unsigned_:
        return "The update is not signed. Nothing was installed.";
    case Kind::badSignature:
        return "The update's signature is not valid. Nothing was installed.";
    case Kind::damagedArchive:
        return "The update archive is damaged. Nothing was installed.";
    case Kind::escapingArchive:
        return "The update archive tries to write outside its folder. Nothing was installed.";
    case Kind::wrongVersion:
        return "The update archive does not hold the announced version. Nothing was installed.";
    case Kind::offline:
        return "Lirra was started with --offline, so it does not look for updates.";
    case Kind::notWritable:
        return "Lirra could not write the update next to the installed version. Nothing was installed.";
    }
    return "The update could not finish.";
}

} // namespace lirra::updates
