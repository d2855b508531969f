/*
 * Turns one controller's hierarchy into keyword lines of a configuration script. For each of its
 * two keys, write puts a line writer over the caller's output into writer_, where the helpers find
 * it until it is reset. The hierarchy filter drives the capture by calling a handler with a node's
 * focus text, and the handler points the shared identifier service at that focus before reading
 * values. Forming references to other objects moves a shared service, so the order of reads
 * matters: an object's values are read before such a step, or after pointing back.
 */
#include "replicator/config_capture_page.h"

#include "base/vocabulary.h"
#include "pages/wizard_page.h"

// Keywords and value words by id.
using namespace QTR;

namespace {

// Choice ids the page compares with (the value words come from the script dictionary).
constexpr int Local = ChoiceId::LOCAL;
constexpr int Online = ChoiceId::ONLINE;
constexpr int Offline = ChoiceId::OFFLINE;
constexpr int Remote = ChoiceId::REMOTE;
constexpr int ResourceVolume = ChoiceId::RESOURCE_VOLUME;

// Parameters of the identifier service (S).
constexpr int LogicalDriveNumber = 1;
constexpr int ArrayId = KeyId::ARRAY_ID;
constexpr int BoxName = KeyId::BOXNAME;
constexpr int CacheRatioParm = KeyId::CACHE_RATIO;
constexpr int CacheStatus = KeyId::CACHE_STATUS;
constexpr int ControllerName = KeyId::CONTROLLER_NAME;
constexpr int DriveSize = KeyId::DRIVE_SIZE;
constexpr int ExpandPriorityParm = KeyId::EXPAND_PRIORITY;
constexpr int HasBoxName = KeyId::HAS_BOXNAME;
constexpr int HasSpare = KeyId::HAS_SPARE;
constexpr int VolumeType = KeyId::LDRIVE_VOLUME_ROLE;
constexpr int PhysicalDrives = KeyId::PDRIVE_CHOICES;
constexpr int RaidParm = KeyId::RAID;
constexpr int RebuildPriorityParm = KeyId::REBUILD_PRIORITY;
constexpr int SectorsPerTrack = KeyId::SECTOR_PER_TRACK;
constexpr int SourceVolume = KeyId::SOURCE_VOLUME_NUMBER;
constexpr int SpareDrives = 221;
constexpr int Stripe = KeyId::STRIPE;
constexpr int SurfaceScanDelayParm = KeyId::SURFACE_SCAN_DELAY;
constexpr int UnassignedDrives = 244;

// Parameters of the selective-presentation service (V).
constexpr int OffersLogicalDriveOrControllerVlp = 97;
constexpr int OffersLogicalDriveVlp = 98;
constexpr int OffersControllerVlp = 99;
constexpr int AdapterIds = KeyId::HBA_WW_IDS;
constexpr int AdapterIdsWithAccess = KeyId::HBA_WW_IDS_WITH_ACCESS;
constexpr int Location = KeyId::LOCATION;
constexpr int VlpState = KeyId::VLP_STATE;
constexpr int Status = KeyId::STATUS;

Unit::Percent percentOf(const ServiceHandle &service, int parameter) {
  return service ? service->getPercent(parameter) : Unit::Percent{};
}

} // namespace

// filter_ is built from the member hierarchy_, not from the parameter, which has already been
// moved from. This relies on hierarchy_ being declared before filter_ in the class.
PxConfigCapture::PxConfigCapture(ServiceHandle common, ServiceHandle save, ServiceHandle hierarchy, ServiceHandle ids,
                                 ServiceHandle vlp)
    : common_(std::move(common)), save_(std::move(save)), hierarchy_(std::move(hierarchy)), ids_(std::move(ids)),
      vlp_(std::move(vlp)), filter_(hierarchy_) {}

PxConfigCapture::~PxConfigCapture() = default;

bool PxConfigCapture::isValid() const {
  return Presentation::isValid() && isServiceUsable(common_) && isServiceUsable(save_) &&
         isServiceUsable(hierarchy_) && isServiceUsable(ids_) && isServiceUsable(vlp_) && filter_.isValid();
}

void PxConfigCapture::write(const int &tagId, OutputCallback &out) {
  if (tagId == BeginCaptureKey)
    writeCaptureHeader(out);
  else if (tagId == CaptureConfigKey)
    writeCaptureConfiguration(out);
}

