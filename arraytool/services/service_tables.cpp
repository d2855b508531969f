// The factory tables of the array tool's services, in search order. Each record names the
// service's adapter in its comment; a service that this build does not have yet has no creator,
// and the factory answers its id as it answers an unknown one.
#include "service_factory.h"

#include "advanced_task_service.h"
#include "auto_configuration_service.h"
#include "controller_save_service.h"
#include "controller_settings_service.h"
#include "controller_task_service.h"
#include "discovery_service.h"
#include "error_service.h"
#include "exit_service.h"
#include "focussable_vlp_service.h"
#include "hierarchy_service.h"
#include "switch_configuration_service.h"
#include "sxfocid.h"

namespace Service {

namespace {
constexpr ContextConverter Image = imageCopyContext;
constexpr ContextConverter Path = focusPathContext;
constexpr ContextConverter Disc = discoveryContext;

constexpr ReadRecord ReadRecords[] = {
    {2, nullptr, Image},  // GetServiceInterface<QTRService>
    {3, createGet<GetFocussableServiceInterface<AdvancedTaskService>, AdvancedTaskService>, Path},
    {4, nullptr, Path},   // GetServiceInterface<ArrayCreateService>
    {5, nullptr, Path},   // GetServiceInterface<ArrayDeleteService>
    {6, nullptr, Path},   // GetServiceInterface<ArrayExpandService>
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
    {25, nullptr, Path},  // GetServiceInterface<LogicalDriveDeleteService>
    {26, nullptr, Path},  // GetServiceInterface<LogicalDriveExtendService>
    {28, nullptr, Path},  // GetServiceInterface<LogicalDriveMigrateService>
    {24, nullptr, Path},  // GetServiceInterface<LogicalDriveCreateService>
    {33, nullptr, Path},  // GetServiceInterface<NewUnconfiguredChildService>
    {36, createGet<GetFocussableServiceInterface<SwitchConfigurationService>, SwitchConfigurationService>, Path},
    {1, nullptr, Path},   // GetServiceInterface<ReorderLogDriveService>
};

constexpr WriteRecord WriteRecords[] = {
    {2, nullptr, Image},  // SetServiceInterface<QTRService>
    {3, createSet<SetServiceInterface<AdvancedTaskService>, AdvancedTaskService>, Path},
    {4, nullptr, Path},   // SetServiceInterface<ArrayCreateService>
    {5, nullptr, Path},   // SetServiceInterface<ArrayDeleteService>
    {6, nullptr, Path},   // SetServiceInterface<ArrayExpandService>
    {11, createSet<SetServiceInterface<AutoConfigurationService>, AutoConfigurationService>, Image},
    {14, createSet<SetServiceInterface<ControllerSaveService>, ControllerSaveService>, Image},
    {15, createSet<SetServiceInterface<ControllerSettingsService>, ControllerSettingsService>, Path},
    {17, createSet<SetServiceInterface<DiscoveryService>, DiscoveryService>, Disc},
    {20, createSet<SetServiceInterface<ExitService>, ExitService>, Disc},
    {22, createSet<SetServiceInterface<FocussableVlpService>, FocussableVlpService>, Path},
    {25, nullptr, Path},  // SetServiceInterface<LogicalDriveDeleteService>
    {26, nullptr, Path},  // SetServiceInterface<LogicalDriveExtendService>
    {28, nullptr, Path},  // SetServiceInterface<LogicalDriveMigrateService>
    {24, nullptr, Path},  // SetServiceInterface<LogicalDriveCreateService>
    {36, createSet<SetServiceInterface<SwitchConfigurationService>, SwitchConfigurationService>, Path},
    {1, nullptr, Path},   // SetServiceInterface<ReorderLogDriveService>
};
} // namespace

FactoryTables serviceTables() { return {ReadRecords, WriteRecords}; }

} // namespace Service
