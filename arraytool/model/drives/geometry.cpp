/*
 * Turns a requested drive size into heads, sectors and cylinders that a system model allows. A
 * model code first becomes a class through short lists picked by its high byte; the class then
 * selects rows of the limits table. The size queries take the extremes over those rows, while the
 * two fits choose a geometry and store it in a drive parameter record. Nothing is kept between
 * calls except what lands in the caller's record.
 */
#include "drives/geometry.h"

#include <algorithm>

DriveParameterRecord::DriveParameterRecord(const std::uint8_t *bytes) { std::copy_n(bytes, Size, bytes_.begin()); }

void DriveParameterRecord::set(std::uint8_t heads, std::uint8_t sectors, std::uint16_t cylinders) {
  // Clearing comes first because the checksum covers every byte before it, including those not set
  // here.
  clear();
  bytes_[0] = static_cast<std::uint8_t>(cylinders);
  bytes_[1] = static_cast<std::uint8_t>(cylinders >> 8);
  bytes_[2] = heads;
  bytes_[5] = 0xFF;
  bytes_[6] = 0xFF;
  bytes_[8] = heads > 8 ? 8 : 0;
  bytes_[12] = bytes_[0];
  bytes_[13] = bytes_[1];
  bytes_[14] = sectors;
  unsigned sum = 0;
  for (std::size_t i = 0; i < Size - 1; ++i)
    sum += bytes_[i];
  // Brings the 16 bytes to a multiple of 256. For 255 heads, 63 sectors and 1023 cylinders the
  // first 15 bytes sum to 1352, which leaves 72, so the checksum is 184 and the total 1536. A
  // remainder of 0 gives 0x100, which the cast stores as 0.
  bytes_[15] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// clang-format off
const GeometryTableRow GeometryTable[GeometryTableRows] = {
    {0x0403, 0,    1,   255, 1,  63, 1, 1023},
    {0x0300, 0,    1,   255, 32, 32, 1, 1023},
    {0x0300, 0,    255, 255, 63, 63, 1, 65535},
    {0x0002, 2208, 1,   255, 32, 32, 2, 1023},
    {0x0002, 0,    255, 255, 32, 32, 2, 65535},
    {0x0002, 0,    255, 255, 63, 63, 2, 65535},
    {0x0200, 0,    1,   255, 1,  63, 1, 1023},
    {0x0203, 0,    1,   255, 1,  63, 1, 1023},
    {0x0204, 0,    1,   255, 1,  63, 1, 1023},
    {0x0205, 0,    1,   255, 1,  63, 1, 1023},
    {0x0206, 0,    1,   255, 1,  63, 1, 1023},
    {0x0206, 0,    255, 255, 32, 32, 1, 65535},
    {0x0206, 0,    255, 255, 63, 63, 1, 65535},
    {0x0100, 0,    255, 255, 32, 32, 1, 65535},
    {0x0100, 0,    255, 255, 63, 63, 1, 65535},
    {0x0601, 0,    255, 255, 32, 32, 1, 65535},
    {0x0601, 0,    255, 255, 63, 63, 1, 65535},
    {0x0101, 0,    255, 255, 32, 32, 1, 65535},
    {0x0101, 0,    255, 255, 63, 63, 1, 65535},
    {0x0102, 0,    255, 255, 32, 32, 1, 65535},
    {0x0102, 0,    255, 255, 63, 63, 1, 65535},
    {0x0500, 0,    1,   255, 32, 32, 1, 1023},
    {0x0500, 0,    255, 255, 32, 32, 1, 65535},
    {0x0500, 0,    255, 255, 63, 63, 1, 65535},
    {0x0501, 0,    1,   255, 32, 32, 1, 1023},
    {0x0501, 0,    255, 255, 32, 32, 1, 65535},
    {0x0501, 0,    255, 255, 63, 63, 1, 65535},
    {0x0502, 0,    1,   255, 32, 32, 1, 1023},
    {0x0502, 0,    255, 255, 32, 32, 1, 65535},
    {0x0502, 0,    255, 255, 63, 63, 1, 65535},
    {0x0503, 0,    1,   255, 63, 63, 1, 1023},
    {0x0503, 0,    255, 255, 63, 63, 1, 65535},
    {0xFD00, 0,    255, 255, 32, 32, 2, 65535},
    {0xFD00, 0,    255, 255, 63, 63, 2, 65535},
    {0xFE00, 0,    255, 255, 63, 63, 2, 65535},
    {0x7F00, 2208, 1,   255, 32, 32, 2, 1023},
    {0x7F00, 0,    255, 255, 32, 32, 2, 65535},
    {0x7F00, 0,    255, 255, 63, 63, 2, 65535},
};
// clang-format on

namespace {

// The system-model lookup: one short list per high byte of the code, each ended by an entry whose
// code is 0x7F00 and whose class is the list's default.
struct SystemModelEntry {
  std::uint16_t code, modelClass;
};
struct SystemModelList {
  std::uint8_t highByte;
  const SystemModelEntry *entries;
};

constexpr SystemModelEntry kList00[] = {{0x7F00, 0x0002}};
constexpr SystemModelEntry kList01[] = {{0x0101, 0x0101}, {0x0102, 0x0102}, {0x7F00, 0x0100}};
constexpr SystemModelEntry kList02[] = {{0x0200, 0x0200}, {0x0203, 0x0203}, {0x0204, 0x0204}, {0x0205, 0x0205},
                                        {0x0206, 0x0206}, {0x0207, 0x0206}, {0x7F00, 0x0200}};
constexpr SystemModelEntry kList03[] = {{0x7F00, 0x0300}};
constexpr SystemModelEntry kList04[] = {{0x7F00, 0x0403}};
constexpr SystemModelEntry kList05[] = {{0x0500, 0x0501}, {0x0501, 0x0501}, {0x0502, 0x0502}, {0x0504, 0x0502},
                                        {0x0505, 0x0502}, {0x0503, 0x0503}, {0x7F00, 0x0502}};
constexpr SystemModelEntry kList06[] = {{0x7F00, 0x0601}};
constexpr SystemModelEntry kList7F[] = {{0x7F00, 0x7F00}};
constexpr SystemModelEntry kListFD[] = {{0x7F00, 0xFD00}};
constexpr SystemModelEntry kListFE[] = {{0x7F00, 0xFE00}};

constexpr SystemModelList kSystemModels[] = {{0x00, kList00}, {0x01, kList01}, {0x02, kList02}, {0x03, kList03},
                                             {0x04, kList04}, {0x05, kList05}, {0x06, kList06}, {0x7F, kList7F},
                                             {0xFD, kListFD}, {0xFE, kListFE}};

template <class F> void forClassRows(std::uint16_t modelClass, F f) {
  for (auto it = geometryRows(); it.isValid(); ++it)
    if (it->modelClass == modelClass)
      f(*it);
}

// Drives of these two classes may be larger than their biggest table geometry, so the size is not
// capped by the rows.
bool isFreeSizeClass(std::uint16_t modelClass) {
  return modelClass == SystemModelDefault || modelClass == SystemModelQuendal;
}

} // namespace

// Code 0x0207 answers class 0x0206 by its own entry, while 0x0299 runs to the end of the same list
// and gets that list's default, 0x0200.
std::uint16_t lookupSystemModel(std::uint16_t code) {
  for (const SystemModelList &list : kSystemModels) {
    if (list.highByte != code >> 8)
      continue;
    // The loop has no bound of its own: a list must end with the 0x7F00 entry or the search runs
    // past the array.
    for (const SystemModelEntry *e = list.entries;; ++e)
      if (e->code == code || e->code == SystemModelReplaced)
        return e->modelClass;
  }
  // No list has this high byte. The class returned has no table rows, so its maximum size and
  // cylinders come out as 0 and its minimum size as 0xFFFFFFFF.
  return SystemModelUnknown;
}

bool isKnownSystemModel(std::uint16_t code) {
  bool row = false;
  forClassRows(code, [&](const GeometryTableRow &) { row = true; });
  return row || lookupSystemModel(code) != SystemModelUnknown;
}

std::uint32_t getMaximumSizeForModel(std::uint16_t code) {
  std::uint16_t modelClass = lookupSystemModel(code);
  if (isFreeSizeClass(modelClass))
    return 0xFFFFFFFFu;
  std::uint32_t largest = 0;
  forClassRows(modelClass, [&](const GeometryTableRow &r) { largest = std::max(largest, r.maxSize()); });
  return largest;
}

std::uint32_t getMinimumSizeForModel(std::uint16_t code) {
  std::uint32_t smallest = 0xFFFFFFFFu;
  forClassRows(lookupSystemModel(code), [&](const GeometryTableRow &r) { smallest = std::min(smallest, r.minSize()); });
  return smallest;
}

std::uint16_t getMaximumCylindersForModel(std::uint16_t code) {
  std::uint16_t largest = 0;
  forClassRows(lookupSystemModel(code), [&](const GeometryTableRow &r) {
    largest = std::max(largest, static_cast<std::uint16_t>(r.maximumCylinders));
  });
  return largest;
}

// Rows are tried in table order and the first that contains the size and yields a fit wins. With
// code 0x0300 and 1,000,000 sectors, 255 heads of 32 sectors leave 4480 over, and the search goes
// down to 250 heads, where 125 cylinders fit exactly.
std::uint32_t fitGeometry(DriveParameterRecord &record, std::uint32_t size, std::uint16_t code) {
  const GeometryTableRow *last = nullptr;
  for (auto it = geometryRows(); it.isValid(); ++it) {
    const GeometryTableRow &row = *it;
    if (row.modelClass != lookupSystemModel(code))
      continue;
    last = &row;
    if (size < row.minSize() || size > row.maxSize())
      continue;
    std::uint32_t bestRemainder = size;
    int bestHeads = 0, bestSectors = 0;
    std::uint32_t bestCylinders = 0;
    for (int h = row.maximumHeads; h >= row.minimumHeads && bestRemainder != 0; --h)
      for (int s = row.maximumSectors; s >= row.minimumSectors; --s) {
        std::uint32_t perCylinder = static_cast<std::uint32_t>(h * s);
        std::uint32_t cylinders = size / perCylinder;
        // A cylinder larger than the size gives a count of 0, which is dropped here as well.
        if (cylinders < row.minimumCylinders || cylinders > row.maximumCylinders)
          continue;
        std::uint32_t remainder = size - cylinders * perCylinder;
        // The strict comparison keeps the earlier candidate on a tie, which is the one with more
        // heads, then more sectors.
        if (remainder < bestRemainder) {
          bestRemainder = remainder;
          bestHeads = h;
          bestSectors = s;
          bestCylinders = cylinders;
          if (remainder == 0)
            break;
        }
      }
    if (bestHeads != 0) {
      record.set(static_cast<std::uint8_t>(bestHeads), static_cast<std::uint8_t>(bestSectors),
                 clampCylinders(bestCylinders));
      return size - bestRemainder;
    }
  }
  // No row gave a fit. With code 0xFD00 and 2,000,000,000 sectors, above the last row's
  // 1,052,819,775, the record gets 255 heads, 63 sectors and 65,535 cylinders, yet the full size
  // is returned.
  if (!last || last->maximumHeads == 0 || last->maximumSectors == 0 || last->maximumCylinders == 0 ||
      size < last->minSize())
    return 0;
  record.set(last->maximumHeads, last->maximumSectors, clampCylinders(last->maximumCylinders));
  return size;
}

// With 255 heads, 63 sectors, code 0xFD00 and 1,000,000 sectors, a cylinder is 16,065 sectors, so
// 62 cylinders are stored and 996,030 is returned.
std::uint32_t fitCylinders(DriveParameterRecord &record, std::uint32_t size, std::uint8_t heads,
                           std::uint8_t sectors, std::uint16_t code) {
  std::uint16_t modelClass = lookupSystemModel(code);
  std::uint16_t smallest = 0xFFFF, largest = 0;
  bool any = false;
  // The cylinder limits span all rows of the class, whatever heads and sectors those rows allow.
  forClassRows(modelClass, [&](const GeometryTableRow &r) {
    any = true;
    smallest = std::min(smallest, static_cast<std::uint16_t>(r.minimumCylinders));
    largest = std::max(largest, static_cast<std::uint16_t>(r.maximumCylinders));
  });
  std::uint32_t perCylinder = static_cast<std::uint32_t>(heads) * sectors;
  if (any && perCylinder * smallest <= size && size <= perCylinder * largest) {
    auto cylinders = static_cast<std::uint16_t>(size / perCylinder);
    record.set(heads, sectors, cylinders);
    return perCylinder * cylinders;
  }
  // A size outside the range is kept whole for these classes, with the cylinder field at the
  // class's largest count.
  if (isFreeSizeClass(modelClass)) {
    record.set(heads, sectors, largest);
    return size;
  }
  // Here the record is left as it was, and the answer follows from the cylinders already in it.
  return perCylinder * record.cylinders();
}
