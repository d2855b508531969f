// The factory tables of the array tool's services, in search order. Each record names the
// service's adapter in its comment; a service that this build does not have yet has no creator,
// and the factory answers its id as it answers an unknown one.
#include "services/service_factory.h"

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
constexpr ContextConverter Image = imageCopyContext;
constexpr ContextConverter Path = focusPathContext;
constexpr ContextConverter Disc = discoveryContext;

constexpr ReadRecord ReadRecords[] = {
    {2, createGet<GetServiceInterface<QTRService>, QTRService>, Image},
    {3, createGet<GetFocussableServiceInterface<AdvancedTaskService>, AdvancedTaskService>, Path},
    {4, createGet<GetServiceInterface<ArrayCreateService>, ArrayCreateService>, Path},
    {5, createGet<GetServiceInterface<ArrayDeleteService>, ArrayDeleteService>, Path},
    {6, createGet<GetServiceInterface<ArrayExpandService>, ArrayExpandService>, Path},
    {11, createGet<GetServiceInterface<AutoConfigurationService>, AutoConfigurationService>, Image},
    {14, createGet<GetServiceInterface<ControllerSaveService>, ControllerSaveService>, Image},
    {15, createGet<GetServiceInterface<ControllerSettingsService>, ControllerSettingsService>, Path},
    {16, createGet<GetServiceInterface<ControllerTaskService>, ControllerTaskService>, Path},
    {17, createGet<GetFocussableServiceInterface<DiscoveryService>, DiscoveryService>, Disc},
    {18, createGet<GetErrorServiceInterface<DiscoveryService>, DiscoveryService>, Disc},
    {19, createGet<GetErrorServiceInterface<ConcreteErrorService>, ConcreteErrorService>, Path},
    {21, createGet<GetFocussableServiceInterface<FocussableIDGetService>, FocussableIDGetService>, Path},
    {22, createGet<GetFocussableServiceInterface<FocussableVlpService>, FocussableVlpService>, Path},
    {23, createGet<GetHierarchyServiceInterface<ConcreteHierarchyService>, ConcreteHierarchyService>, Path},
    {25, createGet<GetServiceInterface<LogicalDriveDeleteService>, LogicalDriveDeleteService>, Path},
    {26, createGet<GetServiceInterface<LogicalDriveExtendService>, LogicalDriveExtendService>, Path},
    {28, createGet<GetServiceInterface<LogicalDriveMigrateService>, LogicalDriveMigrateService>, Path},
    {24, createGet<GetServiceInterface<LogicalDriveCreateService>, LogicalDriveCreateService>, Path},
    {33, createGet<GetServiceInterface<NewUnconfiguredChildService>, NewUnconfiguredChildService>, Path},
    {36, createGet<GetFocussableServiceInterface<SwitchConfigurationService>, SwitchConfigurationService>, Path},
    {1, createGet<GetServiceInterface<ReorderLogDriveService>, ReorderLogDriveService>, Path},
};

constexpr WriteRecord WriteRecords[] = {
    {2, createSet<SetServiceInterface<QTRService>, QTRService>, Image},
    {3, createSet<SetServiceInterface<AdvancedTaskService>, AdvancedTaskService>, Path},
    {4, createSet<SetServiceInterface<ArrayCreateService>, ArrayCreateService>, Path},
    {5, createSet<SetServiceInterface<ArrayDeleteService>, ArrayDeleteService>, Path},
    {6, createSet<SetServiceInterface<ArrayExpandService>, ArrayExpandService>, Path},
    {11, createSet<SetServiceInterface<AutoConfigurationService>, AutoConfigurationService>, Image},
    {14, createSet<SetServiceInterface<ControllerSaveService>, ControllerSaveService>, Image},
    {15, createSet<SetServiceInterface<ControllerSettingsService>, ControllerSettingsService>, Path},
    {17, createSet<SetServiceInterface<DiscoveryService>, DiscoveryService>, Disc},
    {20, createSet<SetServiceInterface<ExitService>, ExitService>, Disc},
    {22, createSet<SetServiceInterface<FocussableVlpService>, FocussableVlpService>, Path},
    {25, createSet<SetServiceInterface<LogicalDriveDeleteService>, LogicalDriveDeleteService>, Path},
    {26, createSet<SetServiceInterface<LogicalDriveExtendService>, LogicalDriveExtendService>, Path},
    {28, createSet<SetServiceInterface<LogicalDriveMigrateService>, LogicalDriveMigrateService>, Path},
    {24, createSet<SetServiceInterface<LogicalDriveCreateService>, LogicalDriveCreateService>, Path},
    {36, createSet<SetServiceInterface<SwitchConfigurationService>, SwitchConfigurationService>, Path},
    {1, createSet<SetServiceInterface<ReorderLogDriveService>, ReorderLogDriveService>, Path},
};
} // namespace

FactoryTables serviceTables() { return {ReadRecords, WriteRecords}; }

} // namespace Service
