/*
 * Answers which configuration tasks one controller offers and which arrays, logical drives and
 * switches each task can take. The controller is taken from the context once, at construction, and
 * each read tests it for null. The task lists decide most entries by calling the object lists and
 * adding a task when its list is not empty, so the offer and the list behind it rest on the same
 * test. The tables at the end tie each key id to the method that answers it.
 */
#include "services/controller_task_service.h"

#include "services/capability_tests.h"
#include "services/error_converter.h"
#include "model/commands/scsi_controller_context.h"
#include "services/task_capability_tests.h"
#include "services/task_lists.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/commands/glue.h"

namespace Service {

using namespace TaskLists;

// The cast reads the member because the parameter has already been moved from. A context of
// another type leaves the controller null, which makes the service invalid and its lists empty.
ControllerTaskService::ControllerTaskService(ContextPtr context) : context_(std::move(context)) {
  if (const auto *path = dynamic_cast<const ScsiControllerContext *>(context_.get()))
    controller_ = path->controller();
}

// The controller is not owned, so the pointer is dropped and nothing is deleted.
ControllerTaskService::~ControllerTaskService() { controller_ = nullptr; }

bool ControllerTaskService::isValid() const { return signature_.isValid() && controller_ && controller_->isValid(); }

std::string ControllerTaskService::focus() {
  return controller_ ? TypeConversion::focusText(controller_->context()) : std::string();
}

ChoiceList ControllerTaskService::configTasks() {
  if (!controller_)
    return {};
  // The scope must be a named local: it has to last until the return value is built, because the
  // tests below run against the current controller.
  CurrentScope current(*controller_);
  // The qualifier is needed. Inside the class the plain name finds the member, which takes no
  // arguments and hides the namespace function.
  return TaskLists::configTasks(*controller_, true);
}

ChoiceList ControllerTaskService::ubTasks() {
  if (!controller_)
    return {};
  CurrentScope current(*controller_);
  QScsiController &c = *controller_;
  ChoiceList tasks;
  // The gate demands an error to fill in; the reason for a refusal is not passed on.
  QError ignored;
  if (c.canConfigure(ignored)) {
    if (Capability::HasConfiguredArrays().test(c))
      append(tasks, CONTROLLER_SETTINGS);
    // This is the test behind unusedSpaceChoices, and the next one is the test behind
    // resourceVolumeUnusedSpaceChoices. Change each pair together, or a task could be offered with
    // nothing to choose.
    if (anyArray(c, [](QArray &a) { return Capability::NewLogicalDrivePossible().test(a); }))
      append(tasks, CREATE_LDRIVE);
    if (anyArray(c, [](QArray &a) { return Capability::IsSourceVolumePossible().test(a); }))
      append(tasks, CREATE_RESOURCE_VOLUME);
    // The list opens a scope of its own on the same controller. When that ends, the controller of
    // the outer scope is current again, so the tests that follow still see the right one.
    if (!migrateLogicalDriveChoices().empty())
      append(tasks, MIGRATE_LDRIVE);
    if (!deleteLogicalDriveChoices().empty())
      append(tasks, DELETE_LDRIVE);
    const bool vlp1 = Capability::HasAccessControl1().test(c), vlp2 = Capability::HasAccessControl2().test(c);
    // The drive list is built only if one of the two access controls is present, and its result
    // serves both tasks. With only the second present and one drive listed, VLPV2_SETTINGS alone
    // is added; with both present, both are.
    const bool vlpDrives = (vlp1 || vlp2) && !vlpLogicalDriveChoices().empty();
    if (vlp1 && vlpDrives)
      append(tasks, VLPV1_SETTINGS);
    if (vlp2 && vlpDrives)
      append(tasks, VLPV2_SETTINGS);
    if (!extendLogicalDriveChoices().empty())
      append(tasks, EXTEND_LDRIVE);
  }
  // Clearing is offered even when the gate refuses the other tasks.
  if (c.arrays().count() != 0 && Capability::ClearConfigurationPossible().test(c))
    append(tasks, CLEAR_CONFIG);
  return tasks;
}

ChoiceList ControllerTaskService::arrayTasks() {
  if (!controller_)
    return {};
  CurrentScope current(*controller_);
  QScsiController &c = *controller_;
  ChoiceList tasks;
  // This one answer picks between two sets of tasks that never mix: CREATE_ARRAY_SM with
  // SPARE_MANAGEMENT, or CREATE_ARRAY with ADD_SPARE and DROP_SPARE.
  const bool spareManagement = Capability::SupportsSpareManagement().test(c);
  if (Capability::IsNewArrayPossible().test(c))
    append(tasks, spareManagement ? CREATE_ARRAY_SM : CREATE_ARRAY);
  if (!expandArrayChoices().empty())
    append(tasks, EXPAND_ARRAY);
  if (spareManagement) {
    if (!spareManagementArrayChoices().empty())
      append(tasks, SPARE_MANAGEMENT);
  } else {
    if (!spareAddArrayChoices().empty())
      append(tasks, ADD_SPARE);
    if (!spareDropArrayChoices().empty())
      append(tasks, DROP_SPARE);
  }
  if (!deleteArrayChoices().empty())
    append(tasks, DELETE_ARRAY);
  return tasks;
}

namespace {
// Runs a list computation with the controller current; empty without a controller.
template <class F> TextList onController(QScsiController *controller, F f) {
  if (!controller)
    return {};
  CurrentScope current(*controller);
  // The result is complete before the scope ends, so all of the work in f happens with the
  // controller current.
  return f(*controller);
}
// The test is named by type and built anew for each array, so it must be default constructible and
// can carry nothing from one array to the next.
template <class Test> TextList arraysPassing(QScsiController *controller) {
  return onController(controller, [](QScsiController &c) { return arrays(c, [](QArray &a) { return Test().test(a); }); });
}
template <class Test> TextList drivesPassing(QScsiController *controller) {
  return onController(controller,
                      [](QScsiController &c) { return logicalDrives(c, [](QLogicalDrive &d) { return Test().test(d); }); });
}
} // namespace

TextList ControllerTaskService::unusedSpaceChoices() { return arraysPassing<Capability::NewLogicalDrivePossible>(controller_); }
TextList ControllerTaskService::resourceVolumeUnusedSpaceChoices() {
  return arraysPassing<Capability::IsSourceVolumePossible>(controller_);
}
TextList ControllerTaskService::deleteArrayChoices() { return arraysPassing<Capability::ArrayDeletePossible>(controller_); }
TextList ControllerTaskService::expandArrayChoices() { return arraysPassing<Capability::PassesArrayCheck>(controller_); }
// The list functions come from TaskLists and are passed by name. An overload of one of them would
// stop the compiler from deducing the template argument.
TextList ControllerTaskService::spareAddArrayChoices() { return onController(controller_, spareAddArrays); }
TextList ControllerTaskService::spareDropArrayChoices() { return onController(controller_, spareDropArrays); }
TextList ControllerTaskService::spareManagementArrayChoices() { return onController(controller_, spareManagementArrays); }
TextList ControllerTaskService::migrateLogicalDriveChoices() { return drivesPassing<Capability::IsMigrationPossible>(controller_); }
TextList ControllerTaskService::deleteLogicalDriveChoices() {
  return drivesPassing<Capability::LogicalDriveDeletePossible>(controller_);
}
TextList ControllerTaskService::extendLogicalDriveChoices() { return drivesPassing<Capability::IsExtensionPossible>(controller_); }
TextList ControllerTaskService::vlpLogicalDriveChoices() { return onController(controller_, vlpLogicalDrives); }

TextList ControllerTaskService::configurableSwitchChoices() {
  return onController(controller_, [](QScsiController &c) {
    TextList found;
    const std::string controllerText = TypeConversion::focusText(c.context());
    for (auto it = c.getSwitchesBegin(); it != c.getSwitchesEnd(); ++it) {
      // A new focus is started from the controller's text for each switch, so the id of one switch
      // cannot carry over into the next. Switches are listed without any test.
      Glue::Focus focus(controllerText);
      focus.setSwitchId(it->getId());
      found.push_back(focus.asText());
    }
    return found;
  });
}

namespace {
using S = ControllerTaskService;
// A method belongs in the table of its result type, and a new key is answered through the read
// table only once it has a row here.
constexpr ReadBinding<S, ChoiceList> ChoiceLists[] = {
    bindRead<&S::arrayTasks>(S::ARRAY_TASKS),
    bindRead<&S::configTasks>(S::CONFIG_TASKS),
    bindRead<&S::ubTasks>(S::UB_TASKS),
};
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::configurableSwitchChoices>(S::CONFIGURABLE_SWITCH_CHOICES),
    bindRead<&S::deleteArrayChoices>(S::DELETE_ARRAY_CHOICES),
    bindRead<&S::deleteLogicalDriveChoices>(S::DELETE_LDRIVE_CHOICES),
    bindRead<&S::expandArrayChoices>(S::EXPAND_ARRAY_CHOICES),
    bindRead<&S::extendLogicalDriveChoices>(S::EXTEND_LDRIVE_CHOICES),
    bindRead<&S::migrateLogicalDriveChoices>(S::MIGRATE_LDRIVE_CHOICES),
    bindRead<&S::resourceVolumeUnusedSpaceChoices>(S::RESOURCE_VOLUME_UNUSED_SPACE_CHOICES),
    bindRead<&S::spareAddArrayChoices>(S::SPARE_ADD_ARRAY_CHOICES),
    bindRead<&S::spareManagementArrayChoices>(S::SPARE_MANAGEMENT_ARRAY_CHOICES),
    bindRead<&S::spareDropArrayChoices>(S::SPARE_DROP_ARRAY_CHOICES),
    bindRead<&S::vlpLogicalDriveChoices>(S::VLP_LDRIVE_CHOICES),
    bindRead<&S::unusedSpaceChoices>(S::UNUSED_SPACE_CHOICES),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
// Kinds of value not named here keep their defaults, so this table supplies no single choices.
constexpr ReadTable<S> Reads{.choiceLists = ChoiceLists, .textLists = TextLists, .texts = Texts};
} // namespace

// The table has static storage, so the pointer stays good after the service is gone.
const ReadTable<ControllerTaskService> *ControllerTaskService::readTable() { return &Reads; }

} // namespace Service
