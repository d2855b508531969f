// The array tool's page script: the text table, LoadString and WriteParmString, the configuration
// tree's functions and the generic rendering of the data the pages write.
//
// Page data arrives as JavaScript literals the program has escaped; it is only ever put into the
// page as text (escaped here before any markup is built), never as HTML.

var ZAK_TEXT = {
  PX_CTRLR_VLP_FIRMWARE_VERSION_TOO_LOW: "The controller's firmware is too old for selective storage presentation.",
  PX_LDRIVE_OS_MAP: "Operating system's drive names",
  PX_TAG_ACC_RATIO: "Cache ratio",
  PX_TAG_ACC_RATIO_VALUE: "\x3c0read>% Read/\x3c1write>% Write",
  PX_TAG_ACTIVE: "Active",
  PX_TAG_ACTUAL_WIDTH: "Actual width",
  PX_TAG_ADD_NEW_ARRAYS_AND_LDRIVES: "New arrays with logical drives",
  PX_TAG_ADD_NEW_ARRAYS_NO_LDRIVES: "New arrays without logical drives",
  PX_TAG_ADD_SPARE: "Assign spare",
  PX_TAG_ADVANCED_CONFIG: "Advanced configuration",
  PX_TAG_ADVANCED_CONFIG_DESC: "Change any setting directly, each task on a single page.",
  PX_TAG_ALL: "All",
  PX_TAG_ALL_PDRIVE_ASSIGNED: "All drives assigned",
  PX_TAG_ARBITRATED_LOOP_PHYS_ADDRESS: "Arbitrated loop physical address",
  PX_TAG_AREA: "Area",
  PX_TAG_ARRAY: "Array",
  PX_TAG_ARRAY_LOG_DRIVES_EMPTY: "This array has no logical drive: create one on it, or delete the array, before you save.",
  PX_TAG_ARRAY_LOG_DRIVES_OVERLAP: "Two logical drives of this array overlap.",
  PX_TAG_ARRAY_NAME: "Array \x3c0id>",
  PX_TAG_ARRAY_NAME_WITH_SPARE: "Array \x3c0id> (with spare)",
  PX_TAG_ARRAY_NOT_ENOUGH_SPACE: "This array does not have enough space for its logical drives.",
  PX_TAG_ARRAY_NO_CONFIGURED_LOGICAL_DRIVES_FOR_EXPANSION: "An array is expanded only when it holds a logical drive that exists on the controller.",
  PX_TAG_ARRAY_NO_UNASSIGNED_DRIVES_AVAILABLE_FOR_EXPANSION: "There are no unassigned drives to expand this array with.",
  PX_TAG_ARRAY_OS_MISMATCH: "The logical drives of this array belong to different operating systems.",
  PX_TAG_ARRAY_PHYS_DRIVES_TOO_BIG: "Some drives of this array are larger than the others; the extra space is not used.",
  PX_TAG_ARRAY_PHYS_DRIVES_TOO_SMALL: "A drive of this array is too small for it.",
  PX_TAG_ARRAY_RAID_0_IMPOSSIBLE: "This array cannot hold a RAID 0 logical drive.",
  PX_TAG_ARRAY_RAID_1_IMPOSSIBLE: "This array cannot hold a RAID 1+0 logical drive: it needs an even number of drives.",
  PX_TAG_ARRAY_RAID_4_IMPOSSIBLE: "This array cannot hold a RAID 4 logical drive: it needs at least three drives.",
  PX_TAG_ARRAY_RAID_5_IMPOSSIBLE: "This array cannot hold a RAID 5 logical drive: it needs at least three drives.",
  PX_TAG_ARRAY_SPACE_AT_END: "This array has unused space.",
  PX_TAG_ARRAY_SPACE_BETWEEN_DRIVES: "This array has unused space between its logical drives.",
  PX_TAG_ARRAY_SPARE_TOO_SMALL: "A spare drive of this array is too small to stand in for its drives.",
  PX_TAG_ARRAY_SWIFTBAY: "Array accelerator (cache)",
  PX_TAG_ARRAY_UNASSIGNED_DRIVES_TOO_SMALL_FOR_EXPANSION: "The unassigned drives are too small to expand this array.",
  PX_TAG_ARRAY_ZPR_IMPOSSIBLE: "This array cannot hold a RAID ADG logical drive: it needs at least four drives.",
  PX_TAG_ASSIGN_SPARE_ARRAY: "Assign spare",
  PX_TAG_ASSIGN_SPARE_ARRAY_DESC: "Give an array online spare drives, which take the place of a failed drive at once.",
  PX_TAG_ASSISTED_CONFIG: "Assisted configuration",
  PX_TAG_ASSISTED_CONFIG_DESC: "Change the configuration step by step, with a wizard for each task.",
  PX_TAG_AV: "Advanced configuration",
  PX_TAG_AV_ASSIGN_SPARE: "Assign spare",
  PX_TAG_AV_CLEAR_CONFIG: "Clear configuration",
  PX_TAG_AV_CONFIG: "Advanced configuration",
  PX_TAG_AV_CONTROLLER_SETTINGS: "Controller settings",
  PX_TAG_AV_CREATE_ARRAY: "Create array",
  PX_TAG_AV_CREATE_LDRIVE: "Create logical drive",
  PX_TAG_AV_CREATE_RESOURCE_VOLUME: "Create resource volume",
  PX_TAG_AV_EXPAND_ARRAY: "Expand array",
  PX_TAG_AV_EXTEND_LDRIVE: "Extend logical drive",
  PX_TAG_AV_FLASH_FIRMWARE: "Flash firmware",
  PX_TAG_AV_FLASH_FIRMWARE_DESC: "Write a new firmware image to the controller.",
  PX_TAG_AV_LDRIVE_ACCELERATOR_SETTINGS: "Logical drive cache",
  PX_TAG_AV_MIGRATE_LDRIVE: "Migrate logical drive",
  PX_TAG_AV_REMOVE_SPARE: "Remove spares",
  PX_TAG_AV_SPARE_MANAGEMENT: "Spare management",
  PX_TAG_AV_VLP: "Selective storage presentation",
  PX_TAG_BATTERY_COUNT: "Batteries",
  PX_TAG_BATTERY_STATUS: "Battery status",
  PX_TAG_BAY: "Bay ",
  PX_TAG_BOX: "Box ",
  PX_TAG_BUS_INTERFACE: "Bus interface",
  PX_TAG_CACHE_FAILURE: "Cache failure",
  PX_TAG_CACHE_SIZE_MISMATCH: "Cache sizes differ",
  PX_TAG_CACHE_STATUS: "Cache status",
  PX_TAG_CLEAR: "Clear configuration",
  PX_TAG_CLEAR_CONFIG: "Clear configuration",
  PX_TAG_CLEAR_CONFIG_DESC: "Delete every array and logical drive of the controller, with all of their data.",
  PX_TAG_COLON: ": ",
  PX_TAG_CONTROLLER: "Controller",
  PX_TAG_CONTROLLER_NAME_BOX: "\x3c0model> \x3c1box>",
  PX_TAG_CONTROLLER_NAME_EMBEDDED_SLOT: "\x3c0model> (Embedded)",
  PX_TAG_CONTROLLER_NAME_SLOT: "\x3c0model> in Slot \x3c1slot>",
  PX_TAG_CONTROLLER_NAME_UNKNOWN_SLOT: "\x3c0model> (slot unknown)",
  PX_TAG_CONTROLLER_NAME_WWID: "\x3c0model> \x3c1wwid>",
  PX_TAG_CONTROLLER_SETTINGS: "Controller settings",
  PX_TAG_CONTROLLER_SETTINGS_DESC: "Set the expand and rebuild priorities, the cache of each logical drive, the cache ratio and the box name.",
  PX_TAG_CREATE_ARRAY: "Create array",
  PX_TAG_CREATE_ARRAY_DESC: "Group unassigned drives into a new array, on which logical drives are then made.",
  PX_TAG_CREATE_LDRIVE: "Create logical drive",
  PX_TAG_CREATE_LDRIVE_DESC: "Make a new logical drive in the unused space of an array.",
  PX_TAG_CREATE_NEW_ARRAYS: "Create new arrays",
  PX_TAG_CREATE_NEW_ARRAYS_DESC: "Put the unassigned drives into new arrays, each with new logical drives; the existing arrays stay as they are.",
  PX_TAG_CREATE_RESOURCE_VOLUME: "Create resource volume",
  PX_TAG_CREATE_RESOURCE_VOLUME_DESC: "Make a logical drive that holds the snapshots of another logical drive.",
  PX_TAG_CTRLR_ALL_PHYSICAL_DRIVES_FAILED_ERROR: "The host mode could not be set: all of the controller's drives have failed.",
  PX_TAG_CTRLR_HOST_MODE_ATTRIBUTE_LIST_FULL: "The host mode could not be set: the controller's list of host settings is full.",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_CACHE_BOARD_NOT_INSTALLED: "Expanding, extending or migrating needs a cache board, which is not installed.",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_CACHE_DISABLED: "Expanding, extending or migrating needs the cache, which is off.",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_FAIL_SAFE_ENABLED: "Expanding, extending or migrating is not possible while the fail-safe mode is on.",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_LOG_DRIVE_TRANSFORMING: "Another logical drive is being changed; wait until it is done.",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_MEMORY_TOO_SMALL: "The controller's cache is too small to expand, extend or migrate logical drives.",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_NOT_SUPPORTED: "The controller cannot expand, extend or migrate logical drives.",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_NOT_SUPPORTED_BY_FIRMWARE: "The controller's firmware cannot expand, extend or migrate logical drives.",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_NO_BATTERY_BACKED_CACHE: "Expanding, extending or migrating needs a battery-backed cache, which the controller lacks.",
  PX_TAG_CTRLR_MAX_UNIQUE_ACL_ENTRIES_REACHED: "The controller cannot hold access for more host connections.",
  PX_TAG_CTRLR_NOT_CONFIG: "The controller has no configuration yet.",
  PX_TAG_CTRLR_NO_PHYSICAL_DRIVES: "The controller has no physical drives.",
  PX_TAG_CTRLR_NO_PHYSICAL_DRIVES_ERROR: "The host mode could not be set: the controller has no physical drives.",
  PX_TAG_CTRLR_OVERLAPPING_ARRAYS: "Two arrays of the controller share drives.",
  PX_TAG_CTRLR_RAID_ENABLER_NOT_PRESENT: "The RAID enabler the level needs is not installed on the controller.",
  PX_TAG_CTRLR_SPARE_NOT_SPARE: "A drive listed as a spare is not one.",
  PX_TAG_CTRLR_UNUSED_PHYS_DRIVES: "The controller has unassigned drives.",
  PX_TAG_CTRLR_VLP_FIRMWARE_VERSION_TOO_HIGH: "The controller's firmware is too new for this tool's selective storage presentation.",
  PX_TAG_CYLINDERS: "Cylinders",
  PX_TAG_DATA_VOLUME: "Data volume",
  PX_TAG_DELETE: "Delete",
  PX_TAG_DELETE_ARRAY: "Delete array",
  PX_TAG_DELETE_ARRAY_DESC: "Remove an array with all of its logical drives and their data; its drives become unassigned.",
  PX_TAG_DELETE_LDRIVE: "Delete logical drive",
  PX_TAG_DELETE_LDRIVE_DESC: "Remove a logical drive and the data on it; its space becomes unused space of the array.",
  PX_TAG_DEVICE_IN_USE_BY_OS: "In use by the operating system",
  PX_TAG_DISABLE: "Disable",
  PX_TAG_DISABLED: "Disabled",
  PX_TAG_DOMAIN: "Domain",
  PX_TAG_DRIVE_DISPARITY: "The controllers see different drives",
  PX_TAG_DROP_SPARE: "Remove spare",
  PX_TAG_EISA: "EISA",
  PX_TAG_EISA_PLIMSOR: "EISA Plimsor",
  PX_TAG_EISA_SKORREL: "EISA Skorrel",
  PX_TAG_EMBEDDED: "Embedded",
  PX_TAG_ENABLE: "Enable",
  PX_TAG_ENABLED: "Enabled",
  PX_TAG_ERR_ARRAY_HAS_FAILED_PHYS_DRIVE: "A drive of this array has failed.",
  PX_TAG_ERR_ARRAY_MEMORY: "The controller's cache memory has failed.",
  PX_TAG_ERR_ARRAY_MISMATCH: "The arrays on the drives do not match the controller's configuration.",
  PX_TAG_ERR_ARRAY_PARITY: "The controller found a parity error in its cache memory.",
  PX_TAG_ERR_ARRAY_SPARE_FAILED: "A spare drive of this array has failed.",
  PX_TAG_ERR_BAD_FW_FOR_16MB_CACHE: "The controller's firmware cannot use its 16 MB cache; update the firmware.",
  PX_TAG_ERR_BATTERY_FAILED: "The batteries of the controller's cache have failed; the write cache is off.",
  PX_TAG_ERR_BATTERY_LOW: "The batteries of the controller's cache are low; the write cache stays off until they are charged.",
  PX_TAG_ERR_BIG_LOG_DRIVE_CANNOT_EDIT: "The controller holds a logical drive too large for this tool to change.",
  PX_TAG_ERR_CACHE_POSTED_WRITE_MISMATCH: "The write cache settings of the controller and its cache board differ.",
  PX_TAG_ERR_COMMUNICATIONS: "The tool could not talk to a controller; it is left out of the list.",
  PX_TAG_ERR_CONTROLLER: "The controller reported an error.",
  PX_TAG_ERR_CONTROLLER_COMMUNICATIONS: "The tool lost contact with the controller.",
  PX_TAG_ERR_CONTROLLER_DROPPED: "The controller is no longer there: it was removed or stopped answering.",
  PX_TAG_ERR_CONTROLLER_HAS_NO_MORE_LOG_DRIVES: "The controller cannot hold another logical drive.",
  PX_TAG_ERR_CONTROLLER_INIT: "The controller did not start up properly.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_CACHE_FAILURE: "The cache of the redundant controller has failed.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_CACHE_SIZE_MISMATCH: "The two redundant controllers have caches of different sizes.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_DRIVE_DISPARITY: "The two redundant controllers see different drives.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_EXPANSION_IN_PROGRESS: "An expansion is running; the redundant controller waits for it to end.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_FIRMWARE_MISMATCH: "The two redundant controllers have different firmware.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_ICL_NOT_ESTABLISHED: "The two redundant controllers cannot reach each other.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_INVALID_DRIVE_FOR_REDUNDANCY: "A drive cannot be used with redundant controllers.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_MODEL_MISMATCH: "The two redundant controllers are of different models.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_NOT_EDITABLE: "The configuration of a redundant controller cannot be changed in its present state.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_NOT_INSTALLED: "The redundant controller is not installed.",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_UNKNOWN_REASON: "The redundant controller does not work, for an unknown reason.",
  PX_TAG_ERR_CONTROLLER_SAVE: "The configuration could not be written to the controller.",
  PX_TAG_ERR_DRIVE_LOST_BEFORE_SAVE: "The configuration was not saved: the drive \x3c0drive> has failed or is gone since the controller was read, and the changes use it. Nothing was written to the controller. The configuration view now shows the controller as it is, without the changes: make them again with drives that work.",
  PX_TAG_ERR_FAILSAFE_MISCONFIGURED: "The fail-safe setting of the controller is wrong.",
  PX_TAG_ERR_FIRMWARE_SETTINGS_WRONG: "The controller's firmware settings are wrong.",
  PX_TAG_ERR_INTERIM_RECOVERY: "This logical drive has lost a drive and runs without fault tolerance until the drive is replaced.",
  PX_TAG_ERR_INTERNAL: "The request could not be carried out: the controller or its driver does not support it on this server, or the tool met an internal error.",
  PX_TAG_ERR_INVALID_CACHE_CONFIGURATION: "The cache configuration is not valid; the cache is not used.",
  PX_TAG_ERR_INVALID_POWER_SUPPLY_REVISION_NUMBER: "The storage box's power supply has a revision the controller does not support.",
  PX_TAG_ERR_LOG_DRIVE_FAILED: "This logical drive has failed; its data cannot be read.",
  PX_TAG_ERR_NO_CONTROLLERS: "No array controller was found on this server.",
  PX_TAG_ERR_NO_DRIVES: "The controller has no physical drives.",
  PX_TAG_ERR_NO_PHYSICAL_DRIVES_WITH_WRITE_CACHE: "None of the drives has a write cache.",
  PX_TAG_ERR_OPTIONAL_SIMM_FAILED: "The controller's optional memory module has failed.",
  PX_TAG_ERR_PHYS_DRIVE_FAILED: "This physical drive has failed.",
  PX_TAG_ERR_PHYS_DRIVE_MISCONNECTED: "This drive is connected to the wrong place.",
  PX_TAG_ERR_PHYS_DRIVE_STAMP: "The configuration record on this drive does not match the controller.",
  PX_TAG_ERR_RESOURCE_CANNOT_LOCATE_SOURCE: "This resource volume cannot find its source volume.",
  PX_TAG_ERR_RESOURCE_DISCONNECTED_FROM_SOURCE: "This resource volume is disconnected from its source volume.",
  PX_TAG_ERR_RESOURCE_FAILED: "This resource volume has failed.",
  PX_TAG_ERR_RESOURCE_OBSOLETE: "This resource volume is out of date.",
  PX_TAG_ERR_SOME_PHYSICAL_DRIVES_LACK_WRITE_CACHE: "Some drives have no write cache.",
  PX_TAG_ERR_SOURCE_CANNOT_LOCATE_RESOURCE: "This source volume cannot find its resource volume.",
  PX_TAG_ERR_SOURCE_FAILED: "The source volume of a snapshot has failed.",
  PX_TAG_ERR_SPARE_DRIVE_MISCONNECTED: "This spare drive is connected to the wrong place.",
  PX_TAG_ERR_TOO_MANY_ARRAYS: "The controller cannot hold any more arrays.",
  PX_TAG_ERR_TOO_MANY_LOG_DRIVES: "The controller cannot hold any more logical drives.",
  PX_TAG_ERR_TWO_HOST_SAME_LOOP: "Two host adapters of this server are on the same fibre loop.",
  PX_TAG_ERR_WRONG_DRIVE_REPLACED: "A working drive was replaced instead of the failed one.",
  PX_TAG_EXPAND: "Expand",
  PX_TAG_EXPANDING: "Expanding",
  PX_TAG_EXPAND_ARRAY: "Expand array",
  PX_TAG_EXPAND_ARRAY_DESC: "Add unassigned drives to an array to give it more space; its logical drives keep their data.",
  PX_TAG_EXPAND_EXISTING_ARRAYS: "Expand the existing arrays",
  PX_TAG_EXPAND_EXISTING_ARRAYS_DESC: "Add the unassigned drives to the existing arrays and extend their logical drives; the logical drives keep their data.",
  PX_TAG_EXPAND_PRIORITY: "Expand priority",
  PX_TAG_EXPRESS_CONFIG: "Express configuration",
  PX_TAG_EXPRESS_CONFIG_DESC: "Let the tool configure the controller's unassigned drives for you, after two questions.",
  PX_TAG_EXTEND_LDRIVE: "Extend logical drive",
  PX_TAG_EXTEND_LDRIVE_DESC: "Make a logical drive larger with unused space of its array, keeping its data.",
  PX_TAG_EXTERNAL: "External",
  PX_TAG_FAILED: "Failed",
  PX_TAG_FAILED_DRIVE_SIZE: "Failed",
  PX_TAG_FAILED_DRIVE_UNKNOWN: "not known (the drive has failed)",
  PX_TAG_FAILED_PDRIVES: "Failed drives",
  PX_TAG_FAST_SCSI: "Fast SCSI",
  PX_TAG_FAULT_TOLERANCE: "Fault tolerance",
  PX_TAG_FCAL: "Fibre Channel arbitrated loop",
  PX_TAG_FENDRASK: "Fendrask",
  PX_TAG_FIBRE_GLISSOM: "DV6000/6100",
  PX_TAG_FIBRE_SKORREL: "Fibre Skorrel",
  PX_TAG_FIBRE_TRAMONTEL_EL: "WRA2200",
  PX_TAG_FIRMWARE_MISMATCH: "Firmware versions differ",
  PX_TAG_FIRMWARE_VERSION: "Firmware version",
  PX_TAG_GENERIC_HBA: "Host adapter",
  PX_TAG_HARDWARE_REVISION: "Hardware revision",
  PX_TAG_HBA_ADAPTER_ID: "Host adapter ID",
  PX_TAG_HBA_A_L_P_A: "Host adapter loop address (AL_PA)",
  PX_TAG_HBA_SLOT_NUMBER: "Host adapter slot",
  PX_TAG_HEADS: "Heads",
  PX_TAG_HIGH: "High",
  PX_TAG_HIGH_EXPAND_DESC: "Expansions take precedence over the system's reads and writes: they end sooner, and the system runs slower meanwhile.",
  PX_TAG_HIGH_REBUILD_DESC: "Rebuilds take precedence over the system's reads and writes: the data regains its fault tolerance sooner, and the system runs slower meanwhile.",
  PX_TAG_HOST_CONTROLLERS_WITH_ACCESS: "Host connections with access",
  PX_TAG_ICL_NOT_ESTABLISHED: "No link between the controllers",
  PX_TAG_INACTIVE: "Inactive",
  PX_TAG_INTERIM_RECOVERY_MODE: "Degraded (interim recovery: a drive has failed and the data has no fault tolerance left)",
  PX_TAG_INTERNAL: "Internal",
  PX_TAG_INVAID_FIRMWARE_IMAGE: "The file is not a valid firmware image for this controller.",
  PX_TAG_INVALID_DRIVE_FOR_REDUNDANCY: "Drive cannot be used with a redundant controller",
  PX_TAG_INVALID_TAG: "This page is out of date: the configuration was changed or left since it was shown.",
  PX_TAG_LB: "Express configuration",
  PX_TAG_LB_CONFIGURED: "Express configuration",
  PX_TAG_LB_UNCONFIGURED: "Express configuration",
  PX_TAG_LDRIVE: "Logical drive ",
  PX_TAG_LDRIVE_NAME: "Logical Drive \x3c0id> (\x3c1size_1024>, \x3c2raid>)",
  PX_TAG_LDRIVE_STATE_DEGRADED: "degraded",
  PX_TAG_LDRIVE_STATE_EXPANDING: "expanding \x3c0percent>%",
  PX_TAG_LDRIVE_STATE_FAILED: "failed",
  PX_TAG_LDRIVE_STATE_NOT_AVAILABLE: "not available",
  PX_TAG_LDRIVE_STATE_QUEUED_EXPANSION: "waiting to expand",
  PX_TAG_LDRIVE_STATE_QUEUED_REBUILD: "waiting to rebuild",
  PX_TAG_LDRIVE_STATE_REBUILDING: "rebuilding \x3c0percent>%",
  PX_TAG_LOCAL: "Local",
  PX_TAG_LOCATION: "Location",
  PX_TAG_LOCKED_BY_OTHER_MACHINE: "Another server is changing this controller's configuration.",
  PX_TAG_LOCKED_BY_OTHER_USER: "Another user is changing this controller's configuration.",
  PX_TAG_LOCK_ERROR: "The controller's configuration could not be locked for editing.",
  PX_TAG_LOCK_EXPIRED: "The lock on the controller's configuration has expired.",
  PX_TAG_LOCK_FAILED_ON_SAVE: "The configuration was not saved: the controller's lock was lost.",
  PX_TAG_LOCK_FREE: "The controller's configuration is not locked for this user.",
  PX_TAG_LOGDRV_MAX_ACL_ENTRIES_REACHED: "This logical drive cannot give access to more host connections.",
  PX_TAG_LOG_DRIVE_CANNOT_TRANSFORM_FAILED_DRIVE: "A failed logical drive cannot be extended or migrated.",
  PX_TAG_LOG_DRIVE_CANNOT_TRANSFORM_MOVED_DRIVE: "A logical drive whose drives were moved cannot be extended or migrated.",
  PX_TAG_LOG_DRIVE_CANNOT_TRANSFORM_REBUILDING_DRIVE: "A logical drive that is being rebuilt cannot be extended or migrated.",
  PX_TAG_LOG_DRIVE_CANNOT_TRANSFORM_UNCONFIGURED_DRIVE: "A logical drive that is not yet on the controller cannot be extended or migrated; save it first.",
  PX_TAG_LOG_DRIVE_DATA_LOSS_DUE_TO_GEOMETRY_CHANGE: "Changing the geometry of this logical drive loses its data.",
  PX_TAG_LOG_DRIVE_INVALID_DECREASE_IN_OFFSET: "The change would move a logical drive's start back in the array, which the controller cannot do.",
  PX_TAG_LOG_DRIVE_INVALID_INCREASE_IN_OFFSET: "The change would move a logical drive's start further into the array, which the controller cannot do.",
  PX_TAG_LOG_DRIVE_INVALID_STRIPE_SIZE: "This logical drive's stripe size is not valid.",
  PX_TAG_LOG_DRIVE_MAX_EXTENSION_SIZE_REACHED: "This logical drive is as large as it can become.",
  PX_TAG_LOG_DRIVE_MAX_PHYSICAL_DRIVE_LIMIT_REACHED_FOR_RAID_MIGRATION: "The logical drive cannot move to that RAID level: the array has too many drives for it.",
  PX_TAG_LOG_DRIVE_NOT_AVAILABLE: "Logical drive not available",
  PX_TAG_LOG_DRIVE_NO_PHYS_DRIVES: "This logical drive has no drives.",
  PX_TAG_LOG_DRIVE_RAID0_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "This array has the most drives a RAID 0 logical drive allows.",
  PX_TAG_LOG_DRIVE_RAID0_SPARE: "A spare drive cannot stand in for a RAID 0 logical drive.",
  PX_TAG_LOG_DRIVE_RAID1_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "This array has the most drives a RAID 1+0 logical drive allows.",
  PX_TAG_LOG_DRIVE_RAID4_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "This array has the most drives a RAID 4 logical drive allows.",
  PX_TAG_LOG_DRIVE_RAID5_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "This array has the most drives a RAID 5 logical drive allows.",
  PX_TAG_LOG_DRIVE_REBUILDING: "This logical drive is being rebuilt.",
  PX_TAG_LOG_DRIVE_TOO_BIG: "This logical drive is too large.",
  PX_TAG_LOG_DRIVE_TOO_SMALL: "This logical drive is too small.",
  PX_TAG_LOG_DRIVE_TRANSFORMING: "This logical drive is being changed.",
  PX_TAG_LOG_DRIVE_UNKNOWN_FAULT_TOLERANCE: "This logical drive has a RAID level the tool does not know.",
  PX_TAG_LOG_DRIVE_VERSION_MISMATCH: "This logical drive was made by a newer controller version and cannot be changed here.",
  PX_TAG_LOG_DRIVE_ZPR_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "This array has the most drives a RAID ADG logical drive allows.",
  PX_TAG_LOW: "Low",
  PX_TAG_LOW_EXPAND_DESC: "Expansions run only when the system leaves the controller idle: they take longer, and the system keeps its speed.",
  PX_TAG_LOW_REBUILD_DESC: "Rebuilds run only when the system leaves the controller idle: the system keeps its speed, and the data stays without fault tolerance longer.",
  PX_TAG_MEDIUM: "Medium",
  PX_TAG_MEDIUM_EXPAND_DESC: "Expansions and the system's reads and writes share the controller's time.",
  PX_TAG_MEDIUM_REBUILD_DESC: "Rebuilds and the system's reads and writes share the controller's time.",
  PX_TAG_MEMORY_ON_CONTROLLER: "Memory on the controller",
  PX_TAG_MIGRATE_IF_NECESSARY: "Migrate if necessary",
  PX_TAG_MIGRATE_LDRIVE: "Migrate logical drive",
  PX_TAG_MIGRATE_LDRIVE_DESC: "Move a logical drive to another RAID level or stripe size, keeping its data.",
  PX_TAG_MIGRATE_NO_RAID1_DRIVES_DESC: "Keep every RAID 1+0 logical drive at its level; arrays that would need a migration are not expanded.",
  PX_TAG_MIGRATE_RAID1_DRIVES_DESC: "Migrate RAID 1+0 logical drives to another RAID level where an expansion needs it; they keep their data.",
  PX_TAG_MODEL: "Model",
  PX_TAG_MODEL_MISMATCH: "Controller models differ",
  PX_TAG_MODIFY_ARRAY: "Modify array",
  PX_TAG_MORE_INFO: "More information",
  PX_TAG_MORE_INFO_FOR: "More information about",
  PX_TAG_NARROW: "Narrow",
  PX_TAG_NEGOTIATED_WIDTH: "Negotiated width",
  PX_TAG_NO: "No",
  PX_TAG_NONE: "None",
  PX_TAG_NOT_CONFIGURED: "Not configured",
  PX_TAG_NOT_READY: "Not ready",
  PX_TAG_NO_MIGRATION: "No migration",
  PX_TAG_NO_SAVE_DESC: "Leave the controller as it was; the planned changes are dropped.",
  PX_TAG_NO_SOURCE_RESOURCE_ASSOCIATION: "Not associated with a source volume",
  PX_TAG_NO_SPARE_DESC: "Keep no spare drive: every drive holds data.",
  PX_TAG_NUMBER_OF_ARRAYS: "Arrays",
  PX_TAG_NUMBER_OF_LOGICAL_DRIVES: "Logical drives",
  PX_TAG_NUMBER_OF_PHYSICAL_DRIVES: "Physical drives",
  PX_TAG_OFFLINE: "Offline",
  PX_TAG_OK: "OK",
  PX_TAG_ONLINE: "Online",
  PX_TAG_ONLINE_ACTIVE_SPARE_DRIVE: "Active spare, standing in for a failed drive",
  PX_TAG_ONLINE_SPARE_DRIVE: "Online spare",
  PX_TAG_PARITY_INITIALIZING: "Initializing parity",
  PX_TAG_PCI_32: "PCI (32-bit)",
  PX_TAG_PCI_64: "PCI (64-bit)",
  PX_TAG_PCI_BRAMBLEWISP: "Kelda Array 3850ES",
  PX_TAG_PCI_DOVRANE: "Kelda Array 4700",
  PX_TAG_PCI_EMULEX: "PCI Emulex",
  PX_TAG_PCI_FRELWICK: "Kelda Array 3800",
  PX_TAG_PCI_GRIM_DOLEN: "Kelda Array 535",
  PX_TAG_PCI_HALVESTROM: "Kelda Array 5800 EM",
  PX_TAG_PCI_MERROWIN: "Kelda Array 326",
  PX_TAG_PCI_OMBRATH: "PCI Ombrath",
  PX_TAG_PCI_ORMSEL: "PCI Ormsel",
  PX_TAG_PCI_PENDRAKEL: "Kelda Array Cluster-2",
  PX_TAG_PCI_PLIMSOR: "KELDA-2/P",
  PX_TAG_PCI_PLIMSOR_3: "Kelda Array 2700ES",
  PX_TAG_PCI_PLIMSOR_DH: "KELDA-2DH",
  PX_TAG_PCI_QUORRALIND: "Kelda Array 4712",
  PX_TAG_PCI_SKEW_DOLEN: "Kelda Array 536",
  PX_TAG_PCI_SKORREL: "PCI Skorrel",
  PX_TAG_PCI_TALVANE: "Kelda Array 417",
  PX_TAG_PCI_TINDLEFAY: "KELDA-2SL",
  PX_TAG_PCI_TRAMONTEL_CL: "Kelda Array Cluster",
  PX_TAG_PCI_TRUNEL: "Kelda Array 2800",
  PX_TAG_PCI_ULVEND: "Kelda Array 5800",
  PX_TAG_PCI_VIB: "Integrated Kelda Array",
  PX_TAG_PCI_VUNT: "Kelda Array 4e",
  PX_TAG_PCI_YOTH: "Kelda Array 118",
  PX_TAG_PDRIVES_OF_PORT: "Physical drives of port ",
  PX_TAG_PDRIVE_AT: "Physical drive at ",
  PX_TAG_PDRIVE_NAME: "\x3c0size> drive at \x3c1location>",
  PX_TAG_PDRIVE_NAME_ACTIVE_SPARE: "\x3c0size> active spare drive at \x3c1location>",
  PX_TAG_PDRIVE_NAME_SPARE: "\x3c0size> spare drive at \x3c1location>",
  PX_TAG_PDRIVE_NAME_UNASSIGNED: "\x3c0size> unassigned drive at \x3c1location>",
  PX_TAG_PDRIVE_ROLE: "Role",
  PX_TAG_PDRIVE_ROLE_ACTIVE_SPARE: "Active spare drive of array \x3c0id> (standing in for a failed drive)",
  PX_TAG_PDRIVE_ROLE_DATA: "Data drive of array \x3c0id>",
  PX_TAG_PDRIVE_ROLE_SPARE: "Spare drive of array \x3c0id>",
  PX_TAG_PDRIVE_ROLE_UNASSIGNED: "Unassigned (in no array)",
  PX_TAG_PHYS_DRV_MISCONNECTED: "Drive misconnected",
  PX_TAG_PORT: "Port ",
  PX_TAG_PRESENT: "Present",
  PX_TAG_PRIMARY: "Primary",
  PX_TAG_QUENDAL_DISABLE_DESC: "Use the standard geometry, which every operating system reads.",
  PX_TAG_QUENDAL_ENABLE_DESC: "Use the Quendal geometry, so that an operating system can start from this logical drive however large it is.",
  PX_TAG_QUEUED_FOR_EXPANSION: "Waiting to expand",
  PX_TAG_QUEUED_FOR_REBUILDING: "Waiting to rebuild",
  PX_TAG_RAID0: "RAID 0",
  PX_TAG_RAID0_DESC: "Data striped across the drives with no fault tolerance: all of the space holds data, and the data is lost when any drive fails.",
  PX_TAG_RAID1: "RAID 1+0",
  PX_TAG_RAID1_DESC: "Every drive mirrored by another: half of the space holds data, and the data survives a failed drive of each mirrored pair.",
  PX_TAG_RAID4: "RAID 4",
  PX_TAG_RAID4_DESC: "One drive's worth of space holds parity on a dedicated drive: the data survives one failed drive.",
  PX_TAG_RAID5: "RAID 5",
  PX_TAG_RAID5_DESC: "Parity spread over all drives: one drive's worth of space holds parity, and the data survives one failed drive.",
  PX_TAG_RAIDZPR: "RAID ADG",
  PX_TAG_RAIDZPR_DESC: "Two sets of parity spread over all drives: two drives' worth of space holds parity, and the data survives two failed drives.",
  PX_TAG_RAID_ARRAY_ID: "Array ID",
  PX_TAG_RAID_ARRAY_SERIAL_NUMBER: "Array serial number",
  PX_TAG_RAID_ZPR_STATUS: "RAID ADG status",
  PX_TAG_READ: "Read",
  PX_TAG_READ_CACHE_SIZE: "Read cache",
  PX_TAG_REBUILDING: "Rebuilding",
  PX_TAG_REBUILD_PRIORITY: "Rebuild priority",
  PX_TAG_RECONFIGURE: "Reconfigure",
  PX_TAG_REDUNDANCY_STATUS: "Redundancy status",
  PX_TAG_REDUNDANT_PATH: "Redundant path",
  PX_TAG_REDUNDANT_SLOT: "Redundant controller's slot",
  PX_TAG_REDUNDANT_TYPE: "Redundancy type",
  PX_TAG_REFRESH: "Refresh",
  PX_TAG_REMOTE: "Remote",
  PX_TAG_REMOVE_SPARE_ARRAY: "Remove spares",
  PX_TAG_REMOVE_SPARE_ARRAY_DESC: "Take the spare drives away from an array; they become unassigned drives.",
  PX_TAG_REPLICA_STATE_OK: "OK",
  PX_TAG_RESOURCE_CANNOT_LOCATE_SOURCE: "Cannot find its source volume",
  PX_TAG_RESOURCE_DISCONNECTED_FROM_SOURCE: "Disconnected from its source volume",
  PX_TAG_RESOURCE_FAILED: "Resource volume failed",
  PX_TAG_RESOURCE_VOLUME_NAME: "Resource volume of logical drive \x3c0source>",
  PX_TAG_RESOURCE_VOLUME_NOT_AVAILABLE: "Resource volume not available",
  PX_TAG_RESOURCE_VOLUME_OBSOLETE: "Resource volume out of date",
  PX_TAG_RESOURCE_VOLUME_OBSOLETE_FAILED: "Resource volume out of date and failed",
  PX_TAG_SCSI_ID: "ID ",
  PX_TAG_SEC: " seconds",
  PX_TAG_SECONDARY: "Secondary",
  PX_TAG_SECTORS_PER_TRACK: "Sectors per track",
  PX_TAG_SECZ: " seconds",
  PX_TAG_SERIAL_NUMBER: "Serial number",
  PX_TAG_SET_BOXNAME: "Set the box name",
  PX_TAG_SET_CACHE_RATIO: "Set the cache ratio",
  PX_TAG_SET_EXPAND_PRIORITY: "Set the expand priority",
  PX_TAG_SET_LDRIVE_CACHE: "Set the logical drive cache",
  PX_TAG_SET_REBUILD_PRIORITY: "Set the rebuild priority",
  PX_TAG_SIZE: "Size",
  PX_TAG_SLOT_NUMBER: "Slot",
  PX_TAG_SNAPSHOT_RESOURCE_VOLUME: "Snapshot resource volume",
  PX_TAG_SOURCE_CANNOT_LOCATE_RESOURCE: "Cannot find its resource volume",
  PX_TAG_SOURCE_FAILED: "Source volume failed",
  PX_TAG_SOURCE_VOLUME: "Source volume",
  PX_TAG_SOURCE_VOLUME_NOT_AVAILABLE: "Source volume not available",
  PX_TAG_SPARE_MANAGEMENT: "Spare management",
  PX_TAG_SPARE_MANAGEMENT_DESC: "Add spare drives to an array or remove them.",
  PX_TAG_STATUS: "Status",
  PX_TAG_STRIPE_SIZE: "Stripe size",
  PX_TAG_STRIPE_SIZE_VALUE: "\x3c0size>",
  PX_TAG_SURFACE_SCAN_DELAY: "Surface scan delay",
  PX_TAG_SWITCH_CONFIG: "Switch configuration",
  PX_TAG_SWITCH_CONFIG_DESC: "Set the network address and the community strings of the controller's fibre switch.",
  PX_TAG_SWITCH_NAME: "Switch \x3c0name>",
  PX_TAG_SWITCH_SAVE_ERROR: "The switch settings could not be saved.",
  PX_TAG_SWITCH_SLOT: "Switch in slot \x3c0slot>",
  PX_TAG_SW_UTILITY_TEXT_DESC: "Open the switch's own management program in a new window.",
  PX_TAG_SW_YELMO_CONFIG: "Configure the switch",
  PX_TAG_SW_YELMO_CONFIG_DESC: "Set the switch's network address, gateway, subnet mask and community strings here.",
  PX_TAG_SYSTEM_BOARD: "System board",
  PX_TAG_TAPE_AT: "Tape drive at ",
  PX_TAG_TAPE_DRIVE_NAME: "Tape drive, port \x3c0bus> ID \x3c1id>",
  PX_TAG_TEMP_DISABLE: "Temporarily disabled",
  PX_TAG_TRANSFER_SPEED: "Transfer speed",
  PX_TAG_UB: "Assisted configuration",
  PX_TAG_UB_CONFIG: "Assisted configuration",
  PX_TAG_ULTRA2_SCSI: "Ultra2 SCSI",
  PX_TAG_ULTRA3_SCSI: "Ultra3 SCSI",
  PX_TAG_ULTRA4_SCSI: "Ultra4 SCSI",
  PX_TAG_ULTRA_SCSI: "Ultra SCSI",
  PX_TAG_UNAVAILABLE: "Unavailable",
  PX_TAG_UNKNOWN_CHOICE: "Unknown",
  PX_TAG_UNKNOWN_CONTROLLER: "Unknown controller",
  PX_TAG_UNKNOWN_FAILURE: "Unknown failure",
  PX_TAG_UNKNOWN_REPLICA_ERROR: "A snapshot volume reports an unknown problem.",
  PX_TAG_UNKNOWN_SIZE: "size unknown",
  PX_TAG_UNUSED_SPACE_NAME: "Unused space (\x3c0size_1024>)",
  PX_TAG_UNUSED_SPACE_NAME_DETAILED: "Unused space of array \x3c0id> (\x3c1size_1024>)",
  PX_TAG_UNUSED_SPACE_ON_ARRAY: "Unused space",
  PX_TAG_UNUSED_SPACE_UNKNOWN: "size not known while a drive of the array has failed",
  PX_TAG_VLPV2_DISABLE_DESC: "Turn selective storage presentation off: every host connection reaches every logical drive.",
  PX_TAG_VLPV2_ENABLE_DESC: "Turn selective storage presentation on: each logical drive is reached only by the host connections you allow; new logical drives are reached by none until you allow one.",
  PX_TAG_VLP_DISABLE_DESC: "Turn selective storage presentation off: every host connection reaches every logical drive.",
  PX_TAG_VLP_ENABLE_DESC: "Turn selective storage presentation on: each logical drive is reached only by the host connections you allow.",
  PX_TAG_VLP_HBA: "Host adapter",
  PX_TAG_VLP_SETTINGS: "Selective storage presentation",
  PX_TAG_VLP_SETTINGS_DESC: "Choose which host connections may reach each logical drive.",
  PX_TAG_VLP_STATUS: "Selective storage presentation",
  PX_TAG_WARN_ACCESS_REMOVED_FROM_LOGICAL_DRIVE: "A host connection lost its access to a logical drive.",
  PX_TAG_WARN_ARRAY_DISABLED: "This array is disabled.",
  PX_TAG_WARN_BATTERY_LOW: "The cache batteries are charging; the write cache is off until they are charged.",
  PX_TAG_WARN_BIG_LOG_DRIVE: "This logical drive is larger than some operating systems can use.",
  PX_TAG_WARN_CACHE_DISABLED_SINCE_ZPR_ENABLER_MISSING: "The cache is off: the RAID ADG enabler is missing.",
  PX_TAG_WARN_CONTROLLER_REDUNDANT_CACHE_SIZE_MISMATCH: "The two redundant controllers have caches of different sizes.",
  PX_TAG_WARN_CREATE_NT_DRIVE_LIMIT: "With another logical drive, the controller holds more than some operating systems can use.",
  PX_TAG_WARN_INIT_NT_DRIVE_LIMIT: "The controller holds more logical drives than some operating systems can use.",
  PX_TAG_WARN_LOG_DRIVE_EXPANDING: "This logical drive is being expanded.",
  PX_TAG_WARN_LOG_DRIVE_NOT_AVAILABLE: "This logical drive is not available.",
  PX_TAG_WARN_LOG_DRIVE_REBUILDING: "This logical drive is being rebuilt.",
  PX_TAG_WARN_NON_ZORVAN_DRIVE: "This drive was not supplied by Zorvan; it may not work as expected.",
  PX_TAG_WARN_ONLINE: "This logical drive is in use by the operating system.",
  PX_TAG_WARN_PARITY_INITIALIZATION_NOT_COMPLETE: "The parity of this logical drive is still being initialized.",
  PX_TAG_WARN_READY_EXPAND: "The logical drive is ready to expand.",
  PX_TAG_WARN_READY_RECOVERY: "The logical drive is ready to rebuild.",
  PX_TAG_WARN_RESOURCES_LOW: "The controller is low on resources.",
  PX_TAG_WARN_SIZE_CHANGE_FOR_ALIGNMENT: "The size was changed slightly to fit the drives' layout.",
  PX_TAG_WARN_SIZE_TOO_SMALL_FOR_GEOMETRY: "The size is too small for the drive's geometry.",
  PX_TAG_WARN_SYS_MGMT_DRIVER_NOT_LOADED: "The system management driver is not loaded; some information is missing.",
  PX_TAG_WARN_UNKNOWN_ZORVAN_DRIVE: "This Zorvan drive is of a model the tool does not know.",
  PX_TAG_WARN_VALID_ARRAY_DATA: "The drives hold data of an array.",
  PX_TAG_WIDE: "Wide",
  PX_TAG_WRITE: "Write",
  PX_TAG_WRITE_CACHE_SIZE: "Write cache",
  PX_TAG_WRONG_DRIVE_REPLACED: "Wrong drive replaced",
  PX_TAG_YES: "Yes",
  PX_TAG_YES_SAVE_DESC: "Write the planned configuration to the controller now.",
  PX_TAG_YES_SPARE_DESC: "Keep one drive as an online spare, which takes the place of a failed drive at once.",
  PX_TAG_ZORVAN_PRODUCT_ID: "Product ID",
  PX_TAG_ZORVAN_VENDOR_ID: "Vendor ID",
  ZAK_ACCESS_OF_EACH_LDRIVE: "Which host connections reach each logical drive",
  ZAK_ACCESS_TAKEN_AWAY: "Saving these settings takes logical drives away from host connections that reach them now:",
  ZAK_ADDRESS_INVALID: "Each part of an address is a number from 0 to 255.",
  ZAK_ARRAYS_DELETED: "These arrays are deleted:",
  ZAK_BOOT_GEOMETRY: "Boot geometry (Quendal)",
  ZAK_BOX_NAME: "Box name",
  ZAK_BOX_NAME_LIMIT: "At most \x3c0count> characters.",
  ZAK_CACHE: "Controller cache",
  ZAK_COMMUNITY_NOTE: "The community strings are never shown. Leave a field empty to keep its string; at most \x3c0count> characters.",
  ZAK_COMMUNITY_NOT_SET: "not set",
  ZAK_COMMUNITY_SET: "set",
  ZAK_CONFIGURATION_TASKS: "Configuration tasks",
  ZAK_CONFIG_HAS_ERRORS: "The working configuration has errors. They must be corrected before it can be saved.",
  ZAK_CONFIG_HAS_MESSAGES: "The working configuration has notes for you.",
  ZAK_CONFIG_HAS_WARNINGS: "The working configuration has warnings.",
  ZAK_CONFIRM_CLEAR: "I understand that every logical drive of the controller and its data will be lost.",
  ZAK_CONFIRM_DATA_LOSS: "I understand that this data will be lost.",
  ZAK_CONFIRM_EXTEND_ANYWAY: "The data is backed up: extend the logical drive.",
  ZAK_CONFIRM_FIRST: "Tick the box above to confirm before you go on.",
  ZAK_CONFIRM_REMOVE_SPARES: "I understand that the array loses its spare drives.",
  ZAK_CONNECTION_NAME: "Connection name",
  ZAK_CONNECTION_NAME_OF: "connection name \"\x3c0name>\" (at most \x3c1count> characters)",
  ZAK_CONTROLLER_HAS_HOST_MODES: "Each host connection has a host mode, which suits the controller's answers to the host's operating system.",
  ZAK_DEFAULT_STRIPE: "stripe size \x3c0size> by default",
  ZAK_DELAY_OUT_OF_RANGE: "Enter a surface scan delay from \x3c0min> to \x3c1max> seconds.",
  ZAK_DISMISS: "Dismiss",
  ZAK_DRIVES_FREED: "These drives become unassigned:",
  ZAK_ERROR_WORD: "Error:",
  ZAK_EVEN_DRIVES_REQUIRED: "This array takes drives in pairs: tick an even number of drives.",
  ZAK_EXPANSION_ADDS: "The expansion adds these drives to the array:",
  ZAK_EXPANSION_KEEPS_LEVELS: "The array's logical drives keep their RAID levels.",
  ZAK_EXPANSION_LEVEL: "The array's RAID 1+0 logical drives: \x3c0level>.",
  ZAK_EXPANSION_MIGRATES: "With these drives the array's logical drives must move to another RAID level.",
  ZAK_EXPANSION_PROGRESS: "Expansion: \x3c0percent>% done.",
  ZAK_EXPRESS_DONE_NOTHING: "Nothing was changed: the express configuration found nothing to change on the controller.",
  ZAK_EXPRESS_NOTHING: "The express configuration found nothing to change on \x3c0controller>: it has no unassigned drives it can put to use with the options chosen. Nothing is written to the controller. To use its unassigned drives yourself, choose Create array in the assisted configuration.",
  ZAK_EXPRESS_NOTHING_PROMPT: "There is nothing to write to the controller. Click Next to leave it as it was.",
  ZAK_EXPRESS_PLAN: "The express configuration puts the unassigned drives of \x3c0controller> to use in arrays with logical drives that use all of their space; the configuration view shows the result.",
  ZAK_EXPRESS_PLAN_CHOSEN: "The express configuration puts the unassigned drives of \x3c0controller> to use in arrays with logical drives that use all of their space, as chosen in the steps before; the configuration view shows the result:",
  ZAK_EXTEND_NEEDS_FIRMWARE: "The controller cannot extend this logical drive with its present firmware: it needs version \x3c0version>.",
  ZAK_EXTEND_NEEDS_FIRMWARE_SHORT: "Update the controller's firmware before you extend this logical drive.",
  ZAK_EXTEND_NOT_POSSIBLE: "The controller cannot extend this logical drive now.",
  ZAK_EXTEND_NO_ROOM: "The array has no unused space to extend this logical drive with.",
  ZAK_EXTEND_PRESENT_SIZE: "The logical drive has \x3c0mb> MB (\x3c1sectors> sectors) now.",
  ZAK_EXTEND_WARNING_WEAK: "The controller's firmware gives no assurance that it extends this logical drive safely. Back up the drive's data before you go on.",
  ZAK_FIELD_CHARACTER_REFUSED: "\x3c0field> cannot hold the character \x3c1character>. Use letters A-Z and a-z, digits, blanks and _ - \\ : . * ! # ( ) + @ , / = only.",
  ZAK_FIRMWARE_FILE: "Firmware image file",
  ZAK_FIRMWARE_FILE_MISSING: "Enter the path of the firmware image.",
  ZAK_FLASH_WARNING: "Flashing writes the firmware to the controller at once, without a save, and cannot be undone here. Do not stop the server while it runs.",
  ZAK_GATEWAY: "Gateway address",
  ZAK_HAS_ACCESS: "reaches the drive",
  ZAK_HAS_NO_ACCESS: "does not reach the drive",
  ZAK_HAS_SPARE: "has a spare drive",
  ZAK_HOST_CONNECTIONS: "Host connections",
  ZAK_HOST_LOSES_LDRIVE: "\x3c0host> loses \x3c1drive>",
  ZAK_HOST_MODE: "Host mode",
  ZAK_HOST_NAMED: "host",
  ZAK_IN_USE_NOT_DELETED: "The operating system is using a logical drive here (marked \"In use by the operating system\"): the tasks that would delete it are not offered until it is no longer in use.",
  ZAK_IP_ADDRESS: "Network address",
  ZAK_KEEP_RAID10: "RAID 1+0, as now",
  ZAK_LAST_LDRIVE_TAKES_ARRAY: "This is the last logical drive of \x3c0array>: the array is deleted with it.",
  ZAK_LAST_POSSIBLE_LDRIVE: "This is the last logical drive the controller can hold.",
  ZAK_LDRIVES_DELETED: "These logical drives are deleted:",
  ZAK_LDRIVE_CACHE: "Cache of each logical drive",
  ZAK_LDRIVE_LIMIT: "This controller holds \x3c0count> logical drives, the most it can: no logical drive can be created on it until one is deleted.",
  ZAK_LDRIVE_TYPE: "Type",
  ZAK_LEVEL_NOT_POSSIBLE: "no stripe size is possible",
  ZAK_MESSAGE_ARRAY: "array \x3c0id>",
  ZAK_MESSAGE_CODE: "code",
  ZAK_MESSAGE_LDRIVE: "logical drive \x3c0id> (\x3c3size_1024>, \x3c1raid>) of array \x3c2array>",
  ZAK_MESSAGE_PDRIVE: "\x3c0size> drive at \x3c1location>",
  ZAK_MIGRATION_UNCHANGED: "Choose a RAID level or stripe size other than the drive's present ones.",
  ZAK_NOTE_WORD: "Note:",
  ZAK_NOTHING_TO_SAVE: "Save becomes possible once the configuration has changed and each of its arrays holds a logical drive.",
  ZAK_NOT_AFFECTED: "Not affected, they stay as they are:",
  ZAK_NO_ACCELERATOR: "The controller has no cache for this logical drive.",
  ZAK_NO_ARRAYS_OFFERED: "No array can take this task now.",
  ZAK_NO_CACHE_RATIO: "This controller's cache ratio cannot be set.",
  ZAK_NO_CHOICES: "There is nothing to choose here; click Next.",
  ZAK_NO_CONNECTION_NAME: "no connection name\x3c0name> (names of at most \x3c1count> characters)",
  ZAK_NO_DATA_LOST: "It holds no data yet: it exists only in the working configuration.",
  ZAK_NO_DRIVES_OFFERED: "No drive can be used for this.",
  ZAK_NO_EXPAND_PRIORITY: "This controller has no expand priority to set.",
  ZAK_NO_LDRIVES_OFFERED: "No logical drive can take this task now.",
  ZAK_NO_LDRIVES_YET: "The controller has no logical drive yet: create one, or use the express configuration.",
  ZAK_NO_LDRIVE_CACHE: "No logical drive's cache can be set.",
  ZAK_NO_MESSAGES: "There are no messages.",
  ZAK_NO_PARTITIONS: "It holds no partitions.",
  ZAK_NO_PROGRESS: "No expansion or rebuild is running.",
  ZAK_NO_SOURCE_VOLUME: "No logical drive can be the source volume of a resource volume.",
  ZAK_NO_SWITCHES: "The controller has no switch to configure.",
  ZAK_NO_TASKS: "No task is possible on this controller now.",
  ZAK_NO_UNUSED_SPACE: "No array has unused space for a new logical drive.",
  ZAK_NO_ZUZO: "It holds no ZUZO sectors.",
  ZAK_OBJECT_HOLDS_DATA: "It holds logical drives that exist on the controller: deleting it loses their data.",
  ZAK_OBJECT_HOLDS_NEW_LDRIVES: "It holds logical drives that are not yet saved to the controller.",
  ZAK_OBJECT_HOLDS_PARTITIONS: "Its logical drives hold partitions, which an operating system uses.",
  ZAK_OBJECT_HOLDS_ZUZO: "Its logical drives hold ZUZO sectors, data another host keeps on them.",
  ZAK_OPEN_SWITCH_PROGRAM: "Open",
  ZAK_PLAN_ARRAY: "Array \x3c0id>: \x3c1drives>",
  ZAK_PLAN_ARRAY_SPARES: "Array \x3c0id>: \x3c1drives>; spare: \x3c2spares>",
  ZAK_PLAN_HOLDS: "The controller then holds these arrays and logical drives; a logical drive's size is the one the controller lays it out in (whole cylinders, so it may be a little less than the size entered):",
  ZAK_PLAN_LDRIVE: "Logical Drive \x3c0id> on Array \x3c1array>: \x3c2raid>, \x3c3size> MB (\x3c4blocks> blocks)",
  ZAK_QUENDAL_FIXED: "The boot geometry makes no difference on this controller; Quendal stays \x3c0state>.",
  ZAK_RAID_AFTER_EXPANSION: "RAID level after the expansion",
  ZAK_RAID_AT_MAX_DRIVES: "the array has the most drives this level allows",
  ZAK_RAID_LEVEL: "RAID level",
  ZAK_READ_AGAIN: "Read the controller again",
  ZAK_READ_AGAIN_CONFIRM: "Discard the changes and read again",
  ZAK_READ_AGAIN_LOSES: "Reading the controller again throws away the changes to its configuration that are not saved yet. Save them first, or discard them and read the controller again.",
  ZAK_READ_COMMUNITY: "Read community string",
  ZAK_REBUILD_PROGRESS: "Rebuild: \x3c0percent>% done.",
  ZAK_REDUNDANT_CONTROLLER: "redundant controller",
  ZAK_SAVED: "Saved: the controller now holds these changes.",
  ZAK_SAVED_VIEW: "Saved: the controller now holds the configuration this view shows.",
  ZAK_SAVE_BLOCKED_BY_ERRORS: "The configuration cannot be saved while it has errors: show the messages to see them.",
  ZAK_SAVE_WRITES: "Save writes these changes to the controller; they then take effect:",
  ZAK_SAVE_WRITES_VIEW: "Save writes the working configuration, as the configuration view shows it, to the controller; the changes then take effect.",
  ZAK_SELECTED_OBJECT: "Chosen in the configuration view:",
  ZAK_SELECTED_RAID_AT_MAX_DRIVES: "The RAID level chosen so far allows no more drives in this array.",
  ZAK_SELECT_ARRAY_DRIVES: "Tick at least one drive for the new array.",
  ZAK_SELECT_EXPANSION_DRIVES: "Tick at least one drive to add to the array.",
  ZAK_SHORTCUT_KEY: "key",
  ZAK_SHOW_MESSAGES: "Show the messages",
  ZAK_SIZE_OUT_OF_RANGE: "Enter a size from \x3c0min> to \x3c1max> MB.",
  ZAK_SIZE_RANGE_BLOCKS: "From \x3c0min> to \x3c1max> sectors of 512 bytes.",
  ZAK_SIZE_WHOLE_MB: "Enter the size in whole megabytes, without a decimal point.",
  ZAK_SOURCE_VOLUMES_OFFERED: "These logical drives can be the source volume of a resource volume: \x3c0drives>; the first offered is logical drive \x3c1first>.",
  ZAK_SOURCE_VOLUME_NOW: "The source volume chosen so far is \x3c0drive>.",
  ZAK_STRIPES_ALLOWED: "stripe sizes \x3c0sizes>; \x3c1default> by default",
  ZAK_SUBNET_MASK: "Subnet mask",
  ZAK_SWITCH_LINK: "Link",
  ZAK_SWITCH_LINK_DOWN: "the switch's own management program cannot be reached",
  ZAK_SWITCH_PROGRAM: "The switch's own management program",
  ZAK_TASKS_OF_HOLDER: "its tasks are those of",
  ZAK_TASKS_RUNNING: "Running on this controller now (the view shows the progress as it was when the controller was read):",
  ZAK_UNASSIGNED_DRIVES: "Unassigned drives (\x3c0count>)",
  ZAK_UNSAVED_CHANGES: "Done since the last save (Save writes it to the controller, Exit drops it):",
  ZAK_VIEW_AS_READ: "This view shows the controller as it was read when it was opened or last saved: a change on the controller since then (a rebuild started or finished, a drive failed or replaced) shows once the controller is read again.",
  ZAK_VLPV2_NOT_IN_FORCE: "Selective storage presentation is off: every host connection reaches every logical drive. Once you tick a host connection for a logical drive, each logical drive is reached only by the host connections ticked for it.",
  ZAK_WARNING_WORD: "Warning:",
  ZAK_WARN_CLEAR_CONFIG: "Every array and logical drive of \x3c0controller> will be deleted.",
  ZAK_WARN_CLEAR_DATA_LOSS: "The controller's logical drives hold data, which will be lost.",
  ZAK_WARN_CLEAR_PARTITIONS: "Some logical drives hold partitions: an operating system uses them.",
  ZAK_WARN_CLEAR_ZUZO: "Some logical drives hold ZUZO sectors, data another host keeps on them.",
  ZAK_WARN_DATA_LOSS_ARRAY: "This array's logical drives exist on the controller: the data on them will be lost.",
  ZAK_WARN_DATA_LOSS_DRIVE: "This logical drive exists on the controller: the data on it will be lost.",
  ZAK_WARN_PARTITION_ARRAY: "This array's logical drives hold partitions: an operating system uses them.",
  ZAK_WARN_PARTITION_DRIVE: "This logical drive holds partitions: an operating system uses it.",
  ZAK_WARN_ZUZO_ARRAY: "This array's logical drives hold ZUZO sectors, data another host keeps on them.",
  ZAK_WARN_ZUZO_DRIVE: "This logical drive holds ZUZO sectors, data another host keeps on it.",
  ZAK_WORLD_WIDE_ID: "world-wide ID",
  ZAK_WRITE_COMMUNITY: "Write community string"
};

