// The factory tables of the array tool's services, in search order. Each record names the
// service's adapter and context; its class is the one base/dialog.def gives the id.
#include "services/service_factory.h"

#include "base/dialog_ids.h"
#include "services/common_services.h"

#include "services/advanced_task_service.h"
#include "services/array_create_service.h"
#include "services/array_delete_service.h"
#include "services/array_expand_service.h"
#include "services/auto_configuration_service.h"
#include "services/controller_save_service.h"
#include "services/controller_settings_service.h"
#include "services/controller_task_service.h"
#include "services/discovery_service.h"
#include "services/error_service.h"
#include "services/exit_service.h"
#include "services/focussable_vlp_service.h"
#include "services/hierarchy_service.h"
#include "services/logical_drive_create_service.h"
#include "services/logical_drive_delete_service.h"
#include "services/logical_drive_extend_service.h"
#include "services/logical_drive_migrate_service.h"
#include "services/new_unconfigured_child_service.h"
#include "services/qtr_service.h"
#include "services/reorder_log_drive_service.h"
#include "services/switch_configuration_service.h"
#include "services/sxfocid.h"

namespace Service {

namespace {
// Short names keep one record to a line. They are constant function pointers, so a record that
// holds one can still be built at compile time.
constexpr ContextConverter Image = imageCopyContext;
constexpr ContextConverter Path = focusPathContext;
constexpr ContextConverter Disc = discoveryContext;

// The service class of each id, as base/dialog.def names it.
template <int Id> struct ServiceClass;
// Each ZRV_SERVICE entry of base/dialog.def expands to one specialisation that ties the id to its
// class, so the macro has to be defined before the include. An id entered twice would define the
// same specialisation twice and fail to compile. The class headers are included above because the
// entries name those classes.
#define ZRV_SERVICE(id, name, cls)                                                                                   \
  template <> struct ServiceClass<id> {                                                                              \
    using type = cls;                                                                                                \
  };
#include "base/dialog.def"
// An id without an entry in base/dialog.def leaves ServiceClass declared but undefined, so a
// record for it stops the build here instead of failing at run time.
template <int Id> using ClassOf = typename ServiceClass<Id>::type;

// A record of service `Id` whose creator builds adapter `Adapter` over the id's class.
template <int Id, template <class> class Adapter> constexpr ReadRecord readRecord(ContextConverter converter) {
  // Id supplies both the stored number and the class, so a record cannot pair one service's id
  // with another's class. For example, readRecord<ServiceId::ERROR,
  // GetErrorServiceInterface>(Path) yields the ERROR id, createGet for that adapter over
  // ClassOf<ERROR>, and focusPathContext. Only the creator's address is stored; no service is
  // built here.
  return {Id, createGet<Adapter<ClassOf<Id>>, ClassOf<Id>>, converter};
}
template <int Id, template <class> class Adapter> constexpr WriteRecord writeRecord(ContextConverter converter) {
  // The same pairing for changes, with createSet in place of createGet.
  return {Id, createSet<Adapter<ClassOf<Id>>, ClassOf<Id>>, converter};
}

// Each service name stands once here. CONTROLLER_TASK, DISCOVERY_ERROR, ERROR, FOCUSSABLE_ID,
// HIERARCHY and NEW_UNCONFIGURED_CHILD have no write record, so they can be read but not changed.
// The adapter is chosen per record: for instance, SWITCH_CONFIGURATION takes the focussable one,
// while the plain services take GetServiceInterface.
constexpr ReadRecord ReadRecords[] = {
    readRecord<ServiceId::QTR, GetServiceInterface>(Image),
    readRecord<ServiceId::ADVANCED_TASK, GetFocussableServiceInterface>(Path),
    readRecord<ServiceId::ARRAY_CREATE, GetServiceInterface>(Path),
    readRecord<ServiceId::ARRAY_DELETE, GetServiceInterface>(Path),
    readRecord<ServiceId::ARRAY_EXPAND, GetServiceInterface>(Path),
    readRecord<ServiceId::AUTO_CONFIGURATION, GetServiceInterface>(Image),
    readRecord<ServiceId::CONTROLLER_SAVE, GetServiceInterface>(Image),
    readRecord<ServiceId::CONTROLLER_SETTINGS, GetServiceInterface>(Path),
    readRecord<ServiceId::CONTROLLER_TASK, GetServiceInterface>(Path),
    readRecord<ServiceId::DISCOVERY, GetFocussableServiceInterface>(Disc),
    readRecord<ServiceId::DISCOVERY_ERROR, GetErrorServiceInterface>(Disc),
    readRecord<ServiceId::ERROR, GetErrorServiceInterface>(Path),
    readRecord<ServiceId::FOCUSSABLE_ID, GetFocussableServiceInterface>(Path),
    readRecord<ServiceId::VLP, GetFocussableServiceInterface>(Path),
    readRecord<ServiceId::HIERARCHY, GetHierarchyServiceInterface>(Path),
    readRecord<ServiceId::LOGICAL_DRIVE_DELETE, GetServiceInterface>(Path),
    readRecord<ServiceId::LOGICAL_DRIVE_EXTEND, GetServiceInterface>(Path),
    readRecord<ServiceId::LOGICAL_DRIVE_MIGRATE, GetServiceInterface>(Path),
    readRecord<ServiceId::LOGICAL_DRIVE_CREATE, GetServiceInterface>(Path),
    readRecord<ServiceId::NEW_UNCONFIGURED_CHILD, GetServiceInterface>(Path),
    readRecord<ServiceId::SWITCH_CONFIGURATION, GetFocussableServiceInterface>(Path),
    readRecord<ServiceId::REORDER_LOG_DRIVE, GetServiceInterface>(Path),
};

// EXIT stands only in this table, so it accepts changes but offers no reads. A service in both
// tables has the same converter in each, so its reads and its changes are built over the same kind
// of context; keep the two in step when changing one. Unlike the read table, every record here
// uses the same adapter.
constexpr WriteRecord WriteRecords[] = {
    writeRecord<ServiceId::QTR, SetServiceInterface>(Image),
    writeRecord<ServiceId::ADVANCED_TASK, SetServiceInterface>(Path),
    writeRecord<ServiceId::ARRAY_CREATE, SetServiceInterface>(Path),
    writeRecord<ServiceId::ARRAY_DELETE, SetServiceInterface>(Path),
    writeRecord<ServiceId::ARRAY_EXPAND, SetServiceInterface>(Path),
    writeRecord<ServiceId::AUTO_CONFIGURATION, SetServiceInterface>(Image),
    writeRecord<ServiceId::CONTROLLER_SAVE, SetServiceInterface>(Image),
    writeRecord<ServiceId::CONTROLLER_SETTINGS, SetServiceInterface>(Path),
    writeRecord<ServiceId::DISCOVERY, SetServiceInterface>(Disc),
    writeRecord<ServiceId::EXIT, SetServiceInterface>(Disc),
    writeRecord<ServiceId::VLP, SetServiceInterface>(Path),
    writeRecord<ServiceId::LOGICAL_DRIVE_DELETE, SetServiceInterface>(Path),
    writeRecord<ServiceId::LOGICAL_DRIVE_EXTEND, SetServiceInterface>(Path),
    writeRecord<ServiceId::LOGICAL_DRIVE_MIGRATE, SetServiceInterface>(Path),
    writeRecord<ServiceId::LOGICAL_DRIVE_CREATE, SetServiceInterface>(Path),
    writeRecord<ServiceId::SWITCH_CONFIGURATION, SetServiceInterface>(Path),
    writeRecord<ServiceId::REORDER_LOG_DRIVE, SetServiceInterface>(Path),
};
} // namespace

// The spans take their lengths from the arrays, so a new record needs no count changed. The arrays
// have static storage, so the returned spans stay usable for the whole run, and copying
// FactoryTables copies no records.
FactoryTables serviceTables() { return {ReadRecords, WriteRecords}; }

} // namespace Service
