/*
 * Turns sector counts into size texts with a unit tag, and posted sizes back into sector counts.
 * Two scales are kept apart: formatSize counts in units of 1,024, while formatDriveSize looks for
 * a listed nominal size first and falls back to decimal units.
 */
#include "pages/size_format.h"

#include <cstdint>
#include <cstdio>

const NominalDriveSize kNominalDriveSizes[13] = {
    {636508, "330 ", SizeUnitTags::megabytes},   {644700, "330 ", SizeUnitTags::megabytes},
    {1082808, "550 ", SizeUnitTags::megabytes},  {1091000, "550 ", SizeUnitTags::megabytes},
    {2042808, "1.05 ", SizeUnitTags::gigabytes}, {2051000, "1.05 ", SizeUnitTags::gigabytes},
    {4110000, "2.1 ", SizeUnitTags::gigabytes},  {8371888, "4.3 ", SizeUnitTags::gigabytes},
    {8377808, "4.3 ", SizeUnitTags::gigabytes},  {8380080, "4.3 ", SizeUnitTags::gigabytes},
    {8386000, "4.3 ", SizeUnitTags::gigabytes},  {17765308, "9.1 ", SizeUnitTags::gigabytes},
    {17765332, "9.1 ", SizeUnitTags::gigabytes},
};

namespace {

// Truncation towards zero of a value that may come from a posted form: negative values and NaN
// give 0, values past the 64-bit range the largest count.
std::uint64_t truncateToCount(double value) {
  if (!(value > 0.0)) return 0;
  // The literal is 2 to the 64th, one past the largest count; casting a double at or beyond it
  // would be undefined behaviour.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

void setSizeText(std::string &target, const char *number, std::string_view unit) {
  target = number;
  target += ' ';
  target += unit;
}

} // namespace

void formatSectorCount(std::uint64_t sectors, std::string &target) {
  char number[40];
  // The test is strict: 2048 sectors read 1024 KB, while 2049 to 4095 all read 1 MB because the
  // fraction is cut.
  if (sectors > 2048) {
    std::snprintf(number, sizeof number, "%6lld",
                  static_cast<long long>(static_cast<double>(sectors) / 2048.0));
    setSizeText(target, number, SizeUnitTags::megabytes);
  } else {
    std::snprintf(number, sizeof number, "%-3.0f",
                  static_cast<double>(sectorsToKilobytes(sectors)));
    setSizeText(target, number, SizeUnitTags::kilobytes);
  }
}

std::string formatSize(std::uint64_t sectors) {
  std::string text;
  formatSectorCount(sectors, text);
  return text;
}

// Only an exact count matches; on a miss target is left as it was, so the caller has to look at
// found.
void nominalDriveSize(std::uint64_t sectors, std::string &target, bool &found) {
  found = false;
  for (const NominalDriveSize &row : kNominalDriveSizes) {
    if (row.sectors == sectors) {
      found = true;
      target = row.text;
      target += row.unit;
      return;
    }
  }
}

void decimalDriveSize(std::uint64_t sectors, std::string &target) {
  const long long m =
      static_cast<long long>(static_cast<double>(sectors) * 512.0 / 1000000.0);
  char number[48];
  // For example, 35566480 sectors make 18210 decimal megabytes, written as 18.2: the remainder 210
  // is divided by 100 and cut, not rounded.
  if (m > 999) {
    std::snprintf(number, sizeof number, "%4lld.%1lld", m / 1000, (m % 1000) / 100);
    setSizeText(target, number, SizeUnitTags::gigabytes);
  } else {
    std::snprintf(number, sizeof number, "%6lld", m);
    setSizeText(target, number, SizeUnitTags::megabytes);
  }
}

std::string formatDriveSize(std::uint64_t sectors) {
  std::string text;
  bool found = false;
  nominalDriveSize(sectors, text, found);
  if (!found) decimalDriveSize(sectors, text);
  return text;
}

double sectorsToMegabytes(std::uint64_t sectors) { return static_cast<double>(sectors) / 2048.0; }

std::uint64_t megabytesToSectors(double megabytes) {
  return truncateToCount(megabytes * 2048.0);
}

std::uint64_t megabytesToSectorLimit(double megabytes) {
  const std::uint64_t sectors = megabytesToSectors(megabytes);
  // For 10 megabytes this gives 20480 + 2047 = 22527, since 22528 already shows as 11. The check
  // comes before the addition, which could otherwise wrap round to a small count.
  return sectors > UINT64_MAX - 2047 ? UINT64_MAX : sectors + 2047;
}

// An odd last sector is dropped: 3 sectors give 1 kilobyte.
std::uint64_t sectorsToKilobytes(std::uint64_t sectors) { return sectors >> 1; }

std::uint64_t kilobytesToSectors(double kilobytes) {
  return truncateToCount(kilobytes * 2.0);
}
