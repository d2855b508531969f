/*
 * Offers the tasks that fit the object in focus and flashes controller firmware from a host file.
 * The constructor takes the starting objects from the context; setFocus later swaps the ones below
 * the controller, which stays the same. The list methods run capability tests on those held
 * pointers, and advancedTasks picks the list for the deepest object. Flashing reads the complete
 * image first, then sends it through an executor of its own and passes a failure to the request's
 * receiver. The tables at the end tie key and command ids to these methods.
 */
#include "services/advanced_task_service.h"

#include "services/capability_tests.h"
#include "services/error_converter.h"
#include "services/task_capability_tests.h"
#include "services/task_lists.h"

#include "model/array.h"
#include "model/commands/command_executor.h"
#include "model/commands/commands.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/one_path_context.h"
#include "model/drives/physical_drive.h"
#include "model/drives/tape_device.h"
#include "model/commands/glue.h"
#include "host_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

namespace Service {

using namespace TaskLists;

namespace {

// Must pass before an id is narrowed to 16 bits: without it 65536 would become 0 and -1 would
// become 65535, each naming a different object.
bool inRange(std::int32_t id) { return id >= 0 && id <= 0xFFFF; }

// The whole content of a regular file of 1 byte to `limit` bytes; nothing for anything else (a
// missing file, a directory, a device or pipe, an empty or larger file, a short read).
std::optional<std::vector<unsigned char>> readFirmwareImage(const std::string &hostName, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe, O_NOCTTY keeps a
  // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs
  // started meanwhile.
  const int fd = ::open(hostName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  std::optional<std::vector<unsigned char>> image;
  struct stat st {};
  // Checks the opened descriptor rather than the name, so the file tested is the file read, even
  // if the name is changed in between. The size is known to be positive before the cast to an
  // unsigned type, and the limit is applied before the buffer is allocated.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && std::size_t(st.st_size) <= limit) {
    std::vector<unsigned char> bytes(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      // One read may return less than asked for, so the loop continues from done. An interrupted
      // call is repeated; end of file or another error leaves done short, and the image is then
      // not returned.
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += std::size_t(n);
    }
    if (done == bytes.size())
      image = std::move(bytes);
  }
  ::close(fd);
  return image;
}

// The host file a posted firmware file name names. A relative name is taken from the current
// directory; either way the host-path resolver keeps the result under the host root.
std::string firmwareHostPath(const std::string &fileName) {
  // front() needs a non-empty name; flashFirmware tests for that before calling.
  if (fileName.front() == '/')
    return zrv::hostPath(fileName);
  std::error_code failed;
  // The error_code form reports a vanished or unreadable current directory without throwing. The
  // empty path returned then cannot be opened, so the caller sees it as a bad image.
  const std::filesystem::path here = std::filesystem::current_path(failed);
  if (failed)
    return {};
  return zrv::hostPath((here / fileName).string());
}

} // namespace

AdvancedTaskService::AdvancedTaskService(ContextPtr context) : context_(std::move(context)) {
  // Read from the member, since the parameter has been moved from. A context can provide several
  // of these parts at once, so each cast is tried independently; a part it lacks, or a null
  // context, leaves that pointer null.
  const ContextCapsule *c = context_.get();
  if (const auto *part = dynamic_cast<const ScsiControllerContext *>(c))
    controller_ = part->controller();
  if (const auto *part = dynamic_cast<const ArrayContext *>(c))
    array_ = part->array();
  if (const auto *part = dynamic_cast<const LogicalDriveContext *>(c))
    logicalDrive_ = part->getLogicalDrive();
  if (const auto *part = dynamic_cast<const PhysicalDriveContext *>(c))
    physicalDrive_ = part->getPhysicalDrive();
  if (const auto *part = dynamic_cast<const TapeDeviceContext *>(c))
    tape_ = part->getTapeDevice();
}

// The pointers are borrowed: they are reset here and nothing is deleted.
AdvancedTaskService::~AdvancedTaskService() {
  controller_ = nullptr;
  array_ = nullptr;
  logicalDrive_ = nullptr;
  physicalDrive_ = nullptr;
  tape_ = nullptr;
}

// A controller is required, while the other levels count only when held. A physical drive is asked
// whether it is selectable, not whether it is valid.
bool AdvancedTaskService::isValid() const {
  return signature_.isValid() && PathReceiver::isValid() && controller_ && controller_->isValid() &&
         (!array_ || array_->isValid()) && (!logicalDrive_ || logicalDrive_->isValid()) &&
         (!tape_ || tape_->isValid()) && (!physicalDrive_ || physicalDrive_->isSelectable());
}

// The setters fill in only levels they are called for, so the old ones must be cleared first.
// Otherwise a tape device from the previous focus would still win in focus() and advancedTasks().
void AdvancedTaskService::setFocus(const std::string &focusText) {
  array_ = nullptr;
  logicalDrive_ = nullptr;
  physicalDrive_ = nullptr;
  tape_ = nullptr;
  Glue::Focus(focusText).visit(*this);
}

// Describes the context given at construction and so does not follow setFocus; focus() describes
// the object held now.
std::string AdvancedTaskService::getFocus() const { return TypeConversion::focusText(context_.get()); }

// Returns true even when there is no controller or the id is out of range; array_ then keeps its
// value.
bool AdvancedTaskService::setArrayId(std::int32_t id) {
  if (controller_ && inRange(id))
    array_ = controller_->arrays().get(static_cast<std::uint16_t>(id));
  return true;
}

// Searches the array already held, so the array id has to be set before this one.
bool AdvancedTaskService::setLogicalDriveId(std::int32_t id) {
  if (array_ && inRange(id))
    logicalDrive_ = array_->logicalDrives().get(static_cast<std::uint16_t>(id));
  return true;
}

// Looked up on the controller, so no array needs to be in focus.
bool AdvancedTaskService::setPhysicalDriveId(std::int32_t id) {
  if (controller_ && inRange(id))
    physicalDrive_ = controller_->physicalDrives().get(static_cast<std::uint16_t>(id));
  return true;
}

bool AdvancedTaskService::setTapeId(std::int32_t id) {
  if (!controller_ || !inRange(id))
    return true;
  for (auto it = controller_->getTapeDevicesBegin(); it != controller_->getTapeDevicesEnd(); ++it)
    if (it->getId() == static_cast<std::uint16_t>(id)) {
      // The iterator yields const devices while the service holds a plain pointer, hence the cast.
      // It points at the controller's own element, not at a copy.
      tape_ = const_cast<QTapeDevice *>(&*it);
      break;
    }
  return true;
}

// Tests the levels in the same order as advancedTasks(), so the text and the list describe the
// same object; change both together. Without any object the text is empty.
std::string AdvancedTaskService::focus() {
  if (tape_)
    return TypeConversion::focusText(tape_->getPath().get());
  if (physicalDrive_)
    return TypeConversion::focusText(physicalDrive_->getPath().get());
  if (logicalDrive_)
    return TypeConversion::focusText(logicalDrive_->getContext().get());
  if (array_)
    return TypeConversion::focusText(array_->context());
  return controller_ ? TypeConversion::focusText(controller_->context()) : std::string();
}

ChoiceList AdvancedTaskService::advancedTasks() {
  if (tape_)
    return tapeTasks();
  if (physicalDrive_)
    return physicalDriveTasks();
  if (logicalDrive_)
    return logicalDriveTasks();
  if (array_)
    return arrayTasks();
  return controllerTasks();
}

ChoiceList AdvancedTaskService::configTasks() {
  if (!controller_)
    return {};
  CurrentScope current(*controller_);
  return TaskLists::configTasks(*controller_, false);
}

ChoiceList AdvancedTaskService::controllerTasks() {
  if (!controller_)
    return {};
  CurrentScope current(*controller_);
  QScsiController &c = *controller_;
  ChoiceList tasks;
  if (Capability::HasConfiguredArrays().test(c))
    append(tasks, CONTROLLER_SETTINGS);
  // One logical drive with a changeable cache is enough for the controller to offer the settings.
  if (anyLogicalDrive(c, [](QLogicalDrive &d) { return Capability::CacheChangeable().test(d); }))
    append(tasks, LDRIVE_ACCELERATOR_SETTINGS);
  if (Capability::IsNewArrayPossible().test(c))
    append(tasks, CREATE_ARRAY);
  if (Capability::HasAccessControl2().test(c) &&
      anyLogicalDrive(c, [](QLogicalDrive &d) { return Capability::IsAccessControlPossible().test(d); }))
    append(tasks, VLPV2_SETTINGS);
  append(tasks, MORE_INFO);
  if (c.arrays().count() != 0 && Capability::ClearConfigurationPossible().test(c))
    append(tasks, CLEAR_CONFIG);
  return tasks;
}

ChoiceList AdvancedTaskService::arrayTasks() {
  if (!controller_ || !array_)
    return {};
  CurrentScope current(*controller_);
  QArray &array = *array_;
  ChoiceList tasks;
  // Kept because two tasks depend on it: a resource volume needs room for a new logical drive and
  // also a possible source volume.
  const bool newDrive = Capability::NewLogicalDrivePossible().test(array);
  if (newDrive)
    append(tasks, CREATE_LDRIVE);
  if (newDrive && Capability::IsSourceVolumePossible().test(array))
    append(tasks, CREATE_RESOURCE_VOLUME);
  if (Capability::PassesArrayCheck().test(array))
    append(tasks, EXPAND_ARRAY);
  const bool add = Capability::CanAddSpare(*controller_).test(array);
  const bool drop = Capability::SpareDropPossible().test(array);
  // At most one spare task is listed. A controller with spare management gets the combined task if
  // either action is possible; otherwise adding takes precedence, so with both possible just
  // ADD_SPARE appears.
  if (Capability::SupportsSpareManagement().test(*controller_)) {
    if (add || drop)
      append(tasks, SPARE_MANAGEMENT);
  } else if (add) {
    append(tasks, ADD_SPARE);
  } else if (drop) {
    append(tasks, DROP_SPARE);
  }
  if (Capability::ArrayDeletePossible().test(array))
    append(tasks, DELETE_ARRAY);
  append(tasks, MORE_INFO);
  return tasks;
}

ChoiceList AdvancedTaskService::logicalDriveTasks() {
  if (!controller_ || !logicalDrive_)
    return {};
  CurrentScope current(*controller_);
  QLogicalDrive &drive = *logicalDrive_;
  ChoiceList tasks;
  if (Capability::IsMigrationPossible().test(drive))
    append(tasks, MIGRATE_LDRIVE);
  if (Capability::IsExtensionPossible().test(drive))
    append(tasks, EXTEND_LDRIVE);
  // This needs support from both the controller and this drive, whereas the V2 settings are
  // offered at controller level.
  if (Capability::HasAccessControl1().test(*controller_) && Capability::IsTransformationPossible().test(drive))
    append(tasks, VLPV1_SETTINGS);
  if (Capability::LogicalDriveDeletePossible().test(drive))
    append(tasks, DELETE_LDRIVE);
  append(tasks, MORE_INFO);
  return tasks;
}

ChoiceList AdvancedTaskService::physicalDriveTasks() { return {Option::EnChoice(MORE_INFO)}; }
ChoiceList AdvancedTaskService::tapeTasks() { return {Option::EnChoice(MORE_INFO)}; }

// Adds the controller's focus text to the code, so the receiver can tell which object failed.
void AdvancedTaskService::reportTo(JErrorReceiver &receiver, std::int32_t code) const {
  Glue::JError error(code);
  if (controller_)
    error.setControllerContext(TypeConversion::focusText(controller_->context()));
  receiver.receive(error);
}

void AdvancedTaskService::flashFirmware(const std::string &fileName, JErrorReceiver &receiver) {
  if (!controller_)
    return;
  // The image is read completely before the controller is made current or a command is built, so a
  // bad file never reaches the device.
  const std::optional<std::vector<unsigned char>> image =
      fileName.empty() ? std::nullopt : readFirmwareImage(firmwareHostPath(fileName), MaximumFirmwareSize);
  if (!image) {
    // The request's own error: a code alone, naming no object.
    receiver.receive(Glue::JError(Glue::JError::BadFirmwareImage));
    return;
  }
  CurrentScope current(*controller_);
  // A private executor: the flash's failure goes to the request and is not recorded on the
  // controller, where it would refuse every later configuration with 290.
  CommandExecutor executor = controller_->cache().executor();
  // The command is given a bare pointer into image, which therefore has to live until sendAlways
  // returns. The size fits an int, as the limit is 16777216 bytes.
  QCmdFlashFirmware command(image->data(), static_cast<int>(image->size()));
  command.setLoaded(true);
  executor.sendAlways(command);
  // Reports the first failure alone; an empty list means that nothing is reported.
  for (const QError &failure : executor.errorList()) {
    reportTo(receiver, failure.code());
    break;
  }
}

namespace {
using S = AdvancedTaskService;
// A row binds a key id to a method at compile time. A new list needs its row here as well as its
// id in the class.
constexpr ReadBinding<S, ChoiceList> ChoiceLists[] = {
    bindRead<&S::advancedTasks>(S::ADVANCED_TASKS),    bindRead<&S::arrayTasks>(S::ARRAY_TASKS),
    bindRead<&S::configTasks>(S::CONFIG_TASKS),        bindRead<&S::controllerTasks>(S::CONTROLLER_TASKS),
    bindRead<&S::logicalDriveTasks>(S::LDRIVE_TASKS),  bindRead<&S::physicalDriveTasks>(S::PDRIVE_TASKS),
    bindRead<&S::tapeTasks>(S::TAPE_TASKS),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.choiceLists = ChoiceLists, .texts = Texts};
constexpr WriteBinding<S, std::string> WriteTexts[] = {bindWrite<&S::flashFirmware>(S::FLASH_FIRMWARE)};
constexpr WriteTable<S> Writes{.texts = WriteTexts};
} // namespace

// Both tables are constants with static storage, so the returned pointers stay valid for the whole
// run.
const ReadTable<AdvancedTaskService> *AdvancedTaskService::readTable() { return &Reads; }
const WriteTable<AdvancedTaskService> *AdvancedTaskService::writeTable() { return &Writes; }

} // namespace Service
