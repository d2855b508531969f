// Size texts of the pages and the conversions between sector counts (512 bytes) and the kilobytes
// and megabytes that forms post.
//
// A size text is a number text, a blank and a unit tag of the web server's page engine
// ("<!=/ZAK-QV/MB=Message>MB<!/MB>"), whose shown text is the unit.
#ifndef ZRV_ARRAYTOOL_PAGES_SIZE_FORMAT_H
#define ZRV_ARRAYTOOL_PAGES_SIZE_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace SizeUnitTags {
inline constexpr std::string_view kilobytes = "<!=/ZAK-QV/KB=Message>KB<!/KB>";
inline constexpr std::string_view megabytes = "<!=/ZAK-QV/MB=Message>MB<!/MB>";
inline constexpr std::string_view gigabytes = "<!=/ZAK-QV/GB=Message>GB<!/GB>";
} // namespace SizeUnitTags

// Units of 1,024: above 2,048 sectors whole megabytes ("%6lld"), else kilobytes ("%-3.0f"). Counts
// of 0 to 2 sectors are shown in kilobytes the same way (0, 0 and 1 KB).
std::string formatSize(std::uint64_t sectors);
void formatSectorCount(std::uint64_t sectors, std::string &target);

// A physical drive's size as its maker states it: the nominal text of a listed older drive, else
// decimal megabytes or gigabytes (one decimal, cut).
std::string formatDriveSize(std::uint64_t sectors);
void nominalDriveSize(std::uint64_t sectors, std::string &target, bool &found);
void decimalDriveSize(std::uint64_t sectors, std::string &target);

double sectorsToMegabytes(std::uint64_t sectors);
std::uint64_t megabytesToSectors(double megabytes);
// The largest count that formatSectorCount still shows as that many megabytes.
std::uint64_t megabytesToSectorLimit(double megabytes);
std::uint64_t sectorsToKilobytes(std::uint64_t sectors);
std::uint64_t kilobytesToSectors(double kilobytes);

struct NominalDriveSize {
  std::uint64_t sectors;
  std::string_view text; // ends in a blank
  std::string_view unit;
};
// The thirteen listed older drives.
extern const NominalDriveSize kNominalDriveSizes[13];

#endif