void PxConfigCapture::writeCaptureHeader(OutputCallback &out) {
  // The writer keeps a bare pointer to the output, so it serves this call only and is reset before
  // returning; otherwise writer_ could point at an output that is gone.
  writer_ = std::make_unique<PxIniWriter>(out);
  writeKeyChoice(ActionKeyword, ConfigureWord);
  writeKeyChoice(MethodKeyword, CustomWord);
  writer_->writeBlankLine();
  writer_.reset();
}

void PxConfigCapture::writeCaptureConfiguration(OutputCallback &out) {
  writer_ = std::make_unique<PxIniWriter>(out);
  // filter_ outlives a single call, so its handlers are cleared and set again before each run.
  filter_.clearHandlers();
  filter_.setControllerHandler(&PxConfigCapture::captureController);
  filter_.setArrayHandler(&PxConfigCapture::captureArray);
  filter_.setLogicalDriveHandler(&PxConfigCapture::captureLogicalDrive);
  // The remaining node kinds get an empty handler and add no lines; drives are written from lists
  // read in the controller and array blocks instead.
  filter_.setArrayPhysicalDriveHandler(&PxConfigCapture::ignoreItem);
  filter_.setUnassignedDriveHandler(&PxConfigCapture::ignoreItem);
  filter_.setTapeDeviceHandler(&PxConfigCapture::ignoreItem);
  filter_.setUnusedSpaceHandler(&PxConfigCapture::ignoreItem);
  filter_.run(*this);
  writer_.reset();
}

void PxConfigCapture::captureController(std::uint16_t, std::string focus) {
  const std::string title = "Controller Specifications";
  pointServiceAt(ids_, focus);
  writer_->beginSection(title);
  writer_->writeComment("Controller Zorvan " + dictionary_.getChoiceName(choiceOf(ids_, ControllerName)));
  writeKeyText(ControllerKeyword, dictionary_.objectName(focus, ids_));
  const Unit::Percent ratio = percentOf(ids_, CacheRatioParm);
  writeKeyNumberById(ReadCacheKeyword, ratio.first);
  writeKeyNumberById(WriteCacheKeyword, ratio.second);
  writeKeyChoice(RebuildPriorityKeyword, choiceOf(ids_, RebuildPriorityParm));
  writeKeyChoice(ExpandPriorityKeyword, choiceOf(ids_, ExpandPriorityParm));
  // Only the exact text "0" drops the line; an empty text is still written, as a key without a
  // value.
  if (const std::string delay = textOf(ids_, SurfaceScanDelayParm); delay != "0")
    writeKeyText(SurfaceScanDelayKeyword, delay);
  if (isYes(ids_, HasBoxName))
    writeKeyText(RaidArrayIdKeyword, textOf(ids_, BoxName));
  // The selective-presentation service stays on the request's focus, the controller.
  if (isYes(vlp_, OffersControllerVlp))
    writeKeyChoice(VLPStateKeyword, choiceOf(vlp_, VlpState));
  // This stays the last read of the block, because forming the drive references moves ids_ away
  // from the controller.
  if (const Service::TextList unassigned = textsOf(ids_, UnassignedDrives); !unassigned.empty())
    writer_->writeComment("Unassigned Drives " + dictionary_.objectNames(unassigned, ids_));
  writer_->endSection(title);
}

void PxConfigCapture::captureArray(std::uint16_t, std::string focus) {
  const std::string title = "Array Specifications";
  pointServiceAt(ids_, focus);
  writer_->beginSection(title);
  writeKeyText(ArrayKeyword, textOf(ids_, ArrayId));
  writeKeyText(DriveKeyword, dictionary_.objectNames(textsOf(ids_, PhysicalDrives), ids_));
  // Forming the drive references moved the service to each drive.
  pointServiceAt(ids_, focus);
  // The value starts as the No word and gives way to drive references only when the array has a
  // spare, so the line is written either way.
  std::string spares = dictionary_.getChoiceName(NoWord);
  if (isYes(ids_, HasSpare))
    spares = dictionary_.objectNames(textsOf(ids_, SpareDrives), ids_);
  writeKeyText(OnlineSpareKeyword, spares);
  writer_->endSection(title);
}

