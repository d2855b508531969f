/*
 * Keeps the numbered message texts in one constant table and looks them up by binary search. The
 * table is checked while compiling, so a row in the wrong place stops the build instead of making
 * a lookup miss at run time. Nothing here is written after compilation, and a lookup hands back
 * its own copy of the text with any "%d" or "%s" still in it.
 */
#include "base/error_message_map.h"

#include <algorithm>
#include <iterator>

namespace {

// A new row belongs at its number's place, not at the end. Gaps are fine: 2055 is followed
// directly by 2062, and the numbers between them simply have no text.
constexpr ErrorMessageRow kRows[] = {
    {1013, "HTTP Server failed to start\r\nError Code: %d"},
    {1015, "Usage: Expecting the 'SHOW' command or QTR commands delimited by '#'\n"},
    {2000, "Invalid Action"},
    {2001, "Invalid Method"},
    {2002, "Invalid Controller"},
    {2003, "Could not detect specified Controller"},
    {2004, "No controllers detected"},
    {2005, "Invalid Read Cache/Write Cache Ratio"},
    {2006, "Invalid Rebuild Priority"},
    {2007, "Invalid Expand Priority"},
    {2008, "Invalid Array"},
    {2009, "Array not specified"},
    {2010, "New Array ID does not match the next available Array ID"},
    {2011, "New Array ID already exists"},
    {2012, "Cannot create Array"},
    {2013, "Cannot expand Array"},
    {2014, "Cannot change Array Spare"},
    {2015, "Invalid Physical Drive"},
    {2016, "Invalid Spare"},
    {2017, "Invalid Logical Drive"},
    {2018, "Logical Drive not specified"},
    {2019, "New Logical Drive ID does not match the next available Logical Drive ID. If you are "
           "trying to replicate a configuration that has non-consecutive logical drive numbers, "
           "then you must change the scriptfile so that the logical drive numbers are "
           "consecutive."},
    {2020, "New Logical Drive ID already exists"},
    {2021, "Cannot create Logical Drive"},
    {2022, "Cannot migrate Logical Drive Raid"},
    {2023, "Cannot migrate Logical Drive Stripe Size"},
    {2024, "Cannot extend Logical Drive"},
    {2025, "Invalid Raid"},
    {2026, "Invalid Size"},
    {2027, "Invalid Stripe Size"},
    {2028, "Invalid Sectors"},
    {2029, "Cannot change Logical Drive Sectors"},
    {2030, "Invalid Array Swiftbay Setting"},
    {2031, "Cannot change Logical Drive Array Swiftbay Setting"},
    {2032, "Error communicating with Controller"},
    {2033, "Controller is locked by another machine or user"},
    {2034, "Error saving configuration to Controller"},
    {2035, "Internal Error"},
    {2036, "Controller: "},
    {2037, "Array: "},
    {2038, "Logical Drive: "},
    {2039, "Failure opening capture file '%s'"},
    {2040, "Failure opening input file '%s'"},
    {2041, "'%s' command expected"},
    {2042, "ZAK Configuration Replication Error"},
    {2043, "ERROR: "},
    {2044, "'%s' is not a supported command"},
    {2045, "More than one '%s' command cannot exist in the same section"},
    {2046, "'%s' is not a Controller command"},
    {2047, "'%s' is not an Array command"},
    {2048, "'%s' is not a Logical Drive command"},
    {2049, "Slot information is not available"},
    {2050, "Could not detect Controller '%s'"},
    {2051, "Controller '%s' is invalid"},
    {2052, "Cannot remove Physical Drives from existing array"},
    {2053, "Too many coinciding expansion,migration, or extension operations"},
    {2054, "Array requires an odd number of drives"},
    {2055, "Invalid ClearConfigurationWithDataLoss parameter"},
    {2062, "Controller does not support Raid Array Id"},
    {2063, "Invalid Raid Array Id"},
    {2064, "Controller does not support VLP"},
    {2065, "Controller does not support Logical Drive VLP states. Use 'VLPState' Controller "
           "command to set the Controller VLP state."},
    {2066, "Controller does not support Controller VLP state. Use 'LogicalDriveVLPState' Logical "
           "Drive command to set VLP states for each Logical Drive."},
    {2067, "Cannot change VLP settings"},
    {2068, "Invalid VLP Adapter Id"},
    {2069, "Invalid VLP State"},
    {2070, "Invalid Surface Scan Delay"},
    {2071, "Controller does not support snapshot resource volume feature"},
    {2072, "Invalid Resource Volume Owner"},
    {2073, "Cannot change Resource Volume Owner"},
};

// Compares each row with the one before it, starting at index 1 so that the first row has a
// neighbour. The ">=" rejects equal numbers as well as descending ones, so a number can't be given
// two texts.
constexpr bool ascending() {
  for (std::size_t i = 1; i < std::size(kRows); ++i)
    if (kRows[i - 1].number >= kRows[i].number) return false;
  return true;
}
// The binary search in getMessageString relies on this order; without it a number that is in the
// table could be reported as having no text.
static_assert(ascending(), "message rows must be in ascending number order");

} // namespace

// The span views the constant table itself, so it stays valid for the whole run and nobody has to
// free it.
std::span<const ErrorMessageRow> errorMessageRows() { return kRows; }

std::string getMessageString(int number) {
  // Finds the first row whose number is not below the wanted one. For 2050 that is the row itself;
  // for 2056 it is the row of 2062, the next higher number.
  const auto *row = std::lower_bound(std::begin(kRows), std::end(kRows), number,
                                     [](const ErrorMessageRow &r, int n) { return r.number < n; });
  // The end test must come first, because a number above 2073 leaves no row to read. The second
  // test turns a near hit, such as 2062 for a wanted 2056, into an empty text.
  if (row == std::end(kRows) || row->number != number) return std::string();
  return std::string(row->text);
}