// Choice name of a configuration task -> [text name, link]; a link is a template or a call.
var ZAK_TASKS = {
  ADD_SPARE: ["PX_TAG_AV_ASSIGN_SPARE", "AV-AS-00.htm"],
  AV_FLASH_FIRMWARE: ["PX_TAG_AV_FLASH_FIRMWARE", "AV-FF-01.htm"],
  CLEAR_CONFIG: ["PX_TAG_AV_CLEAR_CONFIG", "javascript: return AdvancedClearConfig();"],
  CONTROLLER_SETTINGS: ["PX_TAG_AV_CONTROLLER_SETTINGS", "AV-CS-00.htm"],
  CREATE_ARRAY: ["PX_TAG_AV_CREATE_ARRAY", "AV-CA-00.htm"],
  CREATE_ARRAY_SM: ["PX_TAG_AV_CREATE_ARRAY", "AV-CA-SM-00.htm"],
  CREATE_LDRIVE: ["PX_TAG_AV_CREATE_LDRIVE", "AV-CD-00.htm"],
  CREATE_RESOURCE_VOLUME: ["PX_TAG_AV_CREATE_RESOURCE_VOLUME", "AV-CRV-00.htm"],
  DELETE_ARRAY: ["PX_TAG_DELETE", "javascript: return AdvancedDeleteArray();"],
  DELETE_LDRIVE: ["PX_TAG_DELETE", "javascript: return AdvancedDeleteLogicalDrive();"],
  DROP_SPARE: ["PX_TAG_AV_REMOVE_SPARE", "javascript: return AdvancedRemoveSpareArray();"],
  EXPAND_ARRAY: ["PX_TAG_AV_EXPAND_ARRAY", "AV-EA-00.htm"],
  EXTEND_LDRIVE: ["PX_TAG_AV_EXTEND_LDRIVE", "AV-XD-00.htm"],
  LB_CONFIGURED: ["PX_TAG_EXPRESS_CONFIG", "LB-CC00.htm"],
  LB_UNCONFIGURED: ["PX_TAG_EXPRESS_CONFIG", "LB-00.htm"],
  LDRIVE_ACCELERATOR_SETTINGS: ["PX_TAG_AV_LDRIVE_ACCELERATOR_SETTINGS", "AV-LDCS-00.htm"],
  MIGRATE_LDRIVE: ["PX_TAG_AV_MIGRATE_LDRIVE", "AV-MD-00.htm"],
  MORE_INFO: ["PX_TAG_MORE_INFO", "javascript: return OpenMoreInfoWindow('infoForm', focusTag, userTag);"],
  SPARE_MANAGEMENT: ["PX_TAG_AV_SPARE_MANAGEMENT", "AV-SM-00.htm"],
  SWITCH_CONFIG: ["PX_TAG_SWITCH_CONFIG", "SW-01.htm"],
  UB_CONFIG: ["PX_TAG_ASSISTED_CONFIG", "UB-00.htm"],
  VLPV1_SETTINGS: ["PX_TAG_AV_VLP", "AV-SP-00.htm"],
  VLPV2_SETTINGS: ["PX_TAG_AV_VLP", "AV-SPV2-00.htm"]
};