// The size is divided by 2048 before it is narrowed to 32 bits: 20971520 sectors give 10240, and
// 4095 give 1. The stripe is halved, so 128 sectors give 64.
void PxConfigCapture::captureLogicalDrive(std::uint16_t, std::string focus) {
  const std::string title = "Logical Drive Specifications";
  pointServiceAt(ids_, focus);
  writer_->beginSection(title);
  writeKeyText(LogicalDriveKeyword, textOf(ids_, LogicalDriveNumber));
  writeKeyChoice(RaidKeyword, choiceOf(ids_, RaidParm));
  // Sectors of 512 bytes to whole megabytes, truncated.
  writeKeyNumberById(SizeKeyword, static_cast<std::uint32_t>(numberOf(ids_, DriveSize) / 2048));
  writeKeyText(SectorsKeyword, textOf(ids_, SectorsPerTrack));
  // Stripe sectors to kilobytes.
  writeKeyNumberById(StripeSizeKeyword, static_cast<std::uint32_t>(numberOf(ids_, Stripe) >> 1));
  writeKeyChoice(ArraySwiftbayKeyword, choiceOf(ids_, CacheStatus));
  if (choiceOf(ids_, VolumeType) == ResourceVolume)
    writeKeyText(ResourceVolumeOwnerKeyword, textOf(ids_, SourceVolume));
  if (isYes(vlp_, OffersLogicalDriveVlp)) {
    // vlp_ may still stand on the controller or on an earlier drive, so it is pointed at this
    // drive before the state is read.
    pointServiceAt(vlp_, focus);
    writeKeyChoice(LogicalDriveVLPStateKeyword, choiceOf(vlp_, VlpState));
  }
  // The answer is taken once, before adapterList moves vlp_, and decides both the adapter comment
  // and the access line below.
  const bool offersVlp = isYes(vlp_, OffersLogicalDriveOrControllerVlp);
  if (offersVlp) {
    writer_->writeComment("Available VLP Adapters " + adapterList(focus));
    // The state and the adapters with access are the logical drive's.
    pointServiceAt(vlp_, focus);
  }
  if (offersVlp && choiceOf(vlp_, VlpState) == EnableWord) {
    const Service::TextList withAccess = textsOf(vlp_, AdapterIdsWithAccess);
    // An empty list is written as the None word instead of an empty value.
    if (withAccess.empty())
      writeKeyChoice(VLPAdaptersWithAccessKeyword, NoneWord);
    else
      writeKeyText(VLPAdaptersWithAccessKeyword, QTR::QTRStringDictionary::join(withAccess));
  }
  writer_->endSection(title);
}

void PxConfigCapture::ignoreItem(std::uint16_t, std::string) {}

// Leaves vlp_ on the last adapter, or on the logical drive when there are none, so the caller must
// point it back before reading more of the drive. Two adapters A and B could give "A
// (Local,Online), B (Remote,Unknown)"; no adapters give an empty text.
std::string PxConfigCapture::adapterList(const std::string &logicalDriveFocus) {
  pointServiceAt(vlp_, logicalDriveFocus);
  std::string text;
  // textsOf returns the list by value and the loop keeps that copy, so moving vlp_ in the body
  // does not change what is iterated.
  for (const std::string &adapter : textsOf(vlp_, AdapterIds)) {
    if (!text.empty())
      text += ", ";
    pointServiceAt(vlp_, adapter);
    const int location = choiceOf(vlp_, Location);
    const int status = choiceOf(vlp_, Status);
    const char *locationWord = location == Remote ? "Remote" : location == Local ? "Local" : "Unknown";
    const char *statusWord = status == Online ? "Online" : status == Offline ? "Offline" : "Unknown";
    text += adapter + " (" + locationWord + "," + statusWord + ")";
  }
  return text;
}

// Like the two writers below, this uses writer_ without testing it, so call it only while a
// request has one set.
void PxConfigCapture::writeKeyChoice(int commandId, int choiceId) {
  writer_->writeKeyValue(dictionary_.getCommandName(commandId), dictionary_.getChoiceName(choiceId));
}

void PxConfigCapture::writeKeyNumberById(int commandId, std::uint32_t number) {
  writer_->writeKeyNumber(dictionary_.getCommandName(commandId), number);
}

void PxConfigCapture::writeKeyText(int commandId, const std::string &text) {
  writer_->writeKeyValue(dictionary_.getCommandName(commandId), text);
}
