/*
 * Writes the data of the logical drive wizard's steps as script assignments and choice lists.
 * Every step follows one path: it reads lists and current values from a service handle of the
 * page, derives flags and the selected entry, and writes them to the output callback. The unused
 * space step takes its list from the third handle and passes the fourth along for the focus texts;
 * the free step functions all read the third handle. Nothing is kept between calls except the two
 * option tables, each built on first use.
 */
#include "pages/create_ldrive_pages.h"

#include "base/vocabulary.h"
#include "pages/presentation_writer.h"
#include "pages/size_format.h"

#include <cmath>

namespace {

namespace Parm {
constexpr int UnusedSpaceChoices = KeyId::UNUSED_SPACE_CHOICES; // ControllerTask: focus texts
constexpr int ResourceVolumeUnusedSpaceChoices = KeyId::RESOURCE_VOLUME_UNUSED_SPACE_CHOICES; // ControllerTask: focus texts
constexpr int SourceVolumeChoices = KeyId::SOURCE_VOLUME_CHOICES; // texts: logical drive numbers from 1
constexpr int VolumeType = KeyId::LDRIVE_VOLUME_ROLE;                         // choice: 142 RESOURCE_VOLUME or 24 DATA_VOLUME
constexpr int SourceVolume = KeyId::SOURCE_VOLUME_NUMBER;                       // text
constexpr int Raid = KeyId::RAID;
constexpr int RaidChoices = KeyId::RAID_CHOICES;
constexpr int RaidChoicesWithMaxDrives = KeyId::RAID_CHOICES_WITH_MAX_DRIVES;
constexpr int Stripe = KeyId::STRIPE;
constexpr int StripeChoices = KeyId::STRIPE_CHOICES;
constexpr int QuendalChoices = KeyId::QUENDAL_CHOICES;
constexpr int IsQuendal = KeyId::IS_QUENDAL;
constexpr int IsLastPossibleLogicalDrive = KeyId::IS_LDRIVE_LIMIT_REACHED;
constexpr int SizeChoices = KeyId::LDRIVE_SIZE_CHOICES;
constexpr int Size = KeyId::LDRIVE_SIZE;
constexpr int CacheChoices = KeyId::LDRIVE_CACHE_CHOICES;
constexpr int Cache = KeyId::LDRIVE_CACHE;
} // namespace Parm
namespace Command {
constexpr int LdriveCache = CommandId::LDRIVE_CACHE;
constexpr int Quendal = CommandId::QUENDAL;
constexpr int NewFocus = CommandId::NEW_FOCUS;
constexpr int Raid = CommandId::RAID;
constexpr int Stripe = CommandId::STRIPE;
} // namespace Command
namespace Choice {
constexpr int Disable = ChoiceId::DISABLE;
constexpr int Enable = ChoiceId::ENABLE;
constexpr int None = ChoiceId::NONE;
constexpr int ResourceVolume = ChoiceId::RESOURCE_VOLUME;
} // namespace Choice

// The service offers the option unless it answers exactly the one id NONE.
bool isOffered(const ChoiceIdList &choices) { return !(choices.size() == 1 && choices.front() == Choice::None); }

// Takes the list by value because sort() works in place: the caller's list keeps its order, and
// ids 3, 1, 2 come back as 1, 2, 3.
ChoiceIdList sortedChoices(ChoiceIdList choices) {
  choices.sort();
  return choices;
}

} // namespace

// The table is a function-local static, built once on the first call, so the returned reference
// stays good for the rest of the program.
const ChoiceTable &quendalChoiceTable() {
  static const ChoiceTable table = {
      {Choice::Enable, ChoiceText{jsLoadString("PX_TAG_ENABLE"), jsLoadString("PX_TAG_QUENDAL_ENABLE_DESC"), ""}},
      {Choice::Disable, ChoiceText{jsLoadString("PX_TAG_DISABLE"), jsLoadString("PX_TAG_QUENDAL_DISABLE_DESC"), ""}},
  };
  return table;
}

const ChoiceTable &ldriveCacheChoiceTable() {
  static const ChoiceTable table = {
      {Choice::Enable, ChoiceText{jsLoadString("PX_TAG_ENABLE"), "", ""}},
      {Choice::Disable, ChoiceText{jsLoadString("PX_TAG_DISABLE"), "", ""}},
  };
  return table;
}

// Truncates instead of rounding: 4,095 sectors are just under 2 MB and give 1. The size step
// therefore writes the exact sector counts beside the megabytes.
long long wholeMegabytes(unsigned long long sectors) {
  return static_cast<long long>(std::trunc(sectorsToMegabytes(sectors)));
}

void PxUBCD01::writeData(int tagId, OutputCallback &out) {
  // Left unset here because both accepted keys assign it and any other key returns before it is
  // read. A new key needs its own branch ahead of the final else.
  int parameter;
  if (tagId == UnusedSpaceChoicesKey)
    parameter = Parm::UnusedSpaceChoices;
  else if (tagId == ResourceVolumeUnusedSpaceChoicesKey)
    parameter = Parm::ResourceVolumeUnusedSpaceChoices;
  else
    return;
  const Service::TextList spaces = textsOf(handle(2), parameter);
  // The first space is the selection; an empty list selects nothing.
  const std::string selected = spaces.empty() ? std::string() : spaces.front();
  ChoiceDisplay display(out);
  writeUnusedSpaceList(display, Command::NewFocus, handle(3), spaces, selected);
}