// Templates that name no dialog row -> the template of the row that does their task.
var ZAK_LINK_ALIASES = {
  "AV-CA-SM-00.htm": "AV-CA-00.htm"
};

// Commands the services take without a value: a step that offers one as a yes/no choice posts it
// (with the value "DEFAULT") for yes and leaves it out for no.
var ZAK_NO_VALUE_COMMANDS = ["BEGIN_TRANSACTION", "BLINK", "CLEAR", "CLEAR_ARRAY", "CLOSE_LDRIVE_GAPS", "CREATE_ARRAY", "CREATE_LDRIVE", "DISCOVER", "DROP_ALL_SPARES", "END_ADD_PDRIVE", "END_TRANSACTION", "EXIT_CLIENT_SESSION", "REFRESH", "REMOVE_CONN_NAME", "RESET", "SAVE", "UNBLINK", "UNDO", "UNDO_TRANSACTION"];

function zakLink(link) {
  return Object.prototype.hasOwnProperty.call(ZAK_LINK_ALIASES, link) ? ZAK_LINK_ALIASES[link] : link;
}

function LoadString(name) {
  return Object.prototype.hasOwnProperty.call(ZAK_TEXT, name) ? ZAK_TEXT[name] : String(name);
}

function zakEscape(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

// The escaped text with the pages' "<br>" line breaks kept as breaks; the server's message marks
// around unit names ("<!=/ZAK-QV/GB=Message>GB<!/GB>") leave only their text, the percent sign
// that pages write as "&#37" (so that no formatting step takes it) is a percent sign again, and the
// non-breaking spaces of box names ("&nbsp;") are such spaces.
function zakHtml(text) {
  return zakEscape(String(text).replace(/<!=[^>]*>|<!\/[^>]*>/g, "").replace(/&#37;?/g, "%").replace(/&nbsp;/g, "\u00a0"))
    .replace(/&lt;br&gt;/gi, "<br>");
}

// Sizes in one unit. Logical drives and an array's unused space come in units of 1,024
// ("  3996 MB"), physical drives as drive makers state them ("36.4 GB": a megabyte of 1,000,000
// bytes, gigabytes above 999 of them with one decimal, cut). A size of the first kind is shown the
// second way, so that every drive size on the tool's pages, and on the web agent's, reads alike.
// Other texts are returned as they are.
function zakMakerSize(text) {
  var m = /^\s*(\d+)\s*(MB|KB)\s*$/.exec(String(text).replace(/<!=[^>]*>|<!\/[^>]*>/g, ""));
  if (!m) return text;
  var bytes = Number(m[1]) * (m[2] == "MB" ? 1048576 : 1024);
  if (bytes < 1000000) return text;
  var mb = Math.floor(bytes / 1000000);
  return mb > 999 ? Math.floor(mb / 1000) + "." + Math.floor(mb % 1000 / 100) + " GB" : mb + " MB";
}

// A text with "<N...>" placeholders filled from the parameters; with `rest`, parameters without a
// place follow (a message and its code), else they are left out (a property row's unused places).
// A placeholder whose name ends in "_1024" holds a size in units of 1,024, shown by zakMakerSize.
function zakFormat(text, parms, rest) {
  var used = {};
  var out = String(text).replace(/<(\d)([A-Za-z_0-9]*)> ?/g, function (all, index, name) {
    var i = parseInt(index, 10);
    used[i] = true;
    if (i >= parms.length) return "";
    var value = /_1024$/.test(name) ? zakMakerSize(String(parms[i]).trim()) : String(parms[i]);
    return value + (all.charAt(all.length - 1) == " " ? " " : "");
  });
  if (rest !== false)
    for (var i = 0; i < parms.length; i++)
      if (!used[i] && parms[i] !== "" && parms[i] != null) out += " " + parms[i];
  return out;
}

// The plain text of a value the pages write: a text, or a text-parameter object.
function zakText(value, rest) {
  if (value == null) return "";
  if (typeof value == "object" && value.text !== undefined) {
    var parms = [];
    var n = value.parmLength || (value.parm ? value.parm.length : 0);
    // Sizes come right-aligned in a field of blanks; a parameter shows without them.
    for (var i = 0; i < n; i++) parms.push(zakText(value.parm[i]).trim());
    return zakFormat(zakText(value.text), parms, rest);
  }
  if (typeof value == "object" && value.name !== undefined) return zakText(value.name);
  return String(value);
}

// Writes the text with its parameters where the script stands, escaped, and returns the text.
function WriteParmString(text) {
  var parms = [];
  for (var i = 1; i < arguments.length; i++) parms.push(zakText(arguments[i]).trim());
  var result = zakFormat(zakText(text), parms);
  if (document.readyState == "loading") document.write(zakHtml(result));
  return result;
}

// ---- the configuration tree ----

var oa = {};
var zakSelected = "";

// A node of the tree, registered by the script the configuration view writes after its rows. The
// drives of an array come in hidden rows; they are part of the tree here, shown under their array
// with their own tasks (the property page among them).
function treeElement(key, parent, kind, tasks, selectable) {
  this.key = key;
  this.parent = parent;
  this.kind = kind;
  this.tasks = tasks ? String(tasks).split(",") : [];
  this.selectable = selectable;
  this.open = true;
  var row = typeof document == "undefined" ? null : document.getElementById(key);
  if (row && kind == "physical" && row.classList) {
    row.classList.remove("hidden");
    row.classList.add("normal");
  }
  if (row) zakNamePort(key, document.getElementById(key + "_TEXT"));
}

// A drive named by its box and bay also names its port and ID, as a drive outside a box is named
// and as the web agent names every drive; the number in the drive's key is port × 16 + ID.
function zakNamePort(key, label) {
  var drive = /-PHY([0-9]+)-$/.exec(key);
  var port = LoadString("PX_TAG_PORT");
  if (!drive || !label || label.textContent.indexOf(port) >= 0 || label.getAttribute("data-port")) return;
  var n = parseInt(drive[1], 10);
  var place = port + (Math.floor(n / 16) + 1) + LoadString("PX_TAG_COLON") + LoadString("PX_TAG_SCSI_ID") + (n % 16);
  label.setAttribute("data-port", place);
  label.appendChild(document.createTextNode(" (" + place + ")"));
}

function WriteBranchImage(key) {
  document.write("<IMG src='images/branchOpen.gif' align=absmiddle alt='' title='Collapse' id='" +
    zakEscape(key) + "_BRANCH'>");
}

function ToggleBranch(key) {
  var branch = document.getElementById(key + "branch");
  var image = document.getElementById(key + "_BRANCH");
  if (!branch) return false;
  var open = branch.style.display == "none";
  branch.style.display = open ? "" : "none";
  if (oa[key]) oa[key].open = open;
  if (image) {
    image.src = open ? "images/branchOpen.gif" : "images/branchClosed.gif";
    image.title = open ? "Collapse" : "Expand";
  }
  return false;
}

function HandleChange(key) {
  var element = oa[key];
  if (!element || !element.selectable) return false;
  var old = document.getElementById(zakSelected);
  if (old) old.classList.remove("selected");
  var row = document.getElementById(key);
  if (row) row.classList.add("selected");
  zakSelected = key;
  focusTag = key;
  zakShowTasks(element);
  return false;
}

// An item without tasks of its own (an array's unused space): chosen, it shows the tasks of the
// item that holds it (an array's tasks use its space), which the panel names.
function HandleHeldItem(key) {
  var element = oa[key];
  var holder = element ? oa[element.parent] : null;
  if (!holder || !holder.selectable) return false;
  HandleChange(holder.key);
  var old = document.getElementById(zakSelected);
  if (old) old.classList.remove("selected");
  var row = document.getElementById(key);
  if (row) row.classList.add("selected");
  var item = document.getElementById("zakTaskItem");
  var label = row && row.querySelector ? row.querySelector("[id$='_TEXT']") : null;
  var holderLabel = document.getElementById(holder.key + "_TEXT");
  if (item && label)
    item.textContent = zakShownText(label) + " \u2014 " + LoadString("ZAK_TASKS_OF_HOLDER") + " " +
      (holderLabel ? zakShownText(holderLabel) : "");
  return false;
}

// The text a tree row shows: its text nodes, without the scripts that wrote them.
function zakShownText(node) {
  var text = "";
  for (var child = node.firstChild; child; child = child.nextSibling) {
    if (child.nodeType == 3) text += child.nodeValue;
    else if (child.nodeType == 1 && child.tagName != "SCRIPT") text += zakShownText(child);
  }
  return text;
}

// Whether the view's row of the item shows it in use by the operating system (its lock image).
function zakInUseByOS(key) {
  var row = document.getElementById(key);
  return !!(row && row.querySelector && row.querySelector("img[src$='locked.gif']"));
}

// The task panel: which item the tasks act on, then one button per task of the item.
function zakShowTasks(element) {
  var box = document.getElementById("zakTasks");
  if (!box) return;
  box.innerHTML = "";
  var heading = document.createElement("h2");
  heading.textContent = "Tasks";
  box.appendChild(heading);
  var label = document.getElementById(element.key + "_TEXT");
  if (label) {
    var item = document.createElement("p");
    item.id = "zakTaskItem";
    item.textContent = zakShownText(label);
    box.appendChild(item);
  }
  for (var i = 0; i < element.tasks.length; i++) {
    var name = element.tasks[i];
    var task = name == "MORE_INFO" ? ["PX_TAG_MORE_INFO", "MOREINFO.htm"] : ZAK_TASKS[name];
    if (!task) continue;
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = LoadString(task[0]);
    button.setAttribute("data-task", name);
    button.onclick = (function (link) { return function () { zakRunLink(link); }; })(task[1]);
    box.appendChild(button);
  }
  // A logical drive the operating system uses cannot be deleted: where the item is or holds one,
  // the tasks that would delete it are not offered, and the list says why.
  for (var k in oa)
    if (k.indexOf(element.key) === 0 && zakInUseByOS(k)) {
      var note = document.createElement("p");
      note.className = "zakNote";
      note.id = "zakInUseNote";
      note.textContent = LoadString("ZAK_IN_USE_NOT_DELETED");
      box.appendChild(note);
      break;
    }
  // A controller holds at most 32 logical drives: at the limit, where its controller or an array of
  // it offers no new logical drive, the list says why.
  var controller = /^CTR\d+-/.exec(element.key);
  var held = 0;
  for (var d in oa)
    if (controller && d.indexOf(controller[0]) === 0 && /^CTR\d+-ARY\d+-LD\d+-$/.test(d)) held++;
  if (held >= 32 && /^CTR\d+-(ARY\d+-)?$/.test(element.key) && element.tasks.indexOf("CREATE_LDRIVE") < 0) {
    var limit = document.createElement("p");
    limit.className = "zakNote";
    limit.id = "zakLimitNote";
    limit.textContent = zakFormat(LoadString("ZAK_LDRIVE_LIMIT"), [held]);
    box.appendChild(limit);
  }
  // The controller's configuration modes (express, assisted, advanced, switch, firmware) with its
  // message state, on a page of their own.
  if (/(^|-)CTR\d+-$/.test(element.key)) {
    var modes = document.createElement("button");
    modes.type = "button";
    modes.textContent = LoadString("ZAK_CONFIGURATION_TASKS");
    modes.setAttribute("data-task", "CONFIG_TASKS");
    modes.onclick = function () { zakRunLink("NU-01.htm"); };
    box.appendChild(modes);
  }
}

// ---- posting ----

var focusTag = "";
var userTag = "";

// Pages that are no wizard step: the controller choice, the configuration views, the main task
// screen of the assisted configuration, the information and message pages and the error pages.
// (The save step is a step: Back and Cancel lead from it to where it was asked for, unsaved.) A wizard is the run of steps between two of them. Each step forward inside a
// wizard opens one transaction level of the working copy (BEGIN_TRANSACTION, before the step's own
// changes), so Back undoes one step's changes (UNDO_TRANSACTION), Cancel undoes the whole wizard
// and the step that leaves it keeps them all (END_TRANSACTION for each level).
var ZAK_BASE_ROWS = ["CC-00", "LB-CONFIG", "AV-CONFIG", "AV-CONFIG-NEWLD", "UB-00",
  "MOREINFO", "MOREINFOMAIN", "MOREINFODATA", "MOREINFO-INIT", "EXPANSION-PROG", "WARNINGS", "WARNINGS-INIT",
  "DATA", "BLINK", "AV-00", "AV-00-DATA", "AV-MODE", "ZAK-AV-MAIN", "ZAK-MAIN-RETURN", "ZAK-BODY-RETURN",
  "CRITICALERROR", "OPERATIONFAILUREERROR", "HOSTMODEFAILUREERROR"];
// The error pages and the template file each is sent as.
var ZAK_ERROR_FILES = { CRITICALERROR: "CriticalError.htm", OPERATIONFAILUREERROR: "OperationFailureError.htm",
  HOSTMODEFAILUREERROR: "HostModeFailureError.htm" };
// Steps after a save: the express configuration's, and the switch task's last step (its settings
// step writes them to the switch). What is saved is not undone, so they offer neither Back nor
// Cancel.
var ZAK_AFTER_SAVE_ROWS = ["LB-04", "LB-CC04", "SW-03"];
// More levels than any wizard opens: a Cancel whose wizard this window has not followed undoes up
// to this many (at a page outside the wizards no level is open, so the rest change nothing).
var ZAK_MAX_LEVELS = 32;

var zakPosting = false;

function zakRowOf(file) { return String(file).replace(/\.htm$/i, "").toUpperCase(); }
function zakIsStep(row) { return row !== "" && ZAK_BASE_ROWS.indexOf(row) < 0; }
function zakHere() { return typeof zakRow == "undefined" ? "" : zakRow; }
function zakIsErrorPage() { return Object.prototype.hasOwnProperty.call(ZAK_ERROR_FILES, zakHere()); }

// The wizard this window is in: one entry per open level, the page whose step forward opened it
// ({row, file, focus, skip, task}: skip marks a page that passed itself on without being shown;
// task is the record of the task's choices, "zakTask", as it was when the page was shown).
function zakTrail() {
  try {
    var trail = JSON.parse(zakLoad("zakTrail") || "[]");
    return Array.isArray(trail) ? trail : [];
  } catch (e) {
    return [];
  }
}

// The template file of this page (the error pages are sent under the name of the page asked for).
function zakFile() {
  if (zakIsErrorPage()) return ZAK_ERROR_FILES[zakHere()];
  var path = typeof location == "undefined" ? "" : String(location.pathname);
  return path.substring(path.lastIndexOf("/") + 1);
}

// Posts a form of this page. `how` is "back" or "cancel" (with `levels` to undo and the focus of
// the page to return to), "plain" (no transaction command: leaving or taking over the controller,
// which ends every level), "return" (an error page's way back to the page the user is at: the
// levels stay as they are), or nothing for a step forward or any other way on. The wizard trail
// the post leads to waits until its page arrives: an error page means nothing was done.
function zakPost(action, fields, how, levels, focus) {
  if (zakPosting) return false; // the page's first post is on its way
  zakPosting = true;
  var here = zakHere();
  var trail = zakTrail();
  var all = [["SOURCE", here], ["FOCUS", focus === undefined ? focusTag : focus], ["TAG", userTag]]
    .concat(fields || []);
  // The commands this step always posts (the template's list), "@FOCUS" standing for the focus.
  if (!how && typeof zakNext != "undefined" && action == zakNext && typeof zakFields != "undefined")
    for (var f = 0; f < zakFields.length; f++)
      all.push([zakFields[f][0], zakFields[f][1] == "@FOCUS" ? focusTag : zakFields[f][1]]);
  var i;
  var pending = {};
  if (how == "back" || how == "cancel") {
    for (i = 0; i < levels; i++) all.push(["UNDO_TRANSACTION", "DEFAULT"]);
    // The choices noted since the page returned to was shown are undone with its levels.
    var to = trail[trail.length - levels];
    pending.task = to && to.task ? to.task : "{}";
    trail = how == "cancel" ? [] : trail.slice(0, Math.max(0, trail.length - levels));
  } else if (how == "return") {
    // Back to the page the user is at, shown afresh: no level opens or closes.
  } else if (how == "plain") {
    // Leaving or taking over the controller drops what it held of this window's changes.
    pending.forget = zakControllerFocus().replace(/^DISC\d+-/, "");
    trail = [];
  } else if (zakIsStep(zakRowOf(action)) && !zakIsErrorPage()) {
    all.push(["BEGIN_TRANSACTION", "DEFAULT"]);
    // A page that posts before it has shown its buttons passed itself on unseen.
    trail.push({ row: here, file: zakFile(), focus: focusTag, skip: !document.getElementById("zakButtons"),
                 task: zakLoad("zakTaskShown") || "{}" });
  } else {
    for (i = 0; i < trail.length; i++) all.push(["END_TRANSACTION", "DEFAULT"]);
    trail = [];
  }
  pending.trail = trail;
  zakStore("zakPending", JSON.stringify(pending));
  var form = document.createElement("form");
  form.method = "POST";
  form.action = action;
  // The page's form token, which the server asks of every posted form (and takes out of it).
  if (typeof zakFormToken != "undefined" && /^[0-9a-f]+$/.test(zakFormToken)) all.push(["ZrvFormToken", zakFormToken]);
  for (i = 0; i < all.length; i++) {
    var input = document.createElement("input");
    input.type = "hidden";
    input.name = all[i][0];
    input.value = all[i][1];
    form.appendChild(input);
  }
  document.body.appendChild(form);
  form.submit();
  return false;
}

// Back: to the last page of the wizard that was shown, undoing the levels opened since then.
function zakBack() {
  var trail = zakTrail();
  var levels = 0;
  while (levels < trail.length) {
    var entry = trail[trail.length - 1 - levels];
    levels++;
    if (!entry.skip) return zakPost(entry.file, [], "back", levels, entry.focus);
  }
  return zakCancel();
}

// Cancel: to the page the wizard began from, with the working copy as it was then.
function zakCancel() {
  var trail = zakTrail();
  if (trail.length == 0) return zakPost("LB-CONFIG.htm", [], "cancel", ZAK_MAX_LEVELS, zakControllerFocus());
  return zakPost(trail[0].file, [], "cancel", trail.length, trail[0].focus);
}

// The focus of the page's controller (its discovery and controller levels).
function zakControllerFocus() {
  var m = /^(DISC\d+-)?(CTR\d+-)?/.exec(String(focusTag));
  return m ? m[0] : "";
}

// Back to the controller choice, letting the controller's configuration image go (with its
// unsaved changes) when this page holds it.
function zakLeave() {
  return zakPost("ZAK-QV.htm", [["IMAGE_UNLOCK", "DEFAULT"]], "plain");
}

// Log out: a page that holds a controller lets it go first (its changes not saved are lost: when
// it has any, only after saying so), then the server's logout page ends the session.
function zakLogout() {
  if (!zakControllerFocus() || zakIsErrorPage()) return true; // the link's own way
  var unsaved = (zakDefined("isSavePossible") && isSavePossible === true) || zakChanges().length > 0 ||
    zakTrail().length > 0;
  var go = function () {
    zakStore("zakLogout", "1");
    return zakLeave();
  };
  if (!unsaved) return go();
  var body = document.getElementById("zakBody");
  var anchor = document.getElementById("zakButtons") || (body ? body.firstChild : null);
  if (!anchor) return go();
  var holder = document.createElement("div");
  if (anchor.parentNode) anchor.parentNode.insertBefore(holder, anchor);
  zakLeaveWarning(holder, "You are logging out: the changes to this controller's configuration that are not saved " +
    "yet will be lost. Save them first, or discard them and log out.", "Discard the changes and log out", go);
  return false;
}

// Takes the controller over from whoever holds it and shows its configuration afresh. The view
// asked for is one that stamps the image at once: a fresh image takes any page's stamp, and no
// page from before the override is to be taken.
function zakOverride() {
  return zakPost("AV-Config.htm", [["IMAGE_OVERRIDE", "DEFAULT"]], "plain", 0, zakControllerFocus());
}

// Each page, once loaded: the post that brought it is not posted again by a reload or by the
// browser's history (the entry becomes the template's address, which shows this page again), and
// what the post led to holds (an error page leaves what was before it): the wizard trail, the
// task's noted choices, the changes a controller that was let go held.
function zakSettle() {
  try { history.replaceState(null, "", zakFile()); } catch (e) { /* no history to change */ }
  var pending = null;
  try { pending = JSON.parse(zakLoad("zakPending") || "null"); } catch (e) { /* none */ }
  zakStore("zakPending", "null");
  if (!zakIsErrorPage()) {
    if (!zakIsStep(zakHere())) zakStore("zakTrail", "[]");
    else if (pending && pending.trail) zakStore("zakTrail", JSON.stringify(pending.trail));
    if (pending && pending.task !== undefined) zakStore("zakTask", pending.task);
    if (pending && pending.forget !== undefined) {
      zakStore("zakChanges:" + pending.forget, "[]");
      zakStore("zakTask", "{}");
    }
  }
  zakStore("zakTaskShown", zakLoad("zakTask") || "{}");
}

if (typeof window != "undefined" && window.addEventListener) {
  window.addEventListener("DOMContentLoaded", zakSettle);
  // A page the browser shows again from its memory asks the server for the page it is at now.
  window.addEventListener("pageshow", function (event) { if (event.persisted) location.reload(); });
}

function zakRunLink(link) {
  link = String(link);
  if (/^javascript:/.test(link)) {
    var call = link.replace(/^javascript:\s*return\s*/, "").replace(/;\s*$/, "");
    var m = /^([A-Za-z]+)\(/.exec(call);
    if (m && typeof window[m[1]] == "function" && ZAK_CALLS[m[1]]) return ZAK_CALLS[m[1]]();
    return false;
  }
  if (/^[A-Za-z0-9_-]+\.htm$/.test(link)) return zakPost(zakLink(link), []);
  return false;
}

function OpenMoreInfoWindow() { return zakPost("MOREINFO.htm", []); }
function AdvancedDeleteLogicalDrive() { return zakPost("AV-DD-00.htm", []); }
function AdvancedRemoveSpareArray() { return zakPost("AV-RS-00.htm", []); }
function AdvancedDeleteArray() { return zakPost("AV-DA-00.htm", []); }
function AdvancedClearConfig() { return zakPost("AV-CC-00.htm", []); }
var ZAK_CALLS = { OpenMoreInfoWindow: OpenMoreInfoWindow, AdvancedDeleteLogicalDrive: AdvancedDeleteLogicalDrive,
  AdvancedRemoveSpareArray: AdvancedRemoveSpareArray, AdvancedDeleteArray: AdvancedDeleteArray,
  AdvancedClearConfig: AdvancedClearConfig };

// ---- the step's buttons ----

// What a page's renderer adds to the step (the defaults of a page without its own):
// zakStepReady answers false, after saying why on the page, when Next must not go on yet (a
// required choice missing, a warning not confirmed); zakStepFields gives the fields of the page's
// own inputs besides its choice list (lists, text and number fields).
var zakStepReady = function () { return true; };
var zakStepFields = function () { return []; };

function zakNextStep() {
  if (typeof zakTextFieldsReady == "function" && !zakTextFieldsReady()) return false;
  if (!zakStepReady()) return false;
  var fields = [];
  var action = typeof zakNext == "undefined" ? "LB-CONFIG.htm" : zakNext;
  var inputs = document.getElementsByName("zakChoice");
  var radios = 0, chosen = 0;
  for (var i = 0; i < inputs.length; i++) {
    var input = inputs[i];
    var was = input.getAttribute("data-initial") == "1";
    if (input.type == "radio") radios++;
    if (input.checked) chosen++;
    if (input.type == "radio") {
      if (!input.checked) continue;
      var link = input.getAttribute("data-link");
      if (link && /^javascript:/.test(link)) return zakRunLink(link);
      if (link && /\.htm$/.test(link)) action = zakLink(link);
      var field = input.getAttribute("data-field") || (zakDefined("command") ? command : "");
      if (field !== "" && ZAK_NO_VALUE_COMMANDS.indexOf(field) >= 0) {
        if (input.value == "YES") fields.push([field, "DEFAULT"]);
      } else if (field !== "") fields.push([field, input.value]);
    } else if (input.checked && !was && zakDefined("command")) {
      fields.push([command, input.value]);
    } else if (!input.checked && was && zakDefined("offcommand")) {
      fields.push([offcommand, input.value]);
    }
  }
  // A step that offers one of several choices goes on only with one made.
  if (radios > 0 && chosen == 0) return zakRefuse("Choose one of the options above, then click Next.");
  var size = zakSizeField();
  if (size) fields.push(size);
  fields = fields.concat(zakStepFields());
  return zakPost(action, fields);
}

function zakButton(id, text, title, action) {
  var button = document.createElement("button");
  button.type = "button";
  button.id = id;
  button.textContent = text;
  if (title) button.title = title;
  button.onclick = action;
  return button;
}

function zakButtons(body) {
  var box = document.createElement("div");
  box.id = "zakButtons";
  // A wizard's step goes back one step or leaves the wizard with nothing of it kept.
  var step = zakIsStep(zakHere()) && ZAK_AFTER_SAVE_ROWS.indexOf(zakHere()) < 0;
  if (step) box.appendChild(zakButton("zakBackButton", "Back", "Back to the previous step; what this step changed is undone", zakBack));
  // A page that only shows something (a property page) names where its button leads instead.
  box.appendChild(zakButton("zakNextButton", zakDefined("zakNextText") ? zakNextText : "Next", "", zakNextStep));
  if (step) box.appendChild(zakButton("zakCancelButton", "Cancel", "Leave the task; nothing it changed is kept", zakCancel));
  // The controller's main task screen saves the working configuration and leaves the wizards.
  if (zakDefined("canSave")) {
    var save = zakButton("zakSaveButton", "Save", "", function () { return zakPost("UB-SAVING.htm", []); });
    save.disabled = canSave !== true;
    box.appendChild(save);
    box.appendChild(zakButton("zakExitButton", "Exit", "Back to the configuration view",
                              function () { return zakPost("LB-CONFIG.htm", []); }));
  }
  body.appendChild(box);
}

// The configuration view saves the working configuration when it has changes (the advanced
// actions change it in place), and leads back to the controller choice, which lets the
// controller go: with changes not saved yet, only after saying they will be lost.
function zakSaveButton(box) {
  var buttons = document.createElement("div");
  buttons.id = "zakButtons";
  var save = zakButton("zakSaveButton", "Save", "", function () {
    return zakPost(/^AV-/.test(zakRow) ? "AV-SAVING.htm" : "UB-SAVING.htm", []);
  });
  save.disabled = isSavePossible !== true;
  buttons.appendChild(save);
  buttons.appendChild(zakButton("zakLeaveButton", "Choose another controller", "Back to the controller choice", function () {
    if (isSavePossible !== true) return zakLeave();
    zakLeaveWarning(buttons);
    return false;
  }));
  // The view is the working copy read when the controller was opened: reading the controller
  // again (letting the copy go and opening the controller afresh) shows what changed on it since.
  buttons.appendChild(zakButton("zakRereadButton", LoadString("ZAK_READ_AGAIN"), "", function () {
    if (isSavePossible !== true) return zakReread();
    zakLeaveWarning(buttons, LoadString("ZAK_READ_AGAIN_LOSES"), LoadString("ZAK_READ_AGAIN_CONFIRM"), zakReread);
    return false;
  }));
  box.appendChild(buttons);
}

// Lets the controller's configuration image go and opens the controller again on this view, which
// reads the controller afresh.
function zakReread() {
  return zakPost(zakFile(), [["IMAGE_UNLOCK", "DEFAULT"]], "plain", 0, zakControllerFocus());
}

// Says what leaving (or, given its texts and action, another step that lets the working copy go)
// loses, with a button that goes on and one that stays.
function zakLeaveWarning(buttons, message, confirm, action) {
  var shown = document.getElementById("zakLeaveWarning");
  if (shown) shown.parentNode.removeChild(shown);
  var warning = document.createElement("div");
  warning.id = "zakLeaveWarning";
  warning.className = "zakMessage zakWarning";
  warning.setAttribute("role", "alert");
  var text = document.createElement("p");
  text.textContent = message || "The changes to this controller's configuration that are not saved yet will be lost. " +
    "Save them first, or discard them and choose another controller.";
  warning.appendChild(text);
  warning.appendChild(zakButton("zakLeaveConfirm", confirm || "Discard the changes and leave", "", action || zakLeave));
  warning.appendChild(zakButton("zakLeaveStay", "Stay", "", function () {
    warning.parentNode.removeChild(warning);
    return false;
  }));
  buttons.parentNode.insertBefore(warning, buttons.nextSibling);
}

// What the error page adds to the message of the errors a user can get past: the page was
// built from an older state of the controller's configuration, another user holds the
// controller, or the controller's lock has expired.
var ZAK_ERROR_HELP = {
  "2563": "What the page asked for was not done (the page was left in another window, or came back " +
    "through the browser's history). Return to the current page to go on from there. Override starts " +
    "again from the configuration saved on the controller: changes not saved yet are lost.",
  "2564": "Override takes the controller over, and that user's next step is refused. Choose a controller to " +
    "leave it to them.",
  "281": "Override takes the lock again: changes not saved yet are lost."
};

function zakErrorPage() {
  zakHeader();
  zakStore("zakSaved", "null"); // a save that ended here wrote nothing to report
  var body = document.getElementById("zakBody");
  var message = document.createElement("p");
  message.id = "zakErrorText";
  message.className = "zakError";
  message.innerHTML = zakHtml(zakText(option)) || "An error occurred.";
  body.appendChild(message);
  var code = option && option.name && option.name.parm ? String(option.name.parm[0]) : "";
  var override = zakDefined("canOverride") && canOverride === true;
  // Who holds the controller, and since when.
  var holder = zakDefined("lockHolder") ? String(lockHolder) : "";
  if (code == "2564") {
    var who = document.createElement("p");
    who.id = "zakLockHolder";
    var since = zakDefined("lockedSince") && lockedSince > 0 ? new Date(lockedSince * 1000) : null;
    who.textContent = (holder ? "The user \u201c" + holder + "\u201d" : "Another user") + " has held this controller" +
      (since ? " since " + since.toLocaleString() : "") + ".";
    body.appendChild(who);
  }
  if (Object.prototype.hasOwnProperty.call(ZAK_ERROR_HELP, code)) {
    var help = document.createElement("p");
    help.id = "zakErrorHelp";
    help.textContent = ZAK_ERROR_HELP[code];
    body.appendChild(help);
  }
  var box = document.createElement("div");
  box.id = "zakButtons";
  // The last page this user was shown: the page the failed form came from, or (when the
  // configuration has moved on since) the page it is at now. A refused request (the codes Override
  // answers) left the controller's stamp where that page has it, so its address shows it again; a
  // request that failed once it was taken moved the stamp on, so the page is asked for afresh with
  // this page's stamp, or its form would be refused as out of date.
  box.appendChild(zakButton("zakReturnButton", "Return to the current page", "", function () {
    var page = zakDefined("sourcePage") && /^[A-Za-z0-9_-]+\.htm$/.test(sourcePage) ? sourcePage : "CC-00.htm";
    if (override || page == "CC-00.htm" || !userTag) location.replace(page);
    else zakPost(page, [], "return");
    return false;
  }));
  if (override)
    box.appendChild(zakButton("zakOverrideButton", "Override", "Take the controller over", function () {
      zakOverrideWarning(box, code, holder);
      return false;
    }));
  box.appendChild(zakButton("zakLeaveButton", "Choose a controller", "Back to the controller choice", zakLeave));
  body.appendChild(box);
}

// Override asks first, saying what is lost: another user's changes not saved yet (and whether
// there are any), or this window's own.
function zakOverrideWarning(buttons, code, holder) {
  var shown = document.getElementById("zakOverrideWarning");
  if (shown) shown.parentNode.removeChild(shown);
  var lost;
  if (code == "2564") {
    var who = holder ? "\u201c" + holder + "\u201d" : "the other user";
    lost = zakDefined("holderHasChanges") && holderHasChanges === true ?
      "Taking the controller over throws away the changes " + who + " has made to its configuration and not saved yet." :
      "Nothing " + who + " has changed is waiting to be saved; their next step will be refused.";
  } else {
    lost = "Overriding reads the configuration from the controller again: the changes not saved yet are lost.";
  }
  zakLeaveWarning(buttons, lost, "Take the controller over", zakOverride);
  var warning = document.getElementById("zakLeaveWarning");
  if (warning) warning.id = "zakOverrideWarning";
}

function zakStart() {
  // A logout that let the controller go ends here, at the server's logout page.
  if (zakLoad("zakLogout") == "1") {
    zakStore("zakLogout", "0");
    location.replace("/zrvlogout.htm");
    return;
  }
  zakHeader();
  var note = document.getElementById("zakStarting");
  if (note) note.textContent = "Finding the array controllers...";
  document.getElementById("zakStartForm").submit();
}

// ---- the pages: what each page shows of the data its page object wrote ----
//
// Every template names its dialog row (zakRow), the page class that fills it (zakPageName), its task
// (zakTitle), the step (zakStep), what the step asks (zakPrompt) and the template Next posts to
// (zakNext). zakPage draws the header, the step's heading and prompt, then the page's own content
// by its page class, then the buttons. Page data is only ever put into the page as text.

// Choice id -> text name, for the choices items carry as numbers (their states).
var ZAK_CHOICE_TEXTS = {
  0: "PX_TAG_UNKNOWN_CHOICE",
  2: "PX_TAG_ADD_NEW_ARRAYS_AND_LDRIVES",
  3: "PX_TAG_ADD_NEW_ARRAYS_NO_LDRIVES",
  4: "PX_TAG_ADD_SPARE",
  10: "PX_TAG_AV",
  11: "PX_TAG_AV_CONFIG",
  13: "PX_TAG_CACHE_FAILURE",
  14: "PX_TAG_CACHE_SIZE_MISMATCH",
  15: "PX_TAG_CLEAR",
  18: "PX_TAG_CONTROLLER_SETTINGS",
  19: "PX_TAG_CREATE_ARRAY",
  20: "PX_TAG_CREATE_ARRAY",
  21: "PX_TAG_CREATE_LDRIVE",
  24: "PX_TAG_DATA_VOLUME",
  25: "PX_TAG_INTERIM_RECOVERY_MODE",
  26: "PX_TAG_DELETE_ARRAY",
  27: "PX_TAG_DELETE_LDRIVE",
  28: "PX_TAG_DISABLED",
  29: "PX_TAG_DRIVE_DISPARITY",
  30: "PX_TAG_DROP_SPARE",
  31: "PX_TAG_EISA",
  32: "PX_TAG_EISA_PLIMSOR",
  33: "PX_TAG_EISA_SKORREL",
  35: "PX_TAG_ENABLED",
  36: "PX_TAG_EXTERNAL",
  37: "PX_TAG_EXPAND",
  38: "PX_TAG_EXPAND_ARRAY",
  39: "PX_TAG_EXPANDING",
  41: "PX_TAG_EXTEND_LDRIVE",
  42: "PX_TAG_FAILED",
  43: "PX_TAG_FAST_SCSI",
  44: "PX_TAG_FCAL",
  45: "PX_TAG_FIBRE_GLISSOM",
  46: "PX_TAG_FIBRE_SKORREL",
  47: "PX_TAG_FIBRE_TRAMONTEL_EL",
  48: "PX_TAG_FIRMWARE_MISMATCH",
  52: "PX_TAG_GENERIC_HBA",
  55: "PX_TAG_HIGH",
  58: "PX_TAG_ICL_NOT_ESTABLISHED",
  60: "PX_TAG_INTERNAL",
  61: "PX_TAG_INVALID_DRIVE_FOR_REDUNDANCY",
  63: "PX_TAG_LB",
  64: "PX_TAG_LB_CONFIGURED",
  65: "PX_TAG_LB_UNCONFIGURED",
  71: "PX_TAG_LOCAL",
  72: "PX_TAG_LOG_DRIVE_NOT_AVAILABLE",
  73: "PX_TAG_LOW",
  77: "PX_TAG_MEDIUM",
  78: "PX_TAG_MIGRATE_LDRIVE",
  79: "PX_TAG_MIGRATE_IF_NECESSARY",
  80: "PX_TAG_MODEL_MISMATCH",
  81: "PX_TAG_MODIFY_ARRAY",
  84: "PX_TAG_NARROW",
  85: "PX_TAG_NO",
  86: "PX_TAG_NO_MIGRATION",
  87: "PX_TAG_NONE",
  88: "PX_TAG_OK",
  89: "PX_TAG_NOT_CONFIGURED",
  90: "PX_TAG_NOT_READY",
  91: "PX_TAG_NO_SOURCE_RESOURCE_ASSOCIATION",
  92: "PX_TAG_ONLINE",
  93: "PX_TAG_OFFLINE",
  94: "PX_TAG_PARITY_INITIALIZING",
  95: "PX_TAG_PCI_32",
  96: "PX_TAG_PCI_64",
  97: "PX_TAG_PCI_FRELWICK",
  98: "PX_TAG_PCI_VUNT",
  99: "PX_TAG_PCI_PLIMSOR",
  100: "PX_TAG_PCI_PLIMSOR_DH",
  101: "PX_TAG_PCI_PLIMSOR_3",
  102: "PX_TAG_PCI_YOTH",
  103: "PX_TAG_PCI_EMULEX",
  104: "PX_TAG_PCI_ORMSEL",
  105: "PX_TAG_PCI_BRAMBLEWISP",
  106: "PX_TAG_PCI_TALVANE",
  107: "PX_TAG_PCI_SKORREL",
  108: "PX_TAG_PCI_MERROWIN",
  109: "PX_TAG_PCI_DOVRANE",
  110: "PX_TAG_PCI_TINDLEFAY",
  111: "PX_TAG_PCI_QUORRALIND",
  112: "PX_TAG_PCI_TRUNEL",
  113: "PX_TAG_PCI_OMBRATH",
  114: "PX_TAG_PCI_VIB",
  115: "PX_TAG_PCI_TRAMONTEL_CL",
  116: "PX_TAG_PCI_GRIM_DOLEN",
  117: "PX_TAG_PCI_SKEW_DOLEN",
  118: "PX_TAG_PCI_ULVEND",
  119: "PX_TAG_PCI_HALVESTROM",
  120: "PX_TAG_PCI_PENDRAKEL",
  121: "PX_TAG_PHYS_DRV_MISCONNECTED",
  122: "PX_TAG_PRIMARY",
  123: "PX_TAG_QUEUED_FOR_EXPANSION",
  124: "PX_TAG_QUEUED_FOR_REBUILDING",
  125: "PX_TAG_RAID0",
  126: "PX_TAG_RAID1",
  127: "PX_TAG_RAID1",
  128: "PX_TAG_RAID4",
  129: "PX_TAG_RAID5",
  130: "PX_TAG_RAIDZPR",
  131: "PX_TAG_REBUILDING",
  132: "PX_TAG_RECONFIGURE",
  133: "PX_TAG_REFRESH",
  134: "PX_TAG_REMOTE",
  135: "PX_TAG_REPLICA_STATE_OK",
  136: "PX_TAG_RESOURCE_CANNOT_LOCATE_SOURCE",
  137: "PX_TAG_RESOURCE_DISCONNECTED_FROM_SOURCE",
  138: "PX_TAG_RESOURCE_FAILED",
  139: "PX_TAG_RESOURCE_VOLUME_NOT_AVAILABLE",
  140: "PX_TAG_RESOURCE_VOLUME_OBSOLETE",
  141: "PX_TAG_RESOURCE_VOLUME_OBSOLETE_FAILED",
  142: "PX_TAG_SNAPSHOT_RESOURCE_VOLUME",
  144: "PX_TAG_SECONDARY",
  145: "PX_TAG_SECZ",
  147: "PX_TAG_SET_BOXNAME",
  148: "PX_TAG_SET_CACHE_RATIO",
  149: "PX_TAG_SET_EXPAND_PRIORITY",
  150: "PX_TAG_SET_LDRIVE_CACHE",
  151: "PX_TAG_SET_REBUILD_PRIORITY",
  153: "PX_TAG_SOURCE_CANNOT_LOCATE_RESOURCE",
  154: "PX_TAG_SOURCE_FAILED",
  155: "PX_TAG_SOURCE_VOLUME_NOT_AVAILABLE",
  156: "PX_TAG_SOURCE_VOLUME",
  157: "PX_TAG_SPARE_MANAGEMENT",
  165: "PX_TAG_SYSTEM_BOARD",
  166: "PX_TAG_TEMP_DISABLE",
  167: "PX_TAG_UB",
  168: "PX_TAG_UB_CONFIG",
  169: "PX_TAG_UNAVAILABLE",
  170: "PX_TAG_UNKNOWN_CHOICE",
  171: "PX_TAG_UNKNOWN_CONTROLLER",
  172: "PX_TAG_UNKNOWN_FAILURE",
  174: "PX_TAG_ULTRA_SCSI",
  175: "PX_TAG_ULTRA2_SCSI",
  176: "PX_TAG_ULTRA3_SCSI",
  177: "PX_TAG_ULTRA4_SCSI",
  178: "PX_TAG_FENDRASK",
  179: "PX_TAG_WIDE",
  181: "PX_TAG_WRONG_DRIVE_REPLACED",
  182: "PX_TAG_YES"
};

// Texts the templates load themselves (the switch page's name of its utility task).
var ZAK_TEMPLATE_TEXTS = ["ZAK_SWITCH_PROGRAM"];

// Choice ids the pages compare with.
var ZAK_NORMAL = 88, ZAK_ONLINE = 92;

// Commands that pages post with values of their own inputs, where the page does not write the
// command's name (the field's name is the program's command name).
var ZAK_COMMANDS = {
  boxName: "BOXNAME", sourceVolume: "SOURCE_VOLUME", raid: "RAID", stripe: "STRIPE", quendal: "QUENDAL",
  cache: "LDRIVE_CACHE", size: "LDRIVE_SIZE", expandPriority: "EXPAND_PRIORITY",
  rebuildPriority: "REBUILD_PRIORITY", cacheRatio: "CACHE_RATIO", surfaceScanDelay: "SURFACE_SCAN_SET_DELAY",
  enableCache: "ENABLE_LDRIVE_CACHE", disableCache: "DISABLE_LDRIVE_CACHE", ipAddress: "IP_ADDRESS",
  gateway: "IP_GATEWAY_ADDRESS", subnetMask: "IP_SUBNET_MASK", readCommunity: "READ_COMMUNITY_STRING",
  writeCommunity: "WRITE_COMMUNITY_STRING", firmware: "FLASH_FIRMWARE", hostMode: "HOST_MODE", hbaFocus: "HBA_FOCUS",
  ldriveFocus: "LDRIVE_FOCUS"
};

// Whether the page wrote the variable (asking does not read its value).
function zakDefined(name) { return Object.prototype.hasOwnProperty.call(window, name); }

function zakValue(name, otherwise) { return zakDefined(name) ? window[name] : otherwise; }

// ---- building blocks ----

function zakElement(tag, className, text) {
  var e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = String(text);
  return e;
}

function zakAdd(parent, tag, className, text) { return parent.appendChild(zakElement(tag, className, text)); }

// A paragraph of a text that may carry the pages' markup (size units, "<br>").
function zakAddHtml(parent, tag, className, text) {
  var e = zakAdd(parent, tag, className);
  e.innerHTML = zakHtml(text);
  return e;
}

// A message box: kind "error", "warning" or "info", told by its first word as well as its colour;
// `items` are listed below the text, each a text or [text, focus] for an item of the configuration.
function zakNotice(parent, kind, text, items) {
  var box = zakAdd(parent, "div", "zakMessage zak" + kind.charAt(0).toUpperCase() + kind.slice(1));
  box.setAttribute("role", kind == "info" ? "status" : "alert");
  var word = { error: "ZAK_ERROR_WORD", warning: "ZAK_WARNING_WORD", info: "ZAK_NOTE_WORD" }[kind];
  box.innerHTML = "<strong>" + zakEscape(LoadString(word)) + "</strong> " + zakHtml(text);
  if (items && items.length) {
    var list = zakAdd(box, "ul");
    for (var i = 0; i < items.length; i++) {
      var item = typeof items[i] == "string" ? [items[i]] : items[i];
      var line = zakAddHtml(list, "li", "", item[0]);
      if (item[1] !== undefined) line.setAttribute("data-focus", String(item[1]));
    }
  }
  return box;
}

// A message shown where Next was refused, replacing the last such message.
function zakRefuse(text) {
  var old = document.getElementById("zakRefusal");
  if (old) { old.innerHTML = ""; old.textContent = ""; old.style.display = "none"; old.id = ""; }
  var body = document.getElementById("zakBody");
  var buttons = document.getElementById("zakButtons");
  var box = zakNotice(body, "error", text);
  box.id = "zakRefusal";
  if (buttons && body.insertBefore) body.insertBefore(box, buttons);
  // The message goes once the user changes a choice or a field.
  if (body.addEventListener && !zakRefuse.listening) {
    zakRefuse.listening = true;
    body.addEventListener("change", function () {
      var shown = document.getElementById("zakRefusal");
      if (shown) { shown.style.display = "none"; shown.id = ""; }
    });
  }
  return false;
}

// Refuses a field's value beside the field itself, with the reason; the message goes once the
// field changes.
function zakRefuseField(input, text) {
  var id = input.id + "Error";
  var old = document.getElementById(id);
  if (old) old.parentNode.removeChild(old);
  var box = zakNotice(document.createElement("div"), "error", text);
  box.id = id;
  box.className += " zakFieldError";
  var holder = input.parentNode;
  holder.parentNode.insertBefore(box, holder.nextSibling);
  input.setAttribute("aria-invalid", "true");
  input.setAttribute("aria-describedby", id);
  input.addEventListener("input", function () {
    var shown = document.getElementById(id);
    if (shown) shown.parentNode.removeChild(shown);
    input.removeAttribute("aria-invalid");
  }, { once: true });
  input.focus();
  return false;
}

// The characters a posted text field may hold (the tool takes no other in a form).
var ZAK_FIELD_CHARACTERS = /^[A-Za-z0-9_\- \\:.*!#()+@,\/=]*$/;

// Text fields whose value changed are checked before a step goes on: a character the tool cannot
// take is refused beside its field.
function zakTextFieldsReady() {
  var fields = document.querySelectorAll ? document.querySelectorAll("#zakBody input[data-text='1']") : [];
  for (var i = 0; i < fields.length; i++) {
    var input = fields[i];
    if (input.disabled || input.value == input.getAttribute("data-initial") || ZAK_FIELD_CHARACTERS.test(input.value))
      continue;
    var bad = "";
    for (var c = 0; c < input.value.length && !bad; c++)
      if (!ZAK_FIELD_CHARACTERS.test(input.value.charAt(c))) bad = input.value.charAt(c);
    var label = document.querySelector("label[for='" + input.id + "']");
    return zakRefuseField(input, zakFormat(LoadString("ZAK_FIELD_CHARACTER_REFUSED"),
      [label ? zakTextOf(label).replace(/:\s*$/, "") : "", "\u201c" + bad + "\u201d"]));
  }
  return true;
}

// The text of a choice id that items carry as a number (a state).
function zakChoiceText(id) {
  return Object.prototype.hasOwnProperty.call(ZAK_CHOICE_TEXTS, id) ? LoadString(ZAK_CHOICE_TEXTS[id]) : "";
}

// ---- configuration items ----

// What an item of a list says beyond its name: its state unless it is OK, and what it is used
// for (spare, operating system, resource volume). The item's focus names its row.
function zakItemNotes(o) {
  var notes = [];
  if (o.status !== undefined && o.status != ZAK_NORMAL && o.status != 0) {
    var state = zakChoiceText(o.status);
    if (state) notes.push(state);
  }
  if (o.osStatus !== undefined && o.osStatus == ZAK_ONLINE) notes.push(LoadString("PX_TAG_DEVICE_IN_USE_BY_OS"));
  if (o.isResourceVolume === true)
    notes.push(zakFormat(LoadString("PX_TAG_RESOURCE_VOLUME_NAME"), [zakText(o.sourceVolume)]));
  if (o.isSpare === true)
    notes.push(LoadString(o.isActiveSpare === true ? "PX_TAG_ONLINE_ACTIVE_SPARE_DRIVE" : "PX_TAG_ONLINE_SPARE_DRIVE"));
  if (o.hasSpare === true) notes.push(LoadString("ZAK_HAS_SPARE"));
  if (o.itemType !== undefined && o.itemType == 0) {
    if (o.isEmbedded === true) notes.push(LoadString("PX_TAG_EMBEDDED"));
    if (o.isRedundant === true) notes.push(LoadString("ZAK_REDUNDANT_CONTROLLER"));
    if (o.isFibre === true && o.wwn !== undefined && o.wwn !== "") notes.push(LoadString("ZAK_WORLD_WIDE_ID") + " " + o.wwn);
    // The slot, unless the name says it already ("... in Slot 1").
    var slot = LoadString("PX_TAG_SLOT_NUMBER") + " " + o.slot;
    if (o.slot !== undefined && (" " + zakText(o.name) + " ").indexOf(" " + slot + " ") < 0) notes.push(slot);
    if (o.serialnumber !== undefined) notes.push(LoadString("PX_TAG_SERIAL_NUMBER") + " " + o.serialnumber);
  }
  return notes;
}

// The kind of an item, from its item type (written by the item writers as a number).
function zakItemKind(o) {
  return ["controller", "array", "logical", "physical", "unused", "tape", "unassigned", "switch", "unknown"][o.itemType] || "";
}

// ---- choice lists ----

// A choice list the page wrote: an array of options with a count and a command variable, and for
// a list of check boxes an off-command variable. spec: { options, count, command, offcommand,
// group (the inputs' name), empty (the text of an empty list), decorate }. A list whose command is
// NO_COMMAND and that spec marks readOnly, or that spec marks a summary (a confirmation looking back
// at what earlier steps chose), offers no choice: its items are listed, the checked ones marked. Options that carry an item (a focus) name their state beside the name.
function zakChoiceList(parent, spec) {
  var options = spec.options || option;
  var count = spec.count !== undefined ? spec.count : zakValue("numChoices", options.length);
  var command = spec.command !== undefined ? spec.command : zakValue("command", "");
  var readOnly = spec.summary === true || spec.readOnly === true && command == "NO_COMMAND";
  var multiple = spec.offcommand !== undefined;
  var group = spec.group || "zakChoice";
  var box = zakAdd(parent, readOnly ? "ul" : "div", "zakChoices");
  if (group == "zakChoice" && !readOnly) box.id = "zakOptions";
  for (var i = 0; i < count && i < options.length; i++) {
    var o = options[i];
    if (!o) continue;
    var line = zakAdd(box, readOnly ? "li" : "div", "zakChoice");
    var input = zakElement("input");
    input.type = multiple ? "checkbox" : "radio";
    input.name = group;
    input.id = group + i;
    // A choice of an item list is its focus; a controller of the choice page has no id.
    var focus = o.focusTag;
    input.value = o.id !== undefined ? String(o.id) : focus !== undefined ? String(focus) : "";
    if (focus !== undefined) {
      line.setAttribute("data-focus", String(focus));
      line.className += " zakItem " + zakItemKind(o);
    }
    var field = o.id === undefined && focus !== undefined ? "NEW_FOCUS" : command;
    if (field) input.setAttribute("data-field", String(field));
    if (multiple) input.setAttribute("data-offfield", String(spec.offcommand));
    input.checked = o.checked === true;
    input.setAttribute("data-initial", o.checked === true ? "1" : "0");
    if (o.link !== undefined && o.link !== "") input.setAttribute("data-link", String(o.link));
    var label = zakElement(readOnly ? "span" : "label");
    label.htmlFor = input.id;
    var name = zakText(o.name);
    label.innerHTML = "<strong class='zakName'>" + zakHtml(name) + "</strong>";
    // A description stands on a line of its own below the name.
    var description = o.description === undefined ? "" : zakText(o.description);
    if (description !== "" && description != name)
      label.innerHTML += "<br><span class='zakDescription'>" + zakHtml(description) + "</span>";
    if (o.hotkey !== undefined && o.hotkey !== "") {
      var key = String.fromCharCode(parseInt(o.hotkey, 10));
      input.accessKey = key.toLowerCase();
      label.innerHTML += " <span class='zakKey'>(" + zakEscape(LoadString("ZAK_SHORTCUT_KEY")) + " " + zakEscape(key) + ")</span>";
    }
    var notes = zakItemNotes(o);
    if (notes.length) label.innerHTML += " <span class='zakNote'>(" + zakHtml(notes.join(", ")) + ")</span>";
    if (readOnly) {
      line.setAttribute("data-id", input.value);
      if (input.checked) line.className += " checked";
    } else {
      line.appendChild(input);
    }
    line.appendChild(label);
    if (spec.decorate) spec.decorate(o, line, input, label);
  }
  if (count === 0 && spec.empty) zakNotice(box, "info", spec.empty);
  return box;
}

// The inputs of a group: [field, value] to post for what the user changed: a radio button that was
// not the checked one posts its command with its value when it is checked now; a check box posts
// its command when it was ticked, its off command when it was cleared.
function zakGroupFields(group) {
  var fields = [];
  var inputs = document.getElementsByName(group);
  for (var i = 0; i < inputs.length; i++) {
    var input = inputs[i];
    var was = input.getAttribute("data-initial") == "1";
    var field = input.getAttribute("data-field");
    if (input.type == "radio") {
      if (input.checked && !was && field) fields.push([field, input.value]);
    } else if (input.checked && !was && field) {
      fields.push([field, input.value]);
    } else if (!input.checked && was && input.getAttribute("data-offfield")) {
      fields.push([input.getAttribute("data-offfield"), input.value]);
    }
  }
  return fields;
}

function zakCheckedCount(group) {
  var inputs = document.getElementsByName(group);
  var n = 0;
  for (var i = 0; i < inputs.length; i++) if (inputs[i].checked) n++;
  return n;
}

// A list of the page's choices from a string table (choice name -> display text), as a drop-down:
// the keys in the table's order, the selected key chosen.
function zakSelect(parent, id, labelText, table, keys, selected, field) {
  var line = zakAdd(parent, "div", "zakField");
  var label = zakAdd(line, "label", "", labelText);
  label.htmlFor = id;
  var select = zakAdd(line, "select");
  select.id = id;
  select.name = "zakField";
  if (field) select.setAttribute("data-field", field);
  for (var i = 0; i < keys.length; i++) {
    var item = zakAdd(select, "option", "", zakPlain(zakText(table[keys[i]])) || keys[i]);
    item.value = keys[i];
    if (keys[i] == selected) item.selected = true;
  }
  select.value = keys.indexOf(selected) >= 0 ? selected : keys.length ? keys[0] : "";
  select.setAttribute("data-initial", select.value);
  return select;
}

// The keys of a string table (a JavaScript array with named elements) that have a value, in its
// order.
function zakKeys(table) {
  var keys = [];
  if (!table) return keys;
  for (var key in table) if (Object.prototype.hasOwnProperty.call(table, key) && table[key] !== undefined) keys.push(key);
  return keys;
}

// A text for a place that takes plain text (a list's choice): without the server's unit marks.
function zakPlain(text) {
  return String(text).replace(/<!=[^>]*>|<!\/[^>]*>/g, "").replace(/&#37;?/g, "%").replace(/&nbsp;/g, "\u00a0");
}

// The fields of the page's drop-downs and text fields: each posts its command when its value
// changed (or always, with data-always).
function zakInputFields() {
  var fields = [];
  var inputs = document.getElementsByName("zakField");
  for (var i = 0; i < inputs.length; i++) {
    var input = inputs[i];
    var field = input.getAttribute("data-field");
    if (!field || input.disabled) continue;
    // A text field's value is marked as text, so that a name of digits or of a choice's name
    // stays a name.
    if (input.value != input.getAttribute("data-initial") || input.getAttribute("data-always") == "1")
      fields.push([field, (input.getAttribute("data-text") == "1" ? "*" : "") + String(input.value)]);
  }
  return fields;
}

// ---- header and titles ----

// The display name of a controller, kept by the configuration view for the pages that follow.
function zakControllerName(focus) {
  var m = /^CTR[0-9]+-/.exec(String(focus || ""));
  if (!m) return "";
  try { return sessionStorage.getItem("zakController:" + m[0]) || ""; } catch (e) { return ""; }
}

function zakRememberController(focus, name) {
  try { if (focus && name) sessionStorage.setItem("zakController:" + focus, name); } catch (e) { }
}

// The header names the task and the object it works on; the tab's title says the same with the
// step.
function zakHeader(object) {
  var header = document.getElementById("zakHeader");
  var task = zakValue("zakTitle", "");
  var step = zakValue("zakStep", "");
  if (object === undefined) object = zakControllerName(zakValue("focusTag", ""));
  // A task's steps name the item an earlier step chose, on the controller.
  var item = zakTaskObject();
  if (item && object) object = item + ", " + object;
  var where = [task, object].filter(function (t) { return t; }).join(" \u2014 ");
  if (header) {
    header.innerHTML = "<img src='images/TolvLogo.gif' alt='Ostrevo QV' width=159 height=70> " +
      "<span id='zakProduct'>Ostrevo QV " + zakEscape(zakValue("zakVersion", "")) + "</span>" +
      (where ? " <span id='zakWhere'>" + zakEscape(where) + "</span>" : "");
    var logout = zakAdd(header, "a", "", "Log out");
    logout.id = "zakLogout";
    logout.href = "/zrvlogout.htm";
    logout.onclick = zakLogout;
  }
  var parts = [step && step != task ? task + ": " + step : task, object, "Ostrevo QV"];
  document.title = parts.filter(function (t) { return t; }).join(" \u2014 ");
}

// The step's heading and what it asks of the user, above its content.
function zakTitles(body) {
  var task = zakValue("zakTitle", "");
  var step = zakValue("zakStep", "");
  if (task) zakAdd(body, "h2", "", task).id = "zakStepTitle";
  if (step && step != task) zakAdd(body, "h3", "", step).id = "zakStepName";
  var prompt = zakValue("zakPrompt", "");
  if (prompt) zakAdd(body, "p", "", prompt).id = "zakPrompt";
}

// ---- sizes ----

// The size field of a logical drive: a size in MB within the range the page wrote; `start` is
// the size first shown.
function zakSizeInput(parent, start) {
  var box = zakAdd(parent, "div", "zakField");
  box.id = "zakSize";
  var label = zakAdd(box, "label", "", LoadString("PX_TAG_SIZE") + " (MB, " + minSizeMB + " \u2013 " + maxSizeMB + "): ");
  label.htmlFor = "zakSizeInput";
  var input = zakAdd(box, "input");
  input.type = "number";
  input.step = "1";
  input.id = "zakSizeInput";
  input.min = String(minSizeMB);
  input.max = String(maxSizeMB);
  input.value = String(start);
  return input;
}

// The size to post, in sectors: nothing when the size shown is the drive's present size; the
// largest size exactly.
function zakSizeField() {
  var input = document.getElementById("zakSizeInput");
  if (!input || !zakDefined("maxSizeMB")) return null;
  var mb = parseInt(input.value, 10);
  if (isNaN(mb)) return null;
  mb = Math.max(minSizeMB, Math.min(maxSizeMB, mb));
  var sectors = mb == maxSizeMB ? maxSizeBlocks : mb == minSizeMB ? minSizeBlocks : mb * 2048;
  if (sectors == oldSizeBlocks) return null;
  return [ZAK_COMMANDS.size, String(sectors)];
}

// A size field holds whole megabytes: digits alone ("100.7" or "1e4" is refused, not cut).
function zakWholeMegabytes(input) {
  return /^\s*[0-9]+\s*$/.test(String(input.value)) || zakRefuse(LoadString("ZAK_SIZE_WHOLE_MB"));
}

function zakSizeReady() {
  var input = document.getElementById("zakSizeInput");
  if (!input) return true;
  if (!zakWholeMegabytes(input)) return false;
  var mb = parseInt(input.value, 10);
  if (isNaN(mb) || mb < minSizeMB || mb > maxSizeMB)
    return zakRefuse(zakFormat(LoadString("ZAK_SIZE_OUT_OF_RANGE"), [minSizeMB, maxSizeMB]));
  return true;
}

// ---- the pages ----

// Skips a step that has nothing to ask: posts on to the template given (the next step by default).
function zakSkip(to) {
  zakPost(to || zakNext, []);
  return true;
}

// Discovery errors and the controllers found.
function zakControllerChoice(body) {
  var errors = zakValue("numErrors", 0);
  for (var e = 0; e < errors; e++) if (error[e]) zakNotice(body, "error", zakText(error[e]));
  zakChoiceList(body, {
    empty: LoadString("PX_TAG_ERR_NO_CONTROLLERS"),
    decorate: function (o, line) { if (zakDefined("objectIsController") && objectIsController === true) line.className += " controller"; }
  });
}

// A controller's unassigned drives go after its arrays, in a group of their own that folds like an
// array (folded when there are many), so the arrays come first on a large server.
function zakGroupUnassigned(view) {
  if (!view || !document.querySelectorAll) return;
  for (var key in oa) {
    if (!/^(DISC\d+-)?CTR\d+-$/.test(key)) continue;
    var branch = document.getElementById(key + "branch");
    if (!branch || !branch.children) continue;
    var rows = Array.prototype.filter.call(branch.children, function (e) { return /^(DISC\d+-)?CTR\d+-PHY\d+-$/.test(e.id); });
    if (!rows.length) continue;
    var group = key + "UNASSIGNED";
    var head = zakAdd(branch, "span", "zakGroup");
    head.id = group;
    var trigger = zakAdd(head, "span", "trigger");
    var image = zakAdd(trigger, "img");
    image.id = group + "_BRANCH";
    image.alt = "";
    image.align = "absmiddle";
    trigger.onclick = function (k) { return function () { return ToggleBranch(k); }; }(group);
    zakAdd(head, "span", "zakGroupName", zakFormat(LoadString("ZAK_UNASSIGNED_DRIVES"), [rows.length])).id = group + "_TEXT";
    zakAdd(branch, "br");
    var box = zakAdd(branch, "span", "branch");
    box.id = group + "branch";
    rows.forEach(function (row) { box.appendChild(row); });
    var open = rows.length <= 8;
    box.style.display = open ? "" : "none";
    image.src = open ? "images/branchOpen.gif" : "images/branchClosed.gif";
    image.title = open ? "Collapse" : "Expand";
  }
}

// The configuration view: the tree, its tasks, its state and the messages of the controller.
function zakConfigurationView(body) {
  var view = document.getElementById("configView");
  zakGroupUnassigned(view);
  var tasks = zakAdd(body, "div");
  tasks.id = "zakTasks";
  var controller = zakValue("controllerFocus", "");
  var row = controller ? document.getElementById(controller + "_TEXT") : null;
  if (row) zakRememberController(controller, zakTextOf(row));
  zakHeader(zakControllerName(controller));
  // The lock image of a logical drive the operating system uses says so in words beside it.
  var locks = view && view.querySelectorAll ? view.querySelectorAll("img[src$='locked.gif']") : [];
  for (var l = 0; l < locks.length; l++) {
    var words = zakElement("span", "zakNote zakInUse", " (" + LoadString("PX_TAG_DEVICE_IN_USE_BY_OS") + ")");
    locks[l].parentNode.insertBefore(words, locks[l].nextSibling);
  }
  zakRememberTree();
  for (var key in oa) { if (oa[key].selectable) { HandleChange(key); break; } }
  // Items without tasks of their own follow the task panel too.
  for (var held in oa) {
    var heldRow = oa[held].selectable ? null : document.getElementById(held);
    if (heldRow) heldRow.onclick = (function (k) { return function () { return HandleHeldItem(k); }; })(held);
  }
  // The item a task is run on is named by the task's pages.
  if (tasks.addEventListener) tasks.addEventListener("click", function () {
    var item = document.getElementById(zakSelected + "_TEXT");
    zakStore("zakObject", JSON.stringify({ focus: zakSelected, text: item ? zakTextOf(item) : "" }));
  }, true);
  zakSavedNotice(body);
  zakRunningTasks(body);
  var level = zakValue("errorLevel", "none");
  zakStatusMessages(body, zakValue("hasStatusMessages", false), level == "none" ? [] : [level], controller);
  // hasEmptyArrays is true when some array of the controller holds a logical drive.
  if (zakDefined("hasEmptyArrays") && hasEmptyArrays !== true) zakNotice(body, "info", LoadString("ZAK_NO_LDRIVES_YET"));
  if (view && zakDefined("isSavePossible")) {
    zakSaveButton(body);
    if (isSavePossible !== true) zakAdd(body, "span", "zakNote", LoadString("ZAK_NOTHING_TO_SAVE"));
    zakAdd(body, "p", "zakNote", LoadString("ZAK_VIEW_AS_READ")).id = "zakViewAsRead";
    zakShowChanges(body);
  }
}

// ---- what the user changed since the configuration was last saved ----
//
// Each task's steps note what the user chose; when the task ends its summary joins the changes of
// the controller, which the save step lists. A page that says nothing can be saved forgets them.

function zakStore(key, value) { try { sessionStorage.setItem(key, value); } catch (e) { } }
function zakLoad(key) { try { return sessionStorage.getItem(key); } catch (e) { return null; } }

function zakChangesKey() {
  var m = /^CTR[0-9]+-/.exec(String(zakValue("focusTag", "")));
  return "zakChanges:" + (m ? m[0] : "");
}

function zakChanges() {
  try { return JSON.parse(zakLoad(zakChangesKey()) || "[]"); } catch (e) { return []; }
}

function zakForgetChanges() { zakStore(zakChangesKey(), "[]"); }

// The chosen item of the configuration view, when it is (or holds) the request's object.
function zakChosenObject() {
  try {
    var o = JSON.parse(zakLoad("zakObject") || "{}");
    return o.focus && String(zakValue("focusTag", "")).indexOf(o.focus.replace(/US$/, "")) === 0 ? o.text : "";
  } catch (e) { return ""; }
}

// What the user chose on this step: the texts of the choices ticked, the lists' chosen entries and
// the fields' values, each with its label.
function zakChosenTexts() {
  var texts = [];
  var body = document.getElementById("zakBody");
  var inputs = body && body.querySelectorAll ? body.querySelectorAll("input, select") : [];
  for (var i = 0; i < inputs.length; i++) {
    var input = inputs[i];
    if (input.id == "zakConfirmBox" || input.disabled) continue;
    var label = input.id && document.querySelector ? document.querySelector("label[for='" + input.id + "']") : null;
    var name = label ? zakTextOf(label) : "";
    if (input.type == "radio" || input.type == "checkbox") {
      var was = input.getAttribute("data-initial") == "1";
      if (input.checked && (input.type == "radio" || !was)) texts.push((input.type == "checkbox" ? "+ " : "") + name.split("\n")[0]);
      else if (!input.checked && was && input.type == "checkbox") texts.push("\u2212 " + name.split("\n")[0]);
    } else if (input.tagName == "SELECT") {
      var chosen = input.options && input.selectedIndex >= 0 ? input.options[input.selectedIndex].text : input.value;
      texts.push(name.replace(/:$/, "") + " " + chosen.replace(/ \(.*$/, ""));
    } else if (input.type != "hidden" && input.value !== "" && input.type != "password") {
      texts.push(name.replace(/ \(.*$/, "").replace(/:$/, "") + " " + input.value + (input.type == "number" &&
        /MB/.test(name) ? " MB" : ""));
    }
  }
  return texts;
}

// Notes the step's choices in the task under way; a task ends with its last step or when its step
// leads back to a view.
function zakNoteStep() {
  var task = zakValue("zakTitle", "");
  var record = {};
  try { record = JSON.parse(zakLoad("zakTask") || "{}"); } catch (e) { }
  if (record.title != task) {
    var object = zakChosenObject();
    record = { title: task, object: object == zakControllerName(zakValue("focusTag", "")) ? "" : object, steps: [],
               acted: false };
  }
  var chosen = zakChosenTexts();
  // A step whose boxes and fields were left as they were, asking no confirmation, did nothing: a
  // task of such steps alone (an advanced cache or spare step passed with Next) is not listed.
  var body = document.getElementById("zakBody");
  var inputs = body && body.querySelectorAll ? Array.prototype.filter.call(body.querySelectorAll("input, select"),
    function (e) { return !e.disabled && e.type != "hidden" && e.id != "zakConfirmBox"; }) : [];
  if (chosen.length || !inputs.length || document.getElementById("zakConfirmBox")) record.acted = true;
  // The item a step chose (a logical drive, an array) is the object of the task's later steps.
  if (!record.object) record.object = zakChosenItem();
  var step = zakValue("zakStep", "");
  // A field named as its step shows its value alone.
  chosen = chosen.map(function (t) { return step && t.indexOf(step + " ") === 0 ? t.substring(step.length + 1) : t; });
  if (chosen.length) record.steps.push((step && step != "Settings" ? step + ": " : "") + chosen.join(", "));
  zakStore("zakTask", JSON.stringify(record));
  if (/^(AV-CONFIG|UB-00|LB-CONFIG)/.test(String(zakNext).toUpperCase())) zakEndTask();
}

// The configuration item whose radio button is chosen on this step: its name.
function zakChosenItem() {
  var inputs = document.getElementsByName("zakChoice");
  for (var i = 0; i < inputs.length; i++) {
    if (inputs[i].type != "radio" || !inputs[i].checked) continue;
    var line = inputs[i].parentNode;
    if (!line || !line.getAttribute || line.getAttribute("data-focus") === null) return "";
    var label = document.querySelector ? document.querySelector("label[for='" + inputs[i].id + "'] .zakName") : null;
    return label ? zakTextOf(label) : "";
  }
  return "";
}

// The object of the task under way, when an earlier step of it chose one.
function zakTaskObject() {
  if (zakValue("zakTask", false) !== true) return "";
  try {
    var record = JSON.parse(zakLoad("zakTask") || "{}");
    if (record.title == zakValue("zakTitle", "") && record.object) return record.object;
  } catch (e) { }
  // The task's first step: the item chosen in the configuration view, which the task notes as its
  // object when the step is taken (the first step of an advanced task on a logical drive or array).
  var chosen = zakChosenObject();
  return chosen && chosen != zakControllerName(zakValue("focusTag", "")) ? chosen : "";
}

function zakEndTask() {
  var record = null;
  try { record = JSON.parse(zakLoad("zakTask") || "null"); } catch (e) { }
  zakStore("zakTask", "{}");
  if (!record || !record.title || (record.acted === false && !record.steps.length)) return;
  var changes = zakChanges();
  changes.push(record.title + (record.object ? " (" + record.object + ")" : "") +
    (record.steps.length ? ": " + record.steps.join("; ") : ""));
  zakStore(zakChangesKey(), JSON.stringify(changes));
}

// The changes not yet saved, as a list below a heading.
function zakShowChanges(body) {
  var changes = zakChanges();
  if (!changes.length) return;
  var box = zakNotice(body, "info", LoadString("ZAK_UNSAVED_CHANGES"), changes);
  box.id = "zakChanges";
}

// A size in sectors as megabytes, cut (not rounded up) to two decimals where it is not whole.
function zakExactMegabytes(blocks) {
  return blocks % 2048 == 0 ? String(blocks / 2048) : (Math.floor(blocks * 100 / 2048) / 100).toFixed(2);
}

// The arrays and logical drives the save writes anew or changes, as the controller will hold them
// (the page's plannedConfig): drives, spares, RAID levels and the exact sizes it lays them out in.
function zakPlannedLines() {
  var lines = [];
  var planned = zakDefined("plannedConfig") ? plannedConfig : [];
  for (var i = 0; i < planned.length; i++) {
    var p = planned[i];
    if (!p) continue;
    if (p.kind == "array")
      lines.push(zakEscape(p.spares.length ? zakFormat(LoadString("ZAK_PLAN_ARRAY_SPARES"), [p.id, p.drives.join(", "), p.spares.join(", ")])
                                           : zakFormat(LoadString("ZAK_PLAN_ARRAY"), [p.id, p.drives.join(", ")])));
    else if (p.kind == "ldrive")
      lines.push(zakEscape(zakFormat(LoadString("ZAK_PLAN_LDRIVE"), [p.id, p.array, zakPlain(zakText(p.raid)),
        zakExactMegabytes(p.blocks), p.blocks])));
  }
  return lines;
}

// What the controller will hold after the save, where the save lays out arrays or logical drives.
function zakShowPlan(body) {
  var lines = zakPlannedLines();
  if (lines.length) zakNotice(body, "info", LoadString("ZAK_PLAN_HOLDS"), lines).id = "zakPlanned";
}

// The save step: what the save writes to the controller.
function zakSaveStep(body) {
  var changes = zakChanges();
  if (changes.length) zakNotice(body, "warning", LoadString("ZAK_SAVE_WRITES"), changes).id = "zakChanges";
  else zakNotice(body, "warning", LoadString("ZAK_SAVE_WRITES_VIEW"));
  zakShowPlan(body);
  // The view the save leads to says what was written; an error page in its place forgets it.
  zakStepReady = function () {
    zakStore("zakSaved", JSON.stringify({ controller: zakChangesKey(), changes: changes }));
    zakForgetChanges();
    return true;
  };
}

// After a save: what it wrote, once, on the view it led to.
function zakSavedNotice(body) {
  var saved = null;
  try { saved = JSON.parse(zakLoad("zakSaved") || "null"); } catch (e) { }
  zakStore("zakSaved", "null");
  if (!saved || saved.controller != zakChangesKey()) return;
  var box = zakNotice(body, "info", LoadString(saved.changes && saved.changes.length ? "ZAK_SAVED" : "ZAK_SAVED_VIEW"),
                      saved.changes || []);
  box.id = "zakSaved";
  box.setAttribute("role", "status");
}

// While a logical drive rebuilds or expands, the view says so with its progress, and offers to
// read the controller again to follow it.
function zakRunningTasks(body) {
  var running = [];
  var states = document.querySelectorAll ? document.querySelectorAll("#configView .zakState") : [];
  for (var i = 0; i < states.length; i++) {
    var text = zakTextOf(states[i]);
    if (!/%/.test(text)) continue;
    var key = states[i].id.replace(/_STATE$/, "");
    var name = document.getElementById(key + "_TEXT");
    running.push((name ? zakTextOf(name) : key) + ": " + text);
  }
  if (!running.length) return;
  var box = zakNotice(body, "info", LoadString("ZAK_TASKS_RUNNING"), running);
  box.id = "zakRunning";
  box.setAttribute("role", "status");
  var again = zakAdd(box, "button", "", LoadString("ZAK_READ_AGAIN"));
  again.type = "button";
  again.id = "zakRefreshProgress";
  again.onclick = function () {
    if (zakDefined("isSavePossible") && isSavePossible === true) {
      zakLeaveWarning(box, LoadString("ZAK_READ_AGAIN_LOSES"), LoadString("ZAK_READ_AGAIN_CONFIRM"), zakReread);
      return false;
    }
    return zakReread();
  };
}

// A confirmation of the advanced mode: the object the task deletes, named.
function zakAdvancedConfirmation(body) {
  var object = zakChosenObject();
  if (zakRow == "AV-CC-00") object = zakControllerName(focusTag) || object;
  zakNotice(body, "warning", LoadString("ZAK_SELECTED_OBJECT"), object ? [[object, focusTag]] : []);
  var kind = { "AV-DD-00": "Drive", "AV-DA-00": "Array", "AV-CC-00": "Controller" }[zakRow];
  if (kind) zakWhatGoes(body, kind, kind == "Controller" ? zakControllerFocus() : String(focusTag));
  zakConfirm(body, LoadString(zakRow == "AV-RS-00" ? "ZAK_CONFIRM_REMOVE_SPARES" : "ZAK_CONFIRM_DATA_LOSS"));
}

// The text of an element (a tree row's text, written by its script).
function zakTextOf(e) {
  if (e.innerText !== undefined) return String(e.innerText).trim();
  var text = e.textContent ? String(e.textContent) : "";
  for (var i = 0; e.children && i < e.children.length; i++) text += zakTextOf(e.children[i]);
  return text.trim();
}

// The pending messages of the controller as a visible message of their worst kind, naming each
// kind there is, with a way to read them (the message list of the controller). `kinds` holds the
// kinds ("error", "warning", "info") in that order.
function zakStatusMessages(body, has, kinds, focus) {
  if (has !== true && !kinds.length) return;
  var kind = kinds.length ? kinds[0] : "info";
  var names = { error: "ZAK_CONFIG_HAS_ERRORS", warning: "ZAK_CONFIG_HAS_WARNINGS", info: "ZAK_CONFIG_HAS_MESSAGES" };
  var box = zakNotice(body, kind, kinds.map(function (k) { return LoadString(names[k]); }).join(" ") ||
    LoadString(names.info));
  box.id = "zakStatus";
  var show = zakAdd(box, "button", "", LoadString("ZAK_SHOW_MESSAGES"));
  show.type = "button";
  show.id = "zakShowMessages";
  show.onclick = function () {
    try { sessionStorage.setItem("zakMessagesFrom", zakRow + ".htm"); } catch (e) { }
    if (focus) focusTag = focus;
    return zakPost("WARNINGS-INIT.htm", []);
  };
}

// The kinds of the pending messages a page wrote as three flags.
function zakMessageKinds() {
  var kinds = [];
  if (hasErrors === true) kinds.push("error");
  if (hasWarnings === true) kinds.push("warning");
  if (hasInfo === true) kinds.push("info");
  return kinds;
}

// The message list of a controller: each message with the object it names and its kind.
function zakMessageList(body) {
  var count = zakValue("numChoices", 0);
  var kinds = {};
  kinds[zakValue("ERROR_MSG", 0)] = "error";
  kinds[zakValue("WARNING_MSG", 1)] = "warning";
  kinds[zakValue("INFO_MSG", 2)] = "info";
  for (var i = 0; i < count; i++) {
    var o = option[i];
    if (!o) continue;
    // The message's text, then the object it names (its parameters, by the kind of object its
    // focus names), then its code.
    var text = o.name !== undefined ? zakText(o.name, false) : LoadString("PX_TAG_ERR_INTERNAL");
    var object = o.name !== undefined && o.focusTag !== undefined ? zakMessageObject(o.name, String(o.focusTag)) : "";
    var box = zakNotice(body, kinds[o.messageType] || "error", text + (object ? " \u2014 " + object : "") + " (" +
      LoadString("ZAK_MESSAGE_CODE") + " " + o.errorCode + ")");
    if (o.focusTag !== undefined) box.setAttribute("data-focus", String(o.focusTag));
    if (String(o.errorCode) == "2566") zakDismissButton(box);
  }
  if (count === 0) zakNotice(body, "info", LoadString("ZAK_NO_MESSAGES"));
  var back = "LB-CONFIG.htm";
  try { back = sessionStorage.getItem("zakMessagesFrom") || back; } catch (e) { }
  zakNext = back;
}

// The message of a save that did not end: Dismiss removes its record (the controller's holder
// only) and shows the list again.
function zakDismissButton(box) {
  var dismiss = zakAdd(box, "button", "", LoadString("ZAK_DISMISS"));
  dismiss.type = "button";
  dismiss.id = "zakDismissSaveRecord";
  dismiss.onclick = function () {
    return zakPost("WARNINGS-INIT.htm", [["DISMISS_SAVE_RECORD", "DEFAULT"]], undefined, 0, zakControllerFocus());
  };
}

// The object a message names, from the parameters its item writer gives it: a logical drive's
// number, RAID level, array and size; a physical drive's size, place and array; an array's name.
function zakMessageObject(name, focus) {
  var parms = [];
  for (var i = 0; i < (name.parmLength || 0); i++) parms.push(zakText(name.parm[i]).trim());
  var kind = /PHY[0-9]+-$/.test(focus) ? "ZAK_MESSAGE_PDRIVE" : /LD[0-9]+-$/.test(focus) ? "ZAK_MESSAGE_LDRIVE"
    : /ARY[0-9]+-$/.test(focus) ? "ZAK_MESSAGE_ARRAY" : "";
  if (!kind) return parms.join(" ");
  return zakFormat(LoadString(kind + (kind == "ZAK_MESSAGE_PDRIVE" && parms[2] && parms[2] != "" ? "_IN_ARRAY" : "")), parms, false);
}

// The main task screen of the assisted configuration.
function zakMainTasks(body) {
  zakStatusMessages(body, hasStatusMessages, zakMessageKinds(), focusTag);
  zakChoiceList(body, { empty: LoadString("ZAK_NO_TASKS") });
  if (canSave !== true)
    zakNotice(body, "info", LoadString(hasErrors === true ? "ZAK_SAVE_BLOCKED_BY_ERRORS" : "ZAK_NOTHING_TO_SAVE"));
  zakShowChanges(body);
}

// A list of drives being put together (an array's drives or spares): at least `least` ticked.
function zakDriveSet(body, least, refusal) {
  zakChoiceList(body, { offcommand: zakValue("offcommand", ""), empty: LoadString("ZAK_NO_DRIVES_OFFERED") });
  if (least > 0)
    zakStepReady = function () { return zakCheckedCount("zakChoice") >= least || zakRefuse(LoadString(refusal)); };
}

// The lists of what an action loses: [array, count, command, text name, none text] each. The lists
// hold the controller's logical drives (or arrays) of each kind; what the action loses is those of
// the object it acts on (the request's focus, and what lies below it). The lists offer no choice
// (their command is NO_COMMAND): each is a warning that names the objects, or a note that none is
// of its kind. Answers whether any object is named.
function zakLossWarnings(body, lists, scope) {
  var any = false;
  for (var i = 0; i < lists.length; i++) {
    var options = window[lists[i][0]];
    var count = window[lists[i][1]];
    var command = window[lists[i][2]];
    var affected = [], others = [];
    for (var n = 0; n < count && n < options.length; n++)
      if (options[n]) (String(options[n].id).indexOf(scope) === 0 ? affected : others).push(options[n]);
    if (affected.length) {
      var box = zakNotice(body, "warning", LoadString(lists[i][3]));
      zakChoiceList(box, { options: affected, count: affected.length, command: command, readOnly: true });
      any = true;
    } else {
      zakAdd(body, "p", "zakNote", LoadString(lists[i][4]));
    }
    // The controller's other objects of the kind are not touched; they are named as such.
    if (others.length) {
      var note = zakAdd(body, "div", "zakNote", LoadString("ZAK_NOT_AFFECTED"));
      zakChoiceList(note, { options: others, count: others.length, command: command, readOnly: true });
    }
  }
  return any;
}

// A step that must be confirmed before Next goes on: a check box the user ticks.
function zakConfirm(body, text) {
  var line = zakAdd(body, "div", "zakConfirm");
  var box = zakAdd(line, "input");
  box.type = "checkbox";
  box.id = "zakConfirmBox";
  var label = zakAdd(line, "label", "", text);
  label.htmlFor = "zakConfirmBox";
  zakStepReady = function () {
    return document.getElementById("zakConfirmBox").checked === true || zakRefuse(LoadString("ZAK_CONFIRM_FIRST"));
  };
}

// What deleting an array or a logical drive loses, each list naming its logical drives; the user
// confirms before Next goes on when anything holds data.
var ZAK_LOSS_TEXTS = {
  Drive: ["ZAK_WARN_DATA_LOSS_DRIVE", "ZAK_WARN_PARTITION_DRIVE", "ZAK_WARN_ZUZO_DRIVE"],
  Array: ["ZAK_WARN_DATA_LOSS_ARRAY", "ZAK_WARN_PARTITION_ARRAY", "ZAK_WARN_ZUZO_ARRAY"]
};

function zakDeleteWarnings(body, kind) {
  var texts = ZAK_LOSS_TEXTS[kind];
  var any = zakLossWarnings(body, [
    ["dataLoss" + kind, "numDataLoss" + kind + "s", "dataLossCommand", texts[0], "ZAK_NO_DATA_LOST"],
    ["partition" + kind, "numPartition" + kind + "s", "partitionCommand", texts[1], "ZAK_NO_PARTITIONS"],
    ["ZUZO" + kind, "numZUZO" + kind + "s", "ZUZOCommand", texts[2], "ZAK_NO_ZUZO"]], String(focusTag));
  zakWhatGoes(body, kind, String(focusTag));
  if (any) zakConfirm(body, LoadString("ZAK_CONFIRM_DATA_LOSS"));
}

// ---- what a deletion takes with it, named as the configuration view names it ----
//
// The view keeps its items ([key, kind, text]); a task that deletes names from them every logical
// drive that goes and every drive that becomes unassigned.

function zakRememberTree() {
  var items = [];
  for (var k in oa) {
    var row = document.getElementById(k + "_TEXT");
    items.push([k, oa[k].kind, row ? zakShownText(row).replace(/\s+/g, " ").trim() : ""]);
  }
  zakStore("zakTree", JSON.stringify(items));
}

function zakBareFocus(key) { return String(key).replace(/^DISC[0-9]+-/, ""); }

// The view's items under the focus: arrays, logical drives (not unused space) and array drives.
function zakItemsUnder(focus) {
  var items = [];
  try { items = JSON.parse(zakLoad("zakTree") || "[]"); } catch (e) { }
  var scope = zakBareFocus(focus);
  var out = { arrays: [], logical: [], drives: [] };
  for (var i = 0; i < items.length; i++) {
    var key = zakBareFocus(items[i][0]);
    if (key.indexOf(scope) !== 0 || !items[i][2]) continue;
    if (/ARY[0-9]+-$/.test(key)) out.arrays.push(items[i]);
    else if (items[i][1] == "logical" && !/US$/.test(key)) out.logical.push(items[i]);
    else if (items[i][1] == "physical") out.drives.push(items[i]);
  }
  return out;
}

function zakTexts(items) { return items.map(function (i) { return i[2]; }); }

// kind: "Array", "Drive" (a logical drive) or "Controller" (the whole configuration).
function zakWhatGoes(body, kind, focus) {
  var scope = focus;
  if (kind == "Drive") {
    // The array's last logical drive takes the array with it.
    var array = (/^(.*ARY[0-9]+-)/.exec(focus) || [])[1];
    if (!array) return;
    var under = zakItemsUnder(array);
    var others = under.logical.filter(function (i) { return zakBareFocus(i[0]) != zakBareFocus(focus); });
    if (others.length || !under.arrays.length) return;
    zakNotice(body, "warning", zakFormat(LoadString("ZAK_LAST_LDRIVE_TAKES_ARRAY"), [under.arrays[0][2]]))
      .id = "zakArrayGoes";
    scope = array;
  }
  var goes = zakItemsUnder(scope);
  if (kind == "Controller" && goes.arrays.length)
    zakNotice(body, "warning", LoadString("ZAK_ARRAYS_DELETED"), zakTexts(goes.arrays)).id = "zakArraysGo";
  if (kind != "Drive" && goes.logical.length)
    zakNotice(body, "warning", LoadString("ZAK_LDRIVES_DELETED"), zakTexts(goes.logical)).id = "zakDrivesGo";
  if (goes.drives.length)
    zakNotice(body, "info", LoadString("ZAK_DRIVES_FREED"), zakTexts(goes.drives)).id = "zakDrivesFreed";
}

// The drives of an array being expanded and the RAID level migration the expansion may need. The
// last step sums both up for a last look (the drives added so far are the ticked ones).
function zakExpandDrives(body) {
  if (zakValue("zakStep", "") == "Confirm") return zakExpandSummary(body);
  if (zakDefined("requiresEven") && requiresEven === true) zakNotice(body, "info", LoadString("ZAK_EVEN_DRIVES_REQUIRED"));
  if (zakDefined("offcommand")) {
    zakChoiceList(body, { offcommand: offcommand, empty: LoadString("ZAK_NO_DRIVES_OFFERED") });
    zakStepReady = function () {
      var n = zakCheckedCount("zakChoice");
      if (n < 1) return zakRefuse(LoadString("ZAK_SELECT_EXPANSION_DRIVES"));
      if (requiresEven === true && n % 2) return zakRefuse(LoadString("ZAK_EVEN_DRIVES_REQUIRED"));
      return true;
    };
  }
  if (zakDefined("redirect")) {
    // The level applies to the array's RAID 1+0 logical drives: an array without one, or one whose
    // drives can move to no other level, has nothing to choose here.
    if (redirect === true || hasRaid10 !== true) return zakSkip();
    if (isMigrationNecessary === true) zakNotice(body, "warning", LoadString("ZAK_EXPANSION_MIGRATES"));
    // Without a move needed, the drives may also keep RAID 1+0: that choice is first, and chosen.
    var choices = [];
    if (isMigrationNecessary !== true) choices.push({ id: "", name: LoadString("ZAK_KEEP_RAID10"), checked: true });
    for (var i = 0; i < migrationNumChoices; i++)
      if (migrationOption[i]) {
        var o = {};
        for (var k in migrationOption[i]) o[k] = migrationOption[i][k];
        if (isMigrationNecessary !== true) o.checked = false;
        choices.push(o);
      }
    zakAdd(body, "h4", "", LoadString("ZAK_RAID_AFTER_EXPANSION"));
    zakChoiceList(body, { options: choices, count: choices.length, command: migrationcommand, group: "zakMigration" });
    // The level chosen is posted whether or not it was the one chosen at first: a level the page
    // shows as chosen is the level the drives get.
    zakStepFields = function () {
      var inputs = document.getElementsByName("zakMigration");
      for (var j = 0; j < inputs.length; j++)
        if (inputs[j].checked && inputs[j].value !== "") return [[migrationcommand, inputs[j].value]];
      return [];
    };
  }
}

// The confirmation of an expansion, for a last look: the drives the array gets (those ticked on the
// drive step, with what the controller says of each) and the RAID level its RAID 1+0 logical drives
// get. Nothing is chosen here: Back goes to the step that changes either.
function zakExpandSummary(body) {
  var added = [];
  for (var i = 0; i < zakValue("numChoices", 0); i++)
    if (option[i] && option[i].checked === true) {
      var o = {};
      for (var k in option[i]) o[k] = option[i][k];
      added.push(o);
    }
  zakAdd(body, "h4", "", LoadString("ZAK_EXPANSION_ADDS"));
  zakChoiceList(body, { options: added, count: added.length, command: command, offcommand: offcommand,
                        group: "zakSummary", summary: true }).id = "zakSummary";
  if (zakDefined("requiresEven") && requiresEven === true) zakNotice(body, "info", LoadString("ZAK_EVEN_DRIVES_REQUIRED"));
  // The levels the controller offers the array's RAID 1+0 logical drives, the chosen one ticked.
  var level = "";
  if (zakDefined("redirect") && isMigrationNecessary === true)
    zakNotice(body, "warning", LoadString("ZAK_EXPANSION_MIGRATES"));
  var raid10 = zakDefined("hasRaid10") && hasRaid10 === true;
  var offered = zakDefined("redirect") && redirect !== true;
  if (raid10 && offered) {
    var levels = [];
    for (var m = 0; m < migrationNumChoices; m++)
      if (migrationOption[m]) {
        var c = {};
        for (var f in migrationOption[m]) c[f] = migrationOption[m][f];
        if (c.checked === true) level = zakText(c.name);
        levels.push(c);
      }
    zakAdd(body, "h4", "", LoadString("ZAK_RAID_AFTER_EXPANSION"));
    zakChoiceList(body, { options: levels, count: levels.length, command: migrationcommand,
                          group: "zakSummaryLevel", summary: true });
  }
  if (!level) {
    try {
      var record = JSON.parse(zakLoad("zakTask") || "{}");
      for (var s = 0; record.steps && s < record.steps.length; s++)
        if (record.steps[s].indexOf("RAID level: ") === 0) level = record.steps[s].substring(12);
    } catch (e) { }
  }
  zakAdd(body, "p", "zakNote", level ? zakFormat(LoadString("ZAK_EXPANSION_LEVEL"), [level])
    : LoadString("ZAK_EXPANSION_KEEPS_LEVELS"));
}

// The RAID levels a new logical drive may have; a level at which the array holds the most drives
// the level allows says so.
function zakRaidChoices(body) {
  zakChoiceList(body, {
    decorate: function (o, line, input, label) {
      if (o.isMaxDrives === true)
        label.innerHTML += " <span class='zakNote'>(" + zakEscape(LoadString("ZAK_RAID_AT_MAX_DRIVES")) + ")</span>";
    }
  });
  if (zakValue("selectedRaidHasMax", false) === true) zakNotice(body, "info", LoadString("ZAK_SELECTED_RAID_AT_MAX_DRIVES"));
}

// The size of a new logical drive.
function zakNewDriveSize(body) {
  if (isLastPossibleLogicalDrive === true) zakNotice(body, "info", LoadString("ZAK_LAST_POSSIBLE_LDRIVE"));
  zakSizeInput(body, currentSizeMB);
  zakAdd(body, "p", "zakNote", zakFormat(LoadString("ZAK_SIZE_RANGE_BLOCKS"), [minSizeBlocks, maxSizeBlocks]));
  zakStepReady = zakSizeReady;
}

// The new size of a logical drive being extended, and why the extension may fail.
function zakExtendSize(body) {
  zakAdd(body, "p", "", zakFormat(LoadString("ZAK_EXTEND_PRESENT_SIZE"), [currentSizeMB, oldSizeBlocks]));
  if (hasExtensionWarning === true) {
    if (isExtensionWarningUpgradeFirmware === true)
      zakNotice(body, "error", zakFormat(LoadString("ZAK_EXTEND_NEEDS_FIRMWARE"), [extensionFirmwareVersion]));
    else if (isExtensionWarningWeak === true)
      zakNotice(body, "warning", LoadString("ZAK_EXTEND_WARNING_WEAK"));
    else zakNotice(body, "error", LoadString("ZAK_EXTEND_NOT_POSSIBLE"));
  }
  if (maxSizeBlocks <= minSizeBlocks) zakNotice(body, "info", LoadString("ZAK_EXTEND_NO_ROOM"));
  zakSizeInput(body, maxSizeMB);
  zakAdd(body, "p", "zakNote", zakFormat(LoadString("ZAK_SIZE_RANGE_BLOCKS"), [minSizeBlocks, maxSizeBlocks]));
  if (hasExtensionWarning === true && isExtensionWarningWeak === true && isExtensionWarningUpgradeFirmware !== true)
    zakConfirm(body, LoadString("ZAK_CONFIRM_EXTEND_ANYWAY"));
  var ready = zakStepReady;
  zakStepReady = function () {
    if (hasExtensionWarning === true && isExtensionWarningWeak !== true)
      return zakRefuse(LoadString(isExtensionWarningUpgradeFirmware === true ? "ZAK_EXTEND_NEEDS_FIRMWARE_SHORT"
        : "ZAK_EXTEND_NOT_POSSIBLE"));
    return ready() && zakSizeReady();
  };
}

// An option of a new logical drive that the controller may not have: skipped when it has not.
function zakOptionalChoice(body, offered) {
  if (offered !== true) return zakSkip();
  zakChoiceList(body, {});
}

// The source volume of a new resource volume.
function zakSourceVolume(body) {
  if (isResourceVolumePossible !== true || redirect === true) return zakSkip();
  if (isResourceVolume === true && zakDefined("sourceVolume"))
    zakAdd(body, "p", "", zakFormat(LoadString("ZAK_SOURCE_VOLUME_NOW"), [LoadString("PX_TAG_LDRIVE") + sourceVolume]));
  var keys = zakKeys(sourceVolumeStringTable);
  var selected = zakValue("sourceVolume", keys.length ? keys[0] : "");
  var select = zakSelect(body, "zakSourceVolume", LoadString("PX_TAG_SOURCE_VOLUME") + ": ", sourceVolumeStringTable, keys,
    selected, ZAK_COMMANDS.sourceVolume);
  select.setAttribute("data-always", "1");
  select.setAttribute("data-text", "1");
  zakStepFields = zakInputFields;
}

// The box name of a storage system's controller.
function zakBoxName(body) {
  if (redirect === true) return zakSkip();
  zakBoxNameInput(body, boxname, maxBoxnameLength);
  zakStepFields = zakInputFields;
}

// A settings step that may have nothing to offer: skipped then.
function zakSkippableChoice(body, multiple) {
  if (zakDefined("redirect") && (redirect === true || redirect === 1)) return zakSkip();
  zakChoiceList(body, multiple ? { offcommand: offcommand } : { empty: LoadString("ZAK_NO_CHOICES") });
}

// The clearing of a controller's configuration: what is lost.
function zakClearWarnings(body) {
  var controller = zakControllerName(focusTag) || LoadString("PX_TAG_CONTROLLER");
  zakNotice(body, "warning", zakFormat(LoadString("ZAK_WARN_CLEAR_CONFIG"), [controller]));
  zakWhatGoes(body, "Controller", zakControllerFocus());
  if (hasDataLoss === true) zakNotice(body, "warning", LoadString("ZAK_WARN_CLEAR_DATA_LOSS"));
  if (hasPartition === true) zakNotice(body, "warning", LoadString("ZAK_WARN_CLEAR_PARTITIONS"));
  if (hasZUZOSectors === true) zakNotice(body, "warning", LoadString("ZAK_WARN_CLEAR_ZUZO"));
  zakConfirm(body, LoadString("ZAK_CONFIRM_CLEAR"));
}

// A property page: the object's rows, titled with the object.
function zakProperties(body) {
  var title = zakText(zakValue("pageTitle", ""));
  zakHeader(title);
  if (zakDefined("windowTitle")) document.title = zakText(windowTitle) + " \u2014 Ostrevo QV";
  if (title) zakAdd(body, "h3", "", title).id = "zakObjectTitle";
  var rows = zakAdd(body, "table", "zakProperties");
  var count = zakValue("numChoices", 0);
  // A logical drive's size and an array's unused space come in units of 1,024; a physical drive's
  // size row holds its maker's size already.
  var logical = zakDefined("islogicalDrive") && islogicalDrive === true;
  for (var i = 0; i < count; i++) {
    var o = option[i];
    if (!o) continue;
    var tr = rows.insertRow(-1);
    var format = o.second && o.second.text !== undefined ? zakText(o.second.text) : "";
    if (/^<0unused_space>/.test(format) || (logical && /^<0drive_size>/.test(format)))
      o = { first: o.first, second: { text: format.replace(/^<0[a-z_]*>/, "<0size_1024>"), parm: o.second.parm,
                                      parmLength: o.second.parmLength } };
    tr.insertCell(-1).innerHTML = zakHtml(zakText(o.first, false));
    tr.insertCell(-1).innerHTML = zakHtml(zakText(o.second, false));
  }
  if (zakDefined("isExpanding") || zakDefined("isFocusValid")) zakProgress(body);
}

// The expansion and rebuild progress of a logical drive.
function zakProgress(body) {
  if (zakDefined("isFocusValid") && isFocusValid !== true) return;
  if (zakDefined("islogicalDrive") && islogicalDrive !== true) return;
  // Both are one count of blocks left over the drive's size: the one of the operation that runs is
  // shown.
  var expansion = zakValue("expansionPercentage", 0), rebuild = zakValue("rebuildPercentage", 0);
  if (isExpanding === true)
    zakAdd(body, "p", "zakProgress", zakFormat(LoadString("ZAK_EXPANSION_PROGRESS"), [expansion]));
  if (isRebuilding === true)
    zakAdd(body, "p", "zakProgress", zakFormat(LoadString("ZAK_REBUILD_PROGRESS"), [rebuild]));
  if (isExpanding !== true && isRebuilding !== true && zakDefined("expansionPercentage") && expansion + rebuild === 0)
    zakAdd(body, "p", "zakNote", LoadString("ZAK_NO_PROGRESS"));
}

// A step of the express configuration: skipped when it has nothing to offer (redirect 1).
function zakExpressChoice(body) {
  if (zakDefined("redirect") && Number(redirect) == 1) return zakSkip();
  zakChoiceList(body, { empty: LoadString("ZAK_NO_CHOICES") });
}

// The save step of the express configuration: what it was asked to plan, then the choice to save.
function zakExpressSave(body) {
  var record = {};
  try { record = JSON.parse(zakLoad("zakTask") || "{}"); } catch (e) { }
  zakStore("zakTask", "{}");
  var controller = zakControllerName(focusTag) || LoadString("PX_TAG_CONTROLLER");
  var chosen = record.steps && record.steps.length ? record.steps : [];
  // A plan that changes nothing is said so, and only No is offered: saving would write nothing.
  var planned = isChangePlanned === true;
  zakStore("zakExpressPlanned", planned ? "1" : "0");
  if (!planned) {
    // The step's prompt speaks of planned changes: there are none to write.
    var prompt = document.getElementById("zakPrompt");
    if (prompt) prompt.textContent = LoadString("ZAK_EXPRESS_NOTHING_PROMPT");
    zakNotice(body, "info", zakFormat(LoadString("ZAK_EXPRESS_NOTHING"), [controller]), chosen).id = "zakPlan";
    var offered = [];
    for (var i = 0; i < zakValue("numChoices", 0); i++)
      if (option[i] && (String(option[i].id) == "NO" || option[i].id === 85)) {
        option[i].checked = true;
        offered.push(option[i]);
      }
    zakChoiceList(body, { options: offered, count: offered.length });
    return;
  } else {
    zakNotice(body, "warning", zakFormat(LoadString(chosen.length ? "ZAK_EXPRESS_PLAN_CHOSEN" : "ZAK_EXPRESS_PLAN"),
      [controller]), chosen).id = "zakPlan";
    zakShowPlan(body);
  }
  zakChoiceList(body, {});
}

// The last step of the express configuration: what became of the plan.
function zakExpressDone(body) {
  var planned = zakLoad("zakExpressPlanned");
  zakStore("zakExpressPlanned", "");
  if (planned === "0") zakNotice(body, "info", LoadString("ZAK_EXPRESS_DONE_NOTHING")).id = "zakOutcome";
}

// ---- the advanced mode's pages: every setting of a task on one page ----

// A number field of the page's fields.
function zakNumberInput(parent, id, labelText, value, min, max, field) {
  var line = zakAdd(parent, "div", "zakField");
  zakAdd(line, "label", "", labelText).htmlFor = id;
  var input = zakAdd(line, "input");
  input.type = "number";
  input.id = id;
  input.name = "zakField";
  input.min = String(min);
  input.max = String(max);
  input.value = String(value);
  input.setAttribute("data-initial", String(value));
  if (field) input.setAttribute("data-field", field);
  return input;
}

// The controller settings: priorities, cache ratio, box name, the cache of each logical drive and
// the surface scan delay. The page writes the cache ratio's and the cache list's commands into one
// command variable (the cache list's comes last); the ratio's command is the program's own name.
function zakControllerSettings(body) {
  zakAdd(body, "h4", "", LoadString("PX_TAG_EXPAND_PRIORITY"));
  if (hasExpandPriority === true) {
    zakSelect(body, "zakExpandPriority", LoadString("PX_TAG_EXPAND_PRIORITY") + ": ", expandStringTable,
      zakKeys(expandOption), selectedExpandPriority, ZAK_COMMANDS.expandPriority);
  } else {
    zakAdd(body, "p", "zakNote", LoadString("ZAK_NO_EXPAND_PRIORITY"));
  }
  zakAdd(body, "h4", "", LoadString("PX_TAG_REBUILD_PRIORITY"));
  zakSelect(body, "zakRebuildPriority", LoadString("PX_TAG_REBUILD_PRIORITY") + ": ", rebuildStringTable,
    zakKeys(rebuildOption), selectedRebuildPriority, ZAK_COMMANDS.rebuildPriority);
  zakAdd(body, "h4", "", LoadString("PX_TAG_ACC_RATIO"));
  zakChoiceList(body, { options: ratioOption, count: numRatioOptions, command: ZAK_COMMANDS.cacheRatio, group: "zakRatio",
    empty: LoadString("ZAK_NO_CACHE_RATIO") });
  zakAdd(body, "h4", "", LoadString("ZAK_LDRIVE_CACHE"));
  zakChoiceList(body, { options: cacheOption, count: numCacheOptions, command: command, offcommand: offcommand,
    group: "zakCache", empty: LoadString("ZAK_NO_LDRIVE_CACHE") });
  if (hasBoxname === true) {
    zakAdd(body, "h4", "", LoadString("ZAK_BOX_NAME"));
    zakBoxNameInput(body, boxname, maxBoxnameLength);
  }
  zakAdd(body, "h4", "", LoadString("PX_TAG_SURFACE_SCAN_DELAY"));
  var delay = zakNumberInput(body, "zakSurfaceScanDelay", LoadString("PX_TAG_SURFACE_SCAN_DELAY") + " (" +
    minSurfaceScanDelay + " \u2013 " + maxSurfaceScanDelay + LoadString("PX_TAG_SEC") + "): ", surfaceScanDelay,
    minSurfaceScanDelay, maxSurfaceScanDelay, ZAK_COMMANDS.surfaceScanDelay);
  // The controller takes the delay as a text of digits.
  delay.setAttribute("data-text", "1");
  zakStepReady = function () {
    var value = parseInt(delay.value, 10);
    if (isNaN(value) || value < minSurfaceScanDelay || value > maxSurfaceScanDelay)
      return zakRefuse(zakFormat(LoadString("ZAK_DELAY_OUT_OF_RANGE"), [minSurfaceScanDelay, maxSurfaceScanDelay]));
    return true;
  };
  zakStepFields = function () {
    return zakInputFields().concat(zakGroupFields("zakRatio"), zakGroupFields("zakCache"));
  };
}

// The box name field.
function zakBoxNameInput(body, value, limit) {
  var line = zakAdd(body, "div", "zakField");
  zakAdd(line, "label", "", LoadString("ZAK_BOX_NAME") + ": ").htmlFor = "zakBoxName";
  var input = zakAdd(line, "input");
  input.type = "text";
  input.id = "zakBoxName";
  input.name = "zakField";
  input.maxLength = limit;
  input.value = value;
  input.setAttribute("data-initial", value);
  input.setAttribute("data-field", ZAK_COMMANDS.boxName);
  input.setAttribute("data-text", "1");
  zakAdd(body, "p", "zakNote", zakFormat(LoadString("ZAK_BOX_NAME_LIMIT"), [limit]));
  return input;
}

// Replaces a drop-down's choices by the keys given, with their texts from the table; the key given
// is chosen (else the first). A list of one choice is shown but cannot be changed.
function zakRefill(select, table, keys, selected) {
  while (select.firstChild) select.removeChild(select.firstChild);
  for (var i = 0; i < keys.length; i++) {
    var item = zakAdd(select, "option", "", zakPlain(zakText(table[keys[i]])) || keys[i]);
    item.value = keys[i];
  }
  select.value = keys.indexOf(String(selected)) >= 0 ? String(selected) : keys.length ? keys[0] : "";
  select.disabled = keys.length < 2;
}

// The keys of a table that have an entry below `under` (an element of a nested table).
function zakKeysUnder(table, under) {
  return zakKeys(table).filter(function (key) {
    return under && Object.prototype.hasOwnProperty.call(under, key) && under[key] !== undefined;
  });
}

// A new logical drive in the advanced mode: RAID level, stripe size, boot geometry and cache as
// lists, the size within the range that the combination allows, and for a resource volume its
// source volume. Changing a setting narrows the others to the combinations the controller allows.
function zakNewDriveSettings(body) {
  if (isLastPossibleLogicalDrive === true) zakNotice(body, "info", LoadString("ZAK_LAST_POSSIBLE_LDRIVE"));
  var resource = /^AV-CRV/.test(zakRow);
  var source = null;
  if (isResourceVolumePossible === true) {
    var types = zakKeys(logicalDriveTypeStringTable);
    var type = resource ? "RESOURCE_VOLUME" : "DATA_VOLUME";
    zakAdd(body, "p", "", LoadString("ZAK_LDRIVE_TYPE") + ": " + zakText(logicalDriveTypeStringTable[types.indexOf(type) >= 0 ? type : types[0]]));
    if (resource) {
      source = zakSelect(body, "zakSourceVolume", LoadString("PX_TAG_SOURCE_VOLUME") + ": ", sourceVolumeStringTable,
        zakKeys(sourceVolumeStringTable), selectedSourceVolume, ZAK_COMMANDS.sourceVolume);
    } else {
      var sources = zakKeys(sourceVolumeStringTable).map(function (k) { return zakText(sourceVolumeStringTable[k]); });
      zakAdd(body, "p", "zakNote", zakFormat(LoadString("ZAK_SOURCE_VOLUMES_OFFERED"), [sources.join(", "),
        selectedSourceVolume]));
    }
  } else if (resource) {
    zakNotice(body, "error", LoadString("ZAK_NO_SOURCE_VOLUME"));
  }
  // Each level's choice says the sizes its combinations allow and its default stripe size.
  var levels = {};
  zakKeys(raidStringTable).forEach(function (key) {
    levels[key] = zakText(raidStringTable[key]) + zakLevelRange(sizeTable[key], hasStripeSize === true ? 1 : 0) +
      (hasStripeSize === true && defaultStripeTable[key] !== undefined ? "; " + zakFormat(LoadString("ZAK_DEFAULT_STRIPE"),
        [zakPlain(zakText(stripeSizeStringTable[defaultStripeTable[key]]))]) : "");
  });
  var raid = zakSelect(body, "zakRaid", LoadString("ZAK_RAID_LEVEL") + ": ", levels, zakKeys(raidStringTable),
    selectedRaid, ZAK_COMMANDS.raid);
  var stripe = null, quendal = null, cache = null;
  if (hasStripeSize === true)
    stripe = zakSelect(body, "zakStripe", LoadString("PX_TAG_STRIPE_SIZE") + ": ", stripeSizeStringTable,
      zakKeys(stripeSizeStringTable), String(selectedStripe), ZAK_COMMANDS.stripe);
  if (hasQuendal === true)
    quendal = zakSelect(body, "zakQuendal", LoadString("ZAK_BOOT_GEOMETRY") + ": ", quendalStringTable,
      zakKeys(quendalStringTable), selectedQuendal, ZAK_COMMANDS.quendal);
  else zakAdd(body, "p", "zakNote", zakFormat(LoadString("ZAK_QUENDAL_FIXED"), [zakText(LoadString(
    selectedQuendal == "ENABLE" ? "PX_TAG_ENABLED" : "PX_TAG_DISABLED"))]));
  if (hasAccelerator === true)
    cache = zakSelect(body, "zakCache", LoadString("ZAK_CACHE") + ": ", cacheStringTable, zakKeys(cacheStringTable),
      selectedCache, ZAK_COMMANDS.cache);
  else zakAdd(body, "p", "zakNote", LoadString("ZAK_NO_ACCELERATOR"));
  var size = zakAdd(body, "div", "zakField");
  zakAdd(size, "label", "", LoadString("PX_TAG_SIZE") + ": ").htmlFor = "zakSizeMB";
  var sizeInput = zakAdd(size, "input");
  sizeInput.type = "number";
  sizeInput.step = "1";
  sizeInput.id = "zakSizeMB";
  var range = zakAdd(size, "span", "zakNote");
  var limits = null;
  // The size limits of the combination chosen; the size shown becomes the largest when the
  // combination changes (as the controller then sets it).
  function update(keepSize) {
    var level = sizeTable[raid.value];
    if (stripe) {
      zakRefill(stripe, stripeSizeStringTable, zakKeysUnder(stripeSizeStringTable, level),
        keepSize ? stripe.value : defaultStripeTable[raid.value]);
      level = level ? level[stripe.value] : undefined;
    }
    var geometry = quendal ? quendal.value : selectedQuendal;
    limits = level ? level[geometry] : undefined;
    if (!limits) for (var key in level) { limits = level[key]; break; }
    if (!limits) { range.textContent = ""; return; }
    sizeInput.min = String(limits.minSizeMB);
    sizeInput.max = String(limits.maxSizeMB);
    if (!keepSize || !sizeInput.value) sizeInput.value = String(limits.maxSizeMB);
    range.textContent = " MB (" + limits.minSizeMB + " \u2013 " + limits.maxSizeMB + "; " +
      zakFormat(LoadString("ZAK_SIZE_RANGE_BLOCKS"), [limits.minSizeBlocks, limits.maxSizeBlocks]) + ")";
  }
  raid.onchange = function () { update(false); };
  if (stripe) stripe.onchange = function () { update(false); };
  if (quendal) quendal.onchange = function () { update(false); };
  update(true);
  zakStepReady = function () {
    if (!zakWholeMegabytes(sizeInput)) return false;
    var mb = parseInt(sizeInput.value, 10);
    if (!limits || isNaN(mb) || mb < limits.minSizeMB || mb > limits.maxSizeMB)
      return zakRefuse(zakFormat(LoadString("ZAK_SIZE_OUT_OF_RANGE"), limits ? [limits.minSizeMB, limits.maxSizeMB] : [0, 0]));
    return true;
  };
  // Every setting is posted, in the order the controller applies them; the size comes last.
  zakStepFields = function () {
    var fields = [];
    if (source) fields.push([ZAK_COMMANDS.sourceVolume, "*" + source.value]);
    fields.push([ZAK_COMMANDS.raid, raid.value]);
    if (stripe && stripe.value !== "") fields.push([ZAK_COMMANDS.stripe, stripe.value]);
    if (quendal) fields.push([ZAK_COMMANDS.quendal, quendal.value]);
    if (cache) fields.push([ZAK_COMMANDS.cache, cache.value]);
    var mb = parseInt(sizeInput.value, 10);
    fields.push([ZAK_COMMANDS.size, String(mb >= limits.maxSizeMB ? limits.maxSizeBlocks
      : mb <= limits.minSizeMB ? limits.minSizeBlocks : mb * 2048)]);
    return fields;
  };
}

// The sizes a level's combinations allow, " (min – max MB)", from the size table's elements `depth`
// levels below the level (the stripe size and the boot geometry, or the boot geometry alone).
function zakLevelRange(table, depth) {
  var low = null, high = null;
  (function visit(node, d) {
    for (var key in node) {
      if (!Object.prototype.hasOwnProperty.call(node, key)) continue;
      var below = node[key];
      if (d > 0) { visit(below, d - 1); continue; }
      if (low === null || below.minSizeBlocks < low.minSizeBlocks) low = below;
      if (high === null || below.maxSizeBlocks > high.maxSizeBlocks) high = below;
    }
  })(table, depth);
  return low && high ? " (" + low.minSizeMB + " \u2013 " + high.maxSizeMB + " MB)" : "";
}

// The migration of a logical drive in the advanced mode: the RAID levels and the stripe sizes each
// level allows for this drive.
function zakMigrationSettings(body) {
  // Each level's choice says the stripe sizes it allows and its default.
  var levels = {};
  zakKeys(raidStringTable).forEach(function (key) {
    var sizes = zakKeysUnder(stripeSizeStringTable, raidStripeTable[key]).map(function (k) {
      return zakPlain(zakText(stripeSizeStringTable[k]));
    });
    levels[key] = zakText(raidStringTable[key]) + (sizes.length ? " (" + zakFormat(LoadString("ZAK_STRIPES_ALLOWED"),
      [sizes.join(", "), zakPlain(zakText(stripeSizeStringTable[defaultStripeTable[key]] || ""))]) + ")"
      : " (" + LoadString("ZAK_LEVEL_NOT_POSSIBLE") + ")");
  });
  var raid = zakSelect(body, "zakRaid", LoadString("ZAK_RAID_LEVEL") + ": ", levels, zakKeys(raidStringTable),
    selectedRaid, ZAK_COMMANDS.raid);
  var stripe = zakSelect(body, "zakStripe", LoadString("PX_TAG_STRIPE_SIZE") + ": ", stripeSizeStringTable,
    zakKeys(stripeSizeStringTable), String(selectedStripe), ZAK_COMMANDS.stripe);
  function update(keep) {
    zakRefill(stripe, stripeSizeStringTable, zakKeysUnder(stripeSizeStringTable, raidStripeTable[raid.value]),
      keep ? stripe.value : defaultStripeTable[raid.value]);
  }
  raid.onchange = function () { update(false); };
  update(true);
  zakStepFields = function () {
    var fields = [];
    if (raid.value != selectedRaid || stripe.value != String(selectedStripe)) {
      fields.push([ZAK_COMMANDS.raid, raid.value]);
      fields.push([ZAK_COMMANDS.stripe, stripe.value]);
    }
    return fields;
  };
  zakStepReady = function () {
    return raid.value != selectedRaid || stripe.value != String(selectedStripe) || zakRefuse(LoadString("ZAK_MIGRATION_UNCHANGED"));
  };
}

// ---- selective storage presentation ----

// Whether selective storage presentation is on. Only a change is posted: turning it on again takes
// the hosts' access away again.
function zakPresentationState(body) {
  zakChoiceList(body, { group: "zakPresentation", empty: LoadString("ZAK_NO_CHOICES") });
  zakStepFields = function () { return zakGroupFields("zakPresentation"); };
}

// A text field of the page's fields, posted as text when it changed.
function zakTextInput(parent, id, labelText, value, limit, field) {
  var line = zakAdd(parent, "span", "zakField");
  zakAdd(line, "label", "", labelText).htmlFor = id;
  var input = zakAdd(line, "input");
  input.type = "text";
  input.id = id;
  input.name = "zakField";
  if (limit > 0) input.maxLength = limit;
  input.value = value;
  input.setAttribute("data-initial", value);
  input.setAttribute("data-text", "1");
  if (field) input.setAttribute("data-field", field);
  return input;
}

// What a host connection entry tells of its host: where it is, whether it is online, whether it
// reaches the drive (unless `withoutDrive`: a list of hosts that names no drive), its connection
// name and its host mode among those it may have.
function zakHostDetails(e, withoutDrive) {
  var modes = [];
  for (var m = 0; e.hostModes !== undefined && m < e.numHostModeChoices; m++) modes.push(e.hostModes[m]);
  // A box without a world wide name of its own names its hosts by text: say "host", not "world-wide ID".
  var named = /^[0-9A-Fa-f]{16}$/.test(String(e.wwn)) ? "ZAK_WORLD_WIDE_ID" : "ZAK_HOST_NAMED";
  return [LoadString(named) + " " + e.wwn, zakText(e.location), zakText(e.status),
    withoutDrive ? "" : e.hasAccess === true ? LoadString("ZAK_HAS_ACCESS") : LoadString("ZAK_HAS_NO_ACCESS"),
    zakFormat(LoadString(e.connectionName ? "ZAK_CONNECTION_NAME_OF" : "ZAK_NO_CONNECTION_NAME"),
      [e.connectionName, e.maxConnectionNameLength]),
    e.currentHostMode !== undefined ? LoadString("ZAK_HOST_MODE") + " " + (e.currentHostMode || LoadString("PX_TAG_NONE")) +
      (modes.length ? " (" + modes.join(", ") + ")" : "") : ""].filter(function (t) { return t; }).join("; ");
}

// A check box of a host's access to a logical drive, labelled with the host.
function zakAccessBox(parent, id, e, group) {
  var box = zakAdd(parent, "input");
  box.type = "checkbox";
  box.id = id;
  box.value = String(e.id);
  if (group) box.name = group;
  box.checked = e.checked === true;
  box.setAttribute("data-initial", e.checked === true ? "1" : "0");
  // A host with a connection name is named by it.
  var label = zakAdd(parent, "label", "", zakText(e.editText) || zakText(e.name));
  label.htmlFor = id;
  label.title = zakHostDetails(e);
  if (e.focusTag !== undefined) parent.setAttribute("data-focus", String(e.focusTag));
  if (e.link) label.setAttribute("data-link", String(e.link));
  if (e.description) zakAdd(parent, "span", "zakDescription", zakText(e.description));
  return box;
}

// The host connections of the logical drive the request names (option[]): each with its access to
// the drive, its connection name and its host mode; then the access of every logical drive of the
// controller to each connection (hbaOptions[drive]), the request's own drive shown above. Next
// posts the changes: the request's drive's access, then each host's name and mode after HBA_FOCUS
// names the host, then the other drives', each after LDRIVE_FOCUS moves to the drive.
function zakAccess(body) {
  // The second generation has no switch of its own: its access step is where a logical drive is
  // restricted for the first time, so it is shown while presentation is off, and says so.
  var secondGeneration = /-SPV2-/.test(zakRow);
  if (redirect === true && !secondGeneration) return zakSkip();
  if (redirect === true) zakNotice(body, "info", LoadString("ZAK_VLPV2_NOT_IN_FORCE"));
  if (hasRemovedAccess === true) zakNotice(body, "warning", LoadString("PX_TAG_WARN_ACCESS_REMOVED_FROM_LOGICAL_DRIVE"));
  var hosts = [];
  var ticks = [], mirror = {};
  var count = zakValue("numChoices", 0);
  var numDrives = zakValue("numLogicalDrives", 0);
  // The hosts' names and modes: those of the request's drive, or without one (the second
  // generation's steps name no drive) those kept with the first drive of the controller.
  var namesDrive = connectionNameFocus;
  var source = count > 0 ? option : numDrives > 0 ? hbaOptions[namesDrive] : null;
  var sourceCount = count > 0 ? count : source ? source.numChoices : 0;
  if (sourceCount > 0) {
    zakAdd(body, "h4", "", LoadString("ZAK_HOST_CONNECTIONS"));
    var table = zakAdd(body, "table", "zakAccess");
    for (var i = 0; i < sourceCount; i++) {
      var o = source[i];
      if (!o) continue;
      var tr = table.insertRow(-1);
      var box = null;
      if (count > 0) {
        box = zakAccessBox(tr.insertCell(-1), "zakAccess" + i, o, "zakAccess");
        box.setAttribute("data-field", command);
        box.setAttribute("data-offfield", offcommand);
        ticks.push(box);
      }
      var details = tr.insertCell(-1);
      // Without a drive of the request, the grid below says which drives each host reaches.
      details.textContent = zakHostDetails(o, count === 0);
      if (box) box.zakDetails = { cell: details, host: o };
      var name = zakTextInput(tr.insertCell(-1), "zakConnName" + i, LoadString("ZAK_CONNECTION_NAME") + ": ",
        zakText(o.editText), parseInt(o.maxConnectionNameLength, 10) || 0, editcommand);
      name.setAttribute("data-offfield", deletecommand);
      var host = { wwn: String(o.wwn), name: name, mode: null };
      if (o.hostModes !== undefined) {
        var modes = {};
        for (var m = 0; m < o.numHostModeChoices; m++) modes[o.hostModes[m]] = o.hostModes[m];
        host.mode = zakSelect(tr.insertCell(-1), "zakHostMode" + i, LoadString("ZAK_HOST_MODE") + ": ", modes,
          zakKeys(modes), zakText(o.currentHostMode));
      }
      hosts.push(host);
    }
  }
  var drives = [];
  if (numDrives > 0) {
    zakAdd(body, "h4", "", LoadString("ZAK_ACCESS_OF_EACH_LDRIVE"));
    if (controllerHasHostMode === true) zakAdd(body, "p", "zakNote", LoadString("ZAK_CONTROLLER_HAS_HOST_MODES"));
    var grid = zakAdd(body, "table", "zakAccess");
    for (var d = 0; d < numDrives; d++) {
      var drive = logicalDrive[d];
      var entries = hbaOptions[drive];
      var row = grid.insertRow(-1);
      row.insertCell(-1).textContent = LoadString("PX_TAG_LDRIVE") + entries.ldriveId;
      var boxes = [];
      for (var h = 0; h < entries.numChoices; h++) {
        var e = entries[h];
        var cell = row.insertCell(-1);
        var x = zakAccessBox(cell, "zakDriveAccess" + d + "_" + h, e, "");
        x.setAttribute("data-field", command);
        x.setAttribute("data-offfield", offcommand);
        x.zakHost = zakText(e.editText) || zakText(e.name);
        // The request's own drive is set above.
        if (drive == focusTag && count > 0) {
          x.disabled = true;
          mirror[x.value] = x;
        } else boxes.push(x);
      }
      drives.push({ focus: drive, boxes: boxes, name: LoadString("PX_TAG_LDRIVE") + entries.ldriveId });
    }
  }
  // The host's details and the request's own drive's row of the grid say what the boxes give the
  // drive, as they are ticked.
  ticks.forEach(function (box) {
    var shown = mirror[box.value];
    box.onchange = function () {
      var host = Object.create(box.zakDetails.host);
      host.hasAccess = box.checked;
      box.zakDetails.cell.textContent = zakHostDetails(host);
      if (shown) shown.checked = box.checked;
    };
    if (shown) shown.checked = box.checked;
  });
  if (secondGeneration) zakAccessLosses(body, drives, redirect === true);
  zakStepFields = function () {
    var fields = zakGroupFields("zakAccess");
    hosts.forEach(function (host) {
      var changes = [];
      // An emptied name is removed (the field's off command), another is given (its command).
      if (host.name.value != host.name.getAttribute("data-initial"))
        changes.push(host.name.value === "" ? [host.name.getAttribute("data-offfield"), "DEFAULT"]
          : [host.name.getAttribute("data-field"), "*" + host.name.value]);
      if (host.mode && host.mode.value != host.mode.getAttribute("data-initial"))
        changes.push([ZAK_COMMANDS.hostMode, "*" + host.mode.value]);
      if (changes.length) fields = fields.concat([[ZAK_COMMANDS.hbaFocus, "*" + host.wwn]], changes);
    });
    if (count === 0 && fields.length) fields.unshift([ZAK_COMMANDS.ldriveFocus, namesDrive]);
    drives.forEach(function (drive) {
      var changes = [];
      drive.boxes.forEach(function (b) {
        if (b.checked != (b.getAttribute("data-initial") == "1"))
          changes.push([b.getAttribute(b.checked ? "data-field" : "data-offfield"), "*" + b.value]);
      });
      if (changes.length) fields = fields.concat([[ZAK_COMMANDS.ldriveFocus, drive.focus]], changes);
    });
    return fields;
  };
}

// The second generation's warning, kept up to date as boxes are ticked, of the logical drives that
// saving takes from host connections that reach them now. While no drive is restricted every host
// reaches every drive, so the first tick takes each drive from the hosts not ticked for it; once
// restricted, a host loses a drive whose tick is taken away; with no tick left, no drive is
// restricted and every host reaches every drive again.
function zakAccessLosses(body, drives, open) {
  var shown = zakAdd(body, "div");
  var update = function () {
    var any = drives.some(function (drive) { return drive.boxes.some(function (b) { return b.checked; }); });
    var lost = [];
    drives.forEach(function (drive) {
      drive.boxes.forEach(function (b) {
        if (any && !b.checked && (open || b.getAttribute("data-initial") == "1"))
          lost.push(zakEscape(zakFormat(LoadString("ZAK_HOST_LOSES_LDRIVE"), [b.zakHost, drive.name])));
      });
    });
    shown.textContent = "";
    if (lost.length) zakNotice(shown, "warning", LoadString("ZAK_ACCESS_TAKEN_AWAY"), lost);
  };
  drives.forEach(function (drive) { drive.boxes.forEach(function (b) { b.onchange = update; }); });
  update();
}

function zakNoteText(notes) {
  notes = notes.filter(function (n) { return n; });
  return notes.length ? " (" + notes.join(", ") + ")" : "";
}

// ---- switches ----

// An address of four bytes as four number fields.
function zakAddressInput(parent, id, labelText, bytes) {
  var line = zakAdd(parent, "div", "zakField");
  zakAdd(line, "label", "", labelText).htmlFor = id + "0";
  var inputs = [];
  for (var i = 0; i < 4; i++) {
    var input = zakAdd(line, "input");
    input.type = "number";
    input.id = id + i;
    input.min = "0";
    input.max = "255";
    input.value = bytes && bytes[i] !== undefined ? String(bytes[i]) : "";
    inputs.push(input);
    if (i < 3) zakAdd(line, "span", "", ".");
  }
  return inputs;
}

function zakAddressField(field, inputs, bytes) {
  var values = inputs.map(function (i) { return String(parseInt(i.value, 10)); });
  var before = [];
  for (var b = 0; b < 4; b++) before.push(bytes && bytes[b] !== undefined ? String(bytes[b]) : "");
  return values.join(".") == before.join(".") ? null : [field, values.join("+")];
}

// The switch of the controller and its settings: network address, gateway, subnet mask and the
// community strings (shown only as set or not; an empty field keeps the string).
function zakSwitchSettings(body) {
  if (zakDefined("isActive")) {
    zakAdd(body, "p", "", LoadString("ZAK_SWITCH_LINK") + ": " + zakText(linkState) + (isActive === true ? "" :
      " \u2014 " + LoadString("ZAK_SWITCH_LINK_DOWN")));
    // The tasks: this page's settings, or the switch's own management program, which opens in a
    // window of its own at the switch's address (the page stays).
    zakChoiceList(body, { empty: LoadString("ZAK_NO_CHOICES"), decorate: function (o, line, input) {
      input.removeAttribute ? input.removeAttribute("data-link") : input.setAttribute("data-link", "");
      if (/OpenSwitchUtilityWindow/.test(String(o.link))) {
        var open = zakAdd(line, "button", "", LoadString("ZAK_OPEN_SWITCH_PROGRAM"));
        open.type = "button";
        open.onclick = function () { window.open("http://" + ip_address.join("."), "_blank", "noopener"); };
      }
    } });
  }
  if (!zakDefined("switchName")) return;
  zakAdd(body, "h4", "", zakFormat(LoadString("PX_TAG_SWITCH_NAME"), [switchName]) + " \u2014 " + zakText(switchPosition));
  var address = zakAddressInput(body, "zakIp", LoadString("ZAK_IP_ADDRESS") + ": ", ip_address);
  var gateway = zakAddressInput(body, "zakGateway", LoadString("ZAK_GATEWAY") + ": ", ip_gateway_address);
  var mask = zakAddressInput(body, "zakMask", LoadString("ZAK_SUBNET_MASK") + ": ", ip_subnet_mask);
  var read = zakTextInput(zakAdd(body, "div"), "zakReadCommunity", LoadString("ZAK_READ_COMMUNITY") + " (" +
    LoadString(readCommunityStringSet === true ? "ZAK_COMMUNITY_SET" : "ZAK_COMMUNITY_NOT_SET") + "): ",
    readCommunityString, maxCommunityString, ZAK_COMMANDS.readCommunity);
  var write = zakTextInput(zakAdd(body, "div"), "zakWriteCommunity", LoadString("ZAK_WRITE_COMMUNITY") + " (" +
    LoadString(writeCommunityStringSet === true ? "ZAK_COMMUNITY_SET" : "ZAK_COMMUNITY_NOT_SET") + "): ",
    writeCommunityString, maxCommunityString, ZAK_COMMANDS.writeCommunity);
  read.type = write.type = "password";
  zakAdd(body, "p", "zakNote", zakFormat(LoadString("ZAK_COMMUNITY_NOTE"), [maxCommunityString]));
  zakStepReady = function () {
    var all = address.concat(gateway, mask);
    for (var i = 0; i < all.length; i++) {
      var v = parseInt(all[i].value, 10);
      if (isNaN(v) || v < 0 || v > 255) return zakRefuse(LoadString("ZAK_ADDRESS_INVALID"));
    }
    return true;
  };
  // The edits and SAVE go in one request: a switch's unsaved edits do not survive the copy of
  // the configuration that the next step's request works on, so a later SAVE would find none.
  zakStepFields = function () {
    return [zakAddressField(ZAK_COMMANDS.ipAddress, address, ip_address),
      zakAddressField(ZAK_COMMANDS.gateway, gateway, ip_gateway_address),
      zakAddressField(ZAK_COMMANDS.subnetMask, mask, ip_subnet_mask)].filter(function (f) { return f; })
      .concat(zakInputFields(), [["SAVE", "DEFAULT"]]);
  };
}

// ---- the task panel of an object and the controller's task list ----

// The object chosen in the configuration view with its advanced tasks, and what deleting it loses.
function zakObjectTasks(body) {
  zakAdd(body, "h3", "", zakText(focusElement.name) + zakNoteText(zakItemNotes(focusElement))).id = "zakObjectTitle";
  zakStatusMessages(body, hasStatusMessages, zakMessageKinds(), focusTag);
  if (isConfigured === true) zakNotice(body, "warning", LoadString("ZAK_OBJECT_HOLDS_DATA"));
  else if (hasLogicalDrives === true) zakNotice(body, "info", LoadString("ZAK_OBJECT_HOLDS_NEW_LDRIVES"));
  if (hasPartitions === true) zakNotice(body, "warning", LoadString("ZAK_OBJECT_HOLDS_PARTITIONS"));
  if (hasZUZOSectors === true) zakNotice(body, "warning", LoadString("ZAK_OBJECT_HOLDS_ZUZO"));
  zakChoiceList(body, { empty: LoadString("ZAK_NO_TASKS") });
  if (canSave !== true) zakAdd(body, "p", "zakNote", LoadString("ZAK_NOTHING_TO_SAVE"));
}

// The configuration tasks of a controller.
function zakConfigurationTasks(body) {
  zakStatusMessages(body, hasStatusMessages, zakMessageKinds(), focusTag);
  zakChoiceList(body, { empty: LoadString("ZAK_NO_TASKS") });
}

// The firmware image to write to the controller: a path on this server.
function zakFirmwareFile(body) {
  zakNotice(body, "warning", LoadString("ZAK_FLASH_WARNING"));
  var input = zakTextInput(zakAdd(body, "div"), "zakFirmwareFile", LoadString("ZAK_FIRMWARE_FILE") + ": ", "", 0,
    ZAK_COMMANDS.firmware);
  input.setAttribute("data-always", "1");
  zakStepReady = function () { return input.value !== "" || zakRefuse(LoadString("ZAK_FIRMWARE_FILE_MISSING")); };
  zakStepFields = zakInputFields;
}

// Rows of the common page (COMMON) that show something of their own, by row name.
var ZAK_ROWS = {
  "UB-SAVING": zakSaveStep,
  "AV-SAVING": zakSaveStep,
  "AV-DD-00": zakAdvancedConfirmation,
  "AV-DA-00": zakAdvancedConfirmation,
  "AV-RS-00": zakAdvancedConfirmation,
  "AV-CC-00": zakAdvancedConfirmation,
  "AV-FF-01": zakFirmwareFile,
  "LB-04": function (body) { zakExpressDone(body); },
  "LB-CC04": function (body) { zakExpressDone(body); }
};

// Each page class's renderer, by the page's name in the dialog definition (the template's
// zakPageName).
var ZAK_PAGES = {
  AM_AS_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_ARRAYS_OFFERED") }); },
  AM_AS_02: function (body) { zakDriveSet(body, 0); },
  AM_CA_01: function (body) { zakDriveSet(body, 1, "ZAK_SELECT_ARRAY_DRIVES"); },
  AM_CA_02: function () { return zakSkip(redirect === true ? zakAfterNext : zakNext); },
  AM_CA_03: function (body) { zakDriveSet(body, 0); },
  AM_DA_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_ARRAYS_OFFERED") }); },
  AM_DA_02: function (body) { zakDeleteWarnings(body, "Array"); },
  AM_EA_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_ARRAYS_OFFERED") }); },
  AM_EA_02: zakExpandDrives,
  AM_RS_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_ARRAYS_OFFERED") }); },
  AV_00: zakObjectTasks,
  AV_CD_01: zakNewDriveSettings,
  AV_CS_01: zakControllerSettings,
  AV_MD_01: zakMigrationSettings,
  CC_00: zakControllerChoice,
  MESSAGES: zakMessageList,
  LB_CONFIG: zakConfigurationView,
  LB_CONFIG_NEWLD: zakConfigurationView,
  LB_01: zakExpressChoice,
  LB_02: zakExpressChoice,
  LB_03: zakExpressSave,
  LB_CC_01: zakExpressChoice,
  LB_CC_02: zakExpressChoice,
  LB_CC_03: zakExpressSave,
  MORE_INFO: zakProperties,
  NU_00: zakConfigurationTasks,
  SW_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_SWITCHES") }); },
  SW_02: zakSwitchSettings,
  UB_00: zakMainTasks,
  UB_CC_01: zakClearWarnings,
  UB_CD_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_UNUSED_SPACE") }); },
  UB_CD_02: zakRaidChoices,
  UB_CD_03: function (body) { zakSkippableChoice(body); },
  UB_CD_04: function (body) { zakOptionalChoice(body, hasQuendal); },
  UB_CD_05: zakNewDriveSize,
  UB_CD_06: function (body) { zakOptionalChoice(body, hasAccelerator); },
  UB_CD_06A: zakSourceVolume,
  UB_CS_01: function (body) { zakSkippableChoice(body); },
  UB_CS_02: function (body) { zakSkippableChoice(body); },
  UB_CS_02A: function (body) { zakSkippableChoice(body, true); },
  UB_CS_03: function (body) { zakSkippableChoice(body); },
  UB_CS_04: zakBoxName,
  UB_DD_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_LDRIVES_OFFERED") }); },
  UB_DD_02: function (body) { zakDeleteWarnings(body, "Drive"); },
  UB_MD_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_LDRIVES_OFFERED") }); },
  UB_MD_02: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_CHOICES") }); },
  UB_MD_03: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_CHOICES") }); },
  UB_SP_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_LDRIVES_OFFERED") }); },
  UB_SP_02: zakPresentationState,
  UB_SP_03: zakAccess,
  UB_SPV2_01: zakPresentationState,
  UB_XD_01: function (body) { zakChoiceList(body, { empty: LoadString("ZAK_NO_LDRIVES_OFFERED") }); },
  UB_XD_02: zakExtendSize
};

function zakPage() {
  var body = document.getElementById("zakBody");
  zakHeader();
  if (!body) return;
  // A step that only passes the request on posts at once.
  if (zakValue("zakAuto", false) === true) {
    // A task's step that passes on to a view (the advanced access step's second template) ends the
    // task, so that the save step lists it.
    if (zakValue("zakTask", false) === true && /^(AV-CONFIG|UB-00|LB-CONFIG)/.test(String(zakNext).toUpperCase()))
      zakEndTask();
    zakSkip();
    return;
  }
  var view = document.getElementById("configView");
  if (!view) zakTitles(body);
  var render = ZAK_ROWS[zakRow] || ZAK_PAGES[zakValue("zakPageName", "")];
  var skipped = render ? render(body) : false;
  if (skipped === true) return;
  // A task's step notes what the user chose when Next goes on; Next on its last step ("Done") ends
  // the task, so that Back or Cancel from there leaves no change listed for the save.
  if (!view && zakValue("zakTask", false) === true) {
    var ready = zakStepReady;
    var done = zakValue("zakStep", "") == "Done";
    zakStepReady = function () { if (!ready()) return false; if (done) zakEndTask(); else zakNoteStep(); return true; };
  }
  if (!view) zakButtons(body);
}