// With no source volumes the step writes only the two flags, false and true, and stops; the
// remaining variables are then never assigned, so a template has to test a flag first.
void writeSourceVolumeStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &create = page.handle(2);
  const Service::TextList sources = textsOf(create, Parm::SourceVolumeChoices);
  out.write(jsAssignBoolean("isResourceVolumePossible", !sources.empty()));
  out.write(jsAssignBoolean("redirect", sources.empty()));
  if (sources.empty()) return;
  const bool resourceVolume = choiceOf(create, Parm::VolumeType) == Choice::ResourceVolume;
  out.write(jsAssignBoolean("isResourceVolume", resourceVolume));
  // Written only for a resource volume, so sourceVolume may be read only after isResourceVolume
  // has proved true.
  if (resourceVolume) out.write(jsAssignString("sourceVolume", textOf(create, Parm::SourceVolume)));
  // Ordered by the texts' bytes ("10" before "2"); a text listed twice keeps its first label.
  PresentationWriter::TextMap labels;
  for (const std::string &source : sources) labels.emplace(source, jsConcat(jsLoadString("PX_TAG_LDRIVE"), source));
  PresentationWriter writer(out);
  writer.writeArray("sourceVolumeStringTable", labels.cbegin(), labels.cend());
}

// Both lists are sorted by id, so the order in which the service returns them does not affect the
// page. Unlike the stripe step, this one writes no redirect flag.
void writeRaidStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &create = page.handle(2);
  const ChoiceIdList levels = sortedChoices(choiceIdsOf(create, Parm::RaidChoices));
  const ChoiceIdList withMaxDrives = sortedChoices(choiceIdsOf(create, Parm::RaidChoicesWithMaxDrives));
  ChoiceDisplay display(out);
  writeRaidChoicesWithMaxDrives(display, Command::Raid, levels, withMaxDrives, choiceOf(create, Parm::Raid));
}

void writeStripeStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &create = page.handle(2);
  const Service::NumberList stripes = numbersOf(create, Parm::StripeChoices);
  if (!stripes.empty()) {
    // The inner block ends the display's lifetime before the redirect flag is written.
    ChoiceDisplay display(out);
    writeStripeSizeChoices(display, Command::Stripe, SizeList(stripes.begin(), stripes.end()),
                           numberOf(create, Parm::Stripe));
  }
  // Written in both cases: true when there is no stripe size to choose, false after a list.
  out.write(jsAssignBoolean("redirect", stripes.empty()));
}

void writeQuendalStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &create = page.handle(2);
  const ChoiceIdList choices = choiceIdsOf(create, Parm::QuendalChoices);
  // Only a list holding NONE alone counts as not offered; an empty list, or NONE among other ids,
  // still sets hasQuendal to true.
  const bool offered = isOffered(choices);
  out.write(jsAssignBoolean("hasQuendal", offered));
  if (!offered) return;
  // Any answer but NO selects Enable. The cache step leans the other way: there, anything but a
  // yes selects Disable.
  const int selected = choiceOf(create, Parm::IsQuendal) == ChoiceNo ? Choice::Disable : Choice::Enable;
  ChoiceDisplay display(out);
  writeTableChoices(display, Command::Quendal, quendalChoiceTable(), choices, selected);
}

void writeSizeStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &create = page.handle(2);
  out.write(jsAssignBoolean("isLastPossibleLogicalDrive", isYes(create, Parm::IsLastPossibleLogicalDrive)));
  // An empty range has no smallest or largest size: both read as 0.
  const Service::NumberList sizes = numbersOf(create, Parm::SizeChoices);
  // Takes the two ends without sorting, so the service must list the sizes in ascending order. For
  // 2048, 4096 and 1000000 the page gets 2048 blocks (1 MB) as the minimum and 1000000 blocks (488
  // MB) as the maximum.
  const unsigned long long smallest = sizes.empty() ? 0 : sizes.front();
  const unsigned long long largest = sizes.empty() ? 0 : sizes.back();
  const unsigned long long current = numberOf(create, Parm::Size);
  out.write(jsAssignNumber("minSizeBlocks", static_cast<long long>(smallest)));
  out.write(jsAssignNumber("minSizeMB", wholeMegabytes(smallest)));
  out.write(jsAssignNumber("maxSizeBlocks", static_cast<long long>(largest)));
  out.write(jsAssignNumber("maxSizeMB", wholeMegabytes(largest)));
  // oldSizeBlocks and currentSizeMB come from the same value: the first is exact, the second has
  // lost its fraction.
  out.write(jsAssignNumber("oldSizeBlocks", static_cast<long long>(current)));
  out.write(jsAssignNumber("currentSizeMB", wholeMegabytes(current)));
}

void writeLogicalDriveCacheOptionStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &create = page.handle(2);
  const ChoiceIdList choices = choiceIdsOf(create, Parm::CacheChoices);
  const bool offered = isOffered(choices);
  // The flag goes out before the early return, so the template can tell a missing option from a
  // list; the choices follow only when it is true.
  out.write(jsAssignBoolean("hasAccelerator", offered));
  if (!offered) return;
  const int selected = isYes(create, Parm::Cache) ? Choice::Enable : Choice::Disable;
  ChoiceDisplay display(out);
  writeTableChoices(display, Command::LdriveCache, ldriveCacheChoiceTable(), choices, selected);
}
