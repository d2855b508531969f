// The array tool's page script: the text table, LoadString and WriteParmString, the configuration
// tree's functions and the generic rendering of the data the pages write.
//
// Page data arrives as JavaScript literals the program has escaped; it is only ever put into the
// page as text (escaped here before any markup is built), never as HTML.

var ZAK_TEXT = {
  PX_CTRLR_VLP_FIRMWARE_VERSION_TOO_LOW: "Controller selective storage presentation firmware version too low",
  PX_LDRIVE_OS_MAP: "Logical drive operating system map",
  PX_TAG_ACC_RATIO: "Accelerator ratio",
  PX_TAG_ACC_RATIO_VALUE: "\x3c0read>% Read/\x3c1write>% Write",
  PX_TAG_ACTIVE: "Active",
  PX_TAG_ACTUAL_WIDTH: "Actual width",
  PX_TAG_ADD_NEW_ARRAYS_AND_LDRIVES: "Add new arrays and logical drives",
  PX_TAG_ADD_NEW_ARRAYS_NO_LDRIVES: "Add new arrays no logical drives",
  PX_TAG_ADD_SPARE: "Add spare",
  PX_TAG_ADVANCED_CONFIG: "Advanced configuration",
  PX_TAG_ADVANCED_CONFIG_DESC: "Advanced configuration",
  PX_TAG_ALL: "All",
  PX_TAG_ALL_PDRIVE_ASSIGNED: "All physical drive assigned",
  PX_TAG_ARBITRATED_LOOP_PHYS_ADDRESS: "Arbitrated loop physical address",
  PX_TAG_AREA: "Area",
  PX_TAG_ARRAY: "Array",
  PX_TAG_ARRAY_LOG_DRIVES_EMPTY: "Array logical drives empty",
  PX_TAG_ARRAY_LOG_DRIVES_OVERLAP: "Array logical drives overlap",
  PX_TAG_ARRAY_NAME: "Array \x3c0id>",
  PX_TAG_ARRAY_NAME_WITH_SPARE: "Array \x3c0id> (with spare)",
  PX_TAG_ARRAY_NOT_ENOUGH_SPACE: "Array not enough space",
  PX_TAG_ARRAY_NO_CONFIGURED_LOGICAL_DRIVES_FOR_EXPANSION: "Array no configured logical drives for expansion",
  PX_TAG_ARRAY_NO_UNASSIGNED_DRIVES_AVAILABLE_FOR_EXPANSION: "Array no unassigned drives available for expansion",
  PX_TAG_ARRAY_OS_MISMATCH: "Array operating system mismatch",
  PX_TAG_ARRAY_PHYS_DRIVES_TOO_BIG: "Array physical drives too big",
  PX_TAG_ARRAY_PHYS_DRIVES_TOO_SMALL: "Array physical drives too small",
  PX_TAG_ARRAY_RAID_0_IMPOSSIBLE: "Array RAID 0 impossible",
  PX_TAG_ARRAY_RAID_1_IMPOSSIBLE: "Array RAID 1 impossible",
  PX_TAG_ARRAY_RAID_4_IMPOSSIBLE: "Array RAID 4 impossible",
  PX_TAG_ARRAY_RAID_5_IMPOSSIBLE: "Array RAID 5 impossible",
  PX_TAG_ARRAY_SPACE_AT_END: "Array space at end",
  PX_TAG_ARRAY_SPACE_BETWEEN_DRIVES: "Array space between drives",
  PX_TAG_ARRAY_SPARE_TOO_SMALL: "Array spare too small",
  PX_TAG_ARRAY_SWIFTBAY: "Array SwiftBay",
  PX_TAG_ARRAY_UNASSIGNED_DRIVES_TOO_SMALL_FOR_EXPANSION: "Array unassigned drives too small for expansion",
  PX_TAG_ARRAY_ZPR_IMPOSSIBLE: "Array ADG impossible",
  PX_TAG_ASSIGN_SPARE_ARRAY: "Assign spare array",
  PX_TAG_ASSIGN_SPARE_ARRAY_DESC: "Assign spare array",
  PX_TAG_ASSISTED_CONFIG: "Assisted configuration",
  PX_TAG_ASSISTED_CONFIG_DESC: "Assisted configuration",
  PX_TAG_AV: "Advanced:",
  PX_TAG_AV_ASSIGN_SPARE: "Advanced: assign spare",
  PX_TAG_AV_CLEAR_CONFIG: "Advanced: clear configuration",
  PX_TAG_AV_CONFIG: "Advanced: configuration",
  PX_TAG_AV_CONTROLLER_SETTINGS: "Advanced: controller settings",
  PX_TAG_AV_CREATE_ARRAY: "Advanced: create array",
  PX_TAG_AV_CREATE_LDRIVE: "Advanced: create logical drive",
  PX_TAG_AV_CREATE_RESOURCE_VOLUME: "Advanced: create resource volume",
  PX_TAG_AV_EXPAND_ARRAY: "Advanced: expand array",
  PX_TAG_AV_EXTEND_LDRIVE: "Advanced: extend logical drive",
  PX_TAG_AV_FLASH_FIRMWARE: "Advanced: flash firmware",
  PX_TAG_AV_FLASH_FIRMWARE_DESC: "Advanced: flash firmware",
  PX_TAG_AV_LDRIVE_ACCELERATOR_SETTINGS: "Advanced: logical drive accelerator settings",
  PX_TAG_AV_MIGRATE_LDRIVE: "Advanced: migrate logical drive",
  PX_TAG_AV_REMOVE_SPARE: "Advanced: remove spare",
  PX_TAG_AV_SPARE_MANAGEMENT: "Advanced: spare management",
  PX_TAG_AV_VLP: "Advanced: selective storage presentation",
  PX_TAG_BATTERY_COUNT: "Battery count",
  PX_TAG_BATTERY_STATUS: "Battery status",
  PX_TAG_BAY: "Bay ",
  PX_TAG_BOX: "Box ",
  PX_TAG_BUS_INTERFACE: "Bus interface",
  PX_TAG_CACHE_FAILURE: "Cache failure",
  PX_TAG_CACHE_SIZE_MISMATCH: "Cache size mismatch",
  PX_TAG_CACHE_STATUS: "Cache status",
  PX_TAG_CLEAR: "Clear",
  PX_TAG_CLEAR_CONFIG: "Clear configuration",
  PX_TAG_CLEAR_CONFIG_DESC: "Clear configuration",
  PX_TAG_COLON: ": ",
  PX_TAG_CONTROLLER: "Controller",
  PX_TAG_CONTROLLER_NAME_BOX: "\x3c0model> \x3c1box>",
  PX_TAG_CONTROLLER_NAME_EMBEDDED_SLOT: "\x3c0model> (Embedded)",
  PX_TAG_CONTROLLER_NAME_SLOT: "\x3c0model> in Slot \x3c1slot>",
  PX_TAG_CONTROLLER_NAME_UNKNOWN_SLOT: "\x3c0model> (Slot unknown)",
  PX_TAG_CONTROLLER_NAME_WWID: "\x3c0model> \x3c1wwid>",
  PX_TAG_CONTROLLER_SETTINGS: "Controller settings",
  PX_TAG_CONTROLLER_SETTINGS_DESC: "Controller settings",
  PX_TAG_CREATE_ARRAY: "Create array",
  PX_TAG_CREATE_ARRAY_DESC: "Create array",
  PX_TAG_CREATE_LDRIVE: "Create logical drive",
  PX_TAG_CREATE_LDRIVE_DESC: "Create logical drive",
  PX_TAG_CREATE_NEW_ARRAYS: "Create new arrays",
  PX_TAG_CREATE_NEW_ARRAYS_DESC: "Create new arrays",
  PX_TAG_CREATE_RESOURCE_VOLUME: "Create resource volume",
  PX_TAG_CREATE_RESOURCE_VOLUME_DESC: "Create resource volume",
  PX_TAG_CTRLR_ALL_PHYSICAL_DRIVES_FAILED_ERROR: "Controller all physical drives failed error",
  PX_TAG_CTRLR_HOST_MODE_ATTRIBUTE_LIST_FULL: "Controller host mode attribute list full",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_CACHE_BOARD_NOT_INSTALLED: "Controller logical drive transformation cache board not installed",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_CACHE_DISABLED: "Controller logical drive transformation cache disabled",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_FAIL_SAFE_ENABLED: "Controller logical drive transformation fail safe enabled",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_LOG_DRIVE_TRANSFORMING: "Controller logical drive transformation logical drive transforming",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_MEMORY_TOO_SMALL: "Controller logical drive transformation memory too small",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_NOT_SUPPORTED: "Controller logical drive transformation not supported",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_NOT_SUPPORTED_BY_FIRMWARE: "Controller logical drive transformation not supported by firmware",
  PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_NO_BATTERY_BACKED_CACHE: "Controller logical drive transformation no battery backed cache",
  PX_TAG_CTRLR_MAX_UNIQUE_ACL_ENTRIES_REACHED: "Controller maximum unique access list entries reached",
  PX_TAG_CTRLR_NOT_CONFIG: "Controller not configuration",
  PX_TAG_CTRLR_NO_PHYSICAL_DRIVES: "Controller no physical drives",
  PX_TAG_CTRLR_NO_PHYSICAL_DRIVES_ERROR: "Controller no physical drives error",
  PX_TAG_CTRLR_OVERLAPPING_ARRAYS: "Controller overlapping arrays",
  PX_TAG_CTRLR_RAID_ENABLER_NOT_PRESENT: "Controller RAID enabler not present",
  PX_TAG_CTRLR_SPARE_NOT_SPARE: "Controller spare not spare",
  PX_TAG_CTRLR_UNUSED_PHYS_DRIVES: "Controller unused physical drives",
  PX_TAG_CTRLR_VLP_FIRMWARE_VERSION_TOO_HIGH: "Controller selective storage presentation firmware version too high",
  PX_TAG_CYLINDERS: "Cylinders",
  PX_TAG_DATA_VOLUME: "Data volume",
  PX_TAG_DELETE: "Delete",
  PX_TAG_DELETE_ARRAY: "Delete array",
  PX_TAG_DELETE_ARRAY_DESC: "Delete array",
  PX_TAG_DELETE_LDRIVE: "Delete logical drive",
  PX_TAG_DELETE_LDRIVE_DESC: "Delete logical drive",
  PX_TAG_DEVICE_IN_USE_BY_OS: "In use by the operating system",
  PX_TAG_DISABLE: "Disable",
  PX_TAG_DISABLED: "Disabled",
  PX_TAG_DOMAIN: "Domain",
  PX_TAG_DRIVE_DISPARITY: "Drive disparity",
  PX_TAG_DROP_SPARE: "Drop spare",
  PX_TAG_EISA: "EISA",
  PX_TAG_EISA_PLIMSOR: "EISA Plimsor",
  PX_TAG_EISA_SKORREL: "EISA Skorrel",
  PX_TAG_EMBEDDED: "Embedded",
  PX_TAG_ENABLE: "Enable",
  PX_TAG_ENABLED: "Enabled",
  PX_TAG_ERR_ARRAY_HAS_FAILED_PHYS_DRIVE: "Error: array has failed physical drive",
  PX_TAG_ERR_ARRAY_MEMORY: "Error: array memory",
  PX_TAG_ERR_ARRAY_MISMATCH: "Error: array mismatch",
  PX_TAG_ERR_ARRAY_PARITY: "Error: array parity",
  PX_TAG_ERR_ARRAY_SPARE_FAILED: "Error: array spare failed",
  PX_TAG_ERR_BAD_FW_FOR_16MB_CACHE: "Error: bad firmware for 16 MB cache",
  PX_TAG_ERR_BATTERY_FAILED: "Error: battery failed",
  PX_TAG_ERR_BATTERY_LOW: "Error: battery low",
  PX_TAG_ERR_BIG_LOG_DRIVE_CANNOT_EDIT: "Error: big logical drive cannot edit",
  PX_TAG_ERR_CACHE_POSTED_WRITE_MISMATCH: "Error: cache posted write mismatch",
  PX_TAG_ERR_COMMUNICATIONS: "Error: communications",
  PX_TAG_ERR_CONTROLLER: "Error: controller",
  PX_TAG_ERR_CONTROLLER_COMMUNICATIONS: "Error: controller communications",
  PX_TAG_ERR_CONTROLLER_DROPPED: "Error: controller dropped",
  PX_TAG_ERR_CONTROLLER_HAS_NO_MORE_LOG_DRIVES: "Error: controller has no more logical drives",
  PX_TAG_ERR_CONTROLLER_INIT: "Error: controller init",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_CACHE_FAILURE: "Error: controller redundant cache failure",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_CACHE_SIZE_MISMATCH: "Error: controller redundant cache size mismatch",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_DRIVE_DISPARITY: "Error: controller redundant drive disparity",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_EXPANSION_IN_PROGRESS: "Error: controller redundant expansion in progress",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_FIRMWARE_MISMATCH: "Error: controller redundant firmware mismatch",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_ICL_NOT_ESTABLISHED: "Error: controller redundant ICL not established",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_INVALID_DRIVE_FOR_REDUNDANCY: "Error: controller redundant invalid drive for redundancy",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_MODEL_MISMATCH: "Error: controller redundant model mismatch",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_NOT_EDITABLE: "Error: controller redundant not editable",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_NOT_INSTALLED: "Error: controller redundant not installed",
  PX_TAG_ERR_CONTROLLER_REDUNDANT_UNKNOWN_REASON: "Error: controller redundant unknown reason",
  PX_TAG_ERR_CONTROLLER_SAVE: "Error: controller save",
  PX_TAG_ERR_FAILSAFE_MISCONFIGURED: "Error: failsafe misconfigured",
  PX_TAG_ERR_FIRMWARE_SETTINGS_WRONG: "Error: firmware settings wrong",
  PX_TAG_ERR_INTERIM_RECOVERY: "Error: interim recovery",
  PX_TAG_ERR_INTERNAL: "Error: internal",
  PX_TAG_ERR_INVALID_CACHE_CONFIGURATION: "Error: invalid cache configuration",
  PX_TAG_ERR_INVALID_POWER_SUPPLY_REVISION_NUMBER: "Error: invalid power supply revision number",
  PX_TAG_ERR_LOG_DRIVE_FAILED: "Error: logical drive failed",
  PX_TAG_ERR_NO_CONTROLLERS: "Error: no controllers",
  PX_TAG_ERR_NO_DRIVES: "Error: no drives",
  PX_TAG_ERR_NO_PHYSICAL_DRIVES_WITH_WRITE_CACHE: "Error: no physical drives with write cache",
  PX_TAG_ERR_OPTIONAL_SIMM_FAILED: "Error: optional SIMM failed",
  PX_TAG_ERR_PHYS_DRIVE_FAILED: "Error: physical drive failed",
  PX_TAG_ERR_PHYS_DRIVE_MISCONNECTED: "Error: physical drive misconnected",
  PX_TAG_ERR_PHYS_DRIVE_STAMP: "Error: physical drive stamp",
  PX_TAG_ERR_RESOURCE_CANNOT_LOCATE_SOURCE: "Error: resource cannot locate source",
  PX_TAG_ERR_RESOURCE_DISCONNECTED_FROM_SOURCE: "Error: resource disconnected from source",
  PX_TAG_ERR_RESOURCE_FAILED: "Error: resource failed",
  PX_TAG_ERR_RESOURCE_OBSOLETE: "Error: resource obsolete",
  PX_TAG_ERR_SOME_PHYSICAL_DRIVES_LACK_WRITE_CACHE: "Error: some physical drives lack write cache",
  PX_TAG_ERR_SOURCE_CANNOT_LOCATE_RESOURCE: "Error: source cannot locate resource",
  PX_TAG_ERR_SOURCE_FAILED: "Error: source failed",
  PX_TAG_ERR_SPARE_DRIVE_MISCONNECTED: "Error: spare drive misconnected",
  PX_TAG_ERR_TOO_MANY_ARRAYS: "Error: too many arrays",
  PX_TAG_ERR_TOO_MANY_LOG_DRIVES: "Error: too many logical drives",
  PX_TAG_ERR_TWO_HOST_SAME_LOOP: "Error: two host same loop",
  PX_TAG_ERR_WRONG_DRIVE_REPLACED: "Error: wrong drive replaced",
  PX_TAG_EXPAND: "Expand",
  PX_TAG_EXPANDING: "Expanding",
  PX_TAG_EXPAND_ARRAY: "Expand array",
  PX_TAG_EXPAND_ARRAY_DESC: "Expand array",
  PX_TAG_EXPAND_EXISTING_ARRAYS: "Expand existing arrays",
  PX_TAG_EXPAND_EXISTING_ARRAYS_DESC: "Expand existing arrays",
  PX_TAG_EXPAND_PRIORITY: "Expand priority",
  PX_TAG_EXPRESS_CONFIG: "Express configuration",
  PX_TAG_EXPRESS_CONFIG_DESC: "Express configuration",
  PX_TAG_EXTEND_LDRIVE: "Extend logical drive",
  PX_TAG_EXTEND_LDRIVE_DESC: "Extend logical drive",
  PX_TAG_EXTERNAL: "External",
  PX_TAG_FAILED: "Failed",
  PX_TAG_FAILED_PDRIVES: "Failed physical drives",
  PX_TAG_FAST_SCSI: "Fast SCSI",
  PX_TAG_FAULT_TOLERANCE: "Fault tolerance",
  PX_TAG_FCAL: "FC-AL",
  PX_TAG_FENDRASK: "Fendrask",
  PX_TAG_FIBRE_GLISSOM: "DV6000/6100",
  PX_TAG_FIBRE_SKORREL: "Fibre Skorrel",
  PX_TAG_FIBRE_TRAMONTEL_EL: "WRA2200",
  PX_TAG_FIRMWARE_MISMATCH: "Firmware mismatch",
  PX_TAG_FIRMWARE_VERSION: "Firmware version",
  PX_TAG_GENERIC_HBA: "Generic host adapter",
  PX_TAG_HARDWARE_REVISION: "Hardware revision",
  PX_TAG_HBA_ADAPTER_ID: "Host adapter adapter ID",
  PX_TAG_HBA_A_L_P_A: "Host adapter A L P A",
  PX_TAG_HBA_SLOT_NUMBER: "Host adapter slot number",
  PX_TAG_HEADS: "Heads",
  PX_TAG_HIGH: "High",
  PX_TAG_HIGH_EXPAND_DESC: "High expand",
  PX_TAG_HIGH_REBUILD_DESC: "High rebuild",
  PX_TAG_HOST_CONTROLLERS_WITH_ACCESS: "Host controllers with access",
  PX_TAG_ICL_NOT_ESTABLISHED: "ICL not established",
  PX_TAG_INACTIVE: "Inactive",
  PX_TAG_INTERIM_RECOVERY_MODE: "Interim recovery mode",
  PX_TAG_INTERNAL: "Internal",
  PX_TAG_INVAID_FIRMWARE_IMAGE: "Invaid firmware image",
  PX_TAG_INVALID_DRIVE_FOR_REDUNDANCY: "Invalid drive for redundancy",
  PX_TAG_INVALID_TAG: "Invalid tag",
  PX_TAG_LB: "Express",
  PX_TAG_LB_CONFIGURED: "Express configured",
  PX_TAG_LB_UNCONFIGURED: "Express unconfigured",
  PX_TAG_LDRIVE: "Logical drive ",
  PX_TAG_LDRIVE_NAME: "Logical Drive \x3c0id> (\x3c1size>, \x3c2raid>)",
  PX_TAG_LOCAL: "Local",
  PX_TAG_LOCATION: "Location",
  PX_TAG_LOCKED_BY_OTHER_MACHINE: "Locked by other machine",
  PX_TAG_LOCKED_BY_OTHER_USER: "Locked by other user",
  PX_TAG_LOCK_ERROR: "Lock error",
  PX_TAG_LOCK_EXPIRED: "Lock expired",
  PX_TAG_LOCK_FAILED_ON_SAVE: "Lock failed on save",
  PX_TAG_LOCK_FREE: "Lock free",
  PX_TAG_LOGDRV_MAX_ACL_ENTRIES_REACHED: "Logical drive maximum access list entries reached",
  PX_TAG_LOG_DRIVE_CANNOT_TRANSFORM_FAILED_DRIVE: "Logical drive cannot transform failed drive",
  PX_TAG_LOG_DRIVE_CANNOT_TRANSFORM_MOVED_DRIVE: "Logical drive cannot transform moved drive",
  PX_TAG_LOG_DRIVE_CANNOT_TRANSFORM_REBUILDING_DRIVE: "Logical drive cannot transform rebuilding drive",
  PX_TAG_LOG_DRIVE_CANNOT_TRANSFORM_UNCONFIGURED_DRIVE: "Logical drive cannot transform unconfigured drive",
  PX_TAG_LOG_DRIVE_DATA_LOSS_DUE_TO_GEOMETRY_CHANGE: "Logical drive data loss due to geometry change",
  PX_TAG_LOG_DRIVE_INVALID_DECREASE_IN_OFFSET: "Logical drive invalid decrease in offset",
  PX_TAG_LOG_DRIVE_INVALID_INCREASE_IN_OFFSET: "Logical drive invalid increase in offset",
  PX_TAG_LOG_DRIVE_INVALID_STRIPE_SIZE: "Logical drive invalid stripe size",
  PX_TAG_LOG_DRIVE_MAX_EXTENSION_SIZE_REACHED: "Logical drive maximum extension size reached",
  PX_TAG_LOG_DRIVE_MAX_PHYSICAL_DRIVE_LIMIT_REACHED_FOR_RAID_MIGRATION: "Logical drive maximum physical drive limit reached for RAID migration",
  PX_TAG_LOG_DRIVE_NOT_AVAILABLE: "Logical drive not available",
  PX_TAG_LOG_DRIVE_NO_PHYS_DRIVES: "Logical drive no physical drives",
  PX_TAG_LOG_DRIVE_RAID0_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "Logical drive RAID 0 maximum physical drive limit reached",
  PX_TAG_LOG_DRIVE_RAID0_SPARE: "Logical drive RAID 0 spare",
  PX_TAG_LOG_DRIVE_RAID1_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "Logical drive RAID 1+0 maximum physical drive limit reached",
  PX_TAG_LOG_DRIVE_RAID4_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "Logical drive RAID 4 maximum physical drive limit reached",
  PX_TAG_LOG_DRIVE_RAID5_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "Logical drive RAID 5 maximum physical drive limit reached",
  PX_TAG_LOG_DRIVE_REBUILDING: "Logical drive rebuilding",
  PX_TAG_LOG_DRIVE_TOO_BIG: "Logical drive too big",
  PX_TAG_LOG_DRIVE_TOO_SMALL: "Logical drive too small",
  PX_TAG_LOG_DRIVE_TRANSFORMING: "Logical drive transforming",
  PX_TAG_LOG_DRIVE_UNKNOWN_FAULT_TOLERANCE: "Logical drive unknown fault tolerance",
  PX_TAG_LOG_DRIVE_VERSION_MISMATCH: "Logical drive version mismatch",
  PX_TAG_LOG_DRIVE_ZPR_MAX_PHYSICAL_DRIVE_LIMIT_REACHED: "Logical drive ADG maximum physical drive limit reached",
  PX_TAG_LOW: "Low",
  PX_TAG_LOW_EXPAND_DESC: "Low expand",
  PX_TAG_LOW_REBUILD_DESC: "Low rebuild",
  PX_TAG_MEDIUM: "Medium",
  PX_TAG_MEDIUM_EXPAND_DESC: "Medium expand",
  PX_TAG_MEDIUM_REBUILD_DESC: "Medium rebuild",
  PX_TAG_MEMORY_ON_CONTROLLER: "Memory on controller",
  PX_TAG_MIGRATE_IF_NECESSARY: "Migrate if necessary",
  PX_TAG_MIGRATE_LDRIVE: "Migrate logical drive",
  PX_TAG_MIGRATE_LDRIVE_DESC: "Migrate logical drive",
  PX_TAG_MIGRATE_NO_RAID1_DRIVES_DESC: "Migrate no RAID 1+0 drives",
  PX_TAG_MIGRATE_RAID1_DRIVES_DESC: "Migrate RAID 1+0 drives",
  PX_TAG_MODEL: "Model",
  PX_TAG_MODEL_MISMATCH: "Model mismatch",
  PX_TAG_MODIFY_ARRAY: "Modify array",
  PX_TAG_MORE_INFO: "More information",
  PX_TAG_MORE_INFO_FOR: "More information for",
  PX_TAG_NARROW: "Narrow",
  PX_TAG_NEGOTIATED_WIDTH: "Negotiated width",
  PX_TAG_NO: "No",
  PX_TAG_NONE: "None",
  PX_TAG_NOT_CONFIGURED: "Not configured",
  PX_TAG_NOT_READY: "Not ready",
  PX_TAG_NO_MIGRATION: "No migration",
  PX_TAG_NO_SAVE_DESC: "Leave the controller as it is",
  PX_TAG_NO_SOURCE_RESOURCE_ASSOCIATION: "No source resource association",
  PX_TAG_NO_SPARE_DESC: "Assign no spare drive",
  PX_TAG_NUMBER_OF_ARRAYS: "Number of arrays",
  PX_TAG_NUMBER_OF_LOGICAL_DRIVES: "Number of logical drives",
  PX_TAG_NUMBER_OF_PHYSICAL_DRIVES: "Number of physical drives",
  PX_TAG_OFFLINE: "Offline",
  PX_TAG_OK: "OK",
  PX_TAG_ONLINE: "Online",
  PX_TAG_ONLINE_ACTIVE_SPARE_DRIVE: "Online active spare drive",
  PX_TAG_ONLINE_SPARE_DRIVE: "Online spare drive",
  PX_TAG_PARITY_INITIALIZING: "Parity initializing",
  PX_TAG_PCI_32: "PCI 32",
  PX_TAG_PCI_64: "PCI 64",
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
  PX_TAG_PDRIVE_NAME_ACTIVE_SPARE: "\x3c0size> active spare at \x3c1location>",
  PX_TAG_PDRIVE_NAME_SPARE: "\x3c0size> spare drive at \x3c1location>",
  PX_TAG_PDRIVE_NAME_UNASSIGNED: "\x3c0size> unassigned drive at \x3c1location>",
  PX_TAG_PHYS_DRV_MISCONNECTED: "Physical drive misconnected",
  PX_TAG_PORT: "Port ",
  PX_TAG_PRESENT: "Present",
  PX_TAG_PRIMARY: "Primary",
  PX_TAG_QUENDAL_DISABLE_DESC: "Quendal disable",
  PX_TAG_QUENDAL_ENABLE_DESC: "Quendal enable",
  PX_TAG_QUEUED_FOR_EXPANSION: "Queued for expansion",
  PX_TAG_QUEUED_FOR_REBUILDING: "Queued for rebuilding",
  PX_TAG_RAID0: "RAID 0",
  PX_TAG_RAID0_DESC: "RAID 0",
  PX_TAG_RAID1: "RAID 1+0",
  PX_TAG_RAID1_DESC: "RAID 1+0",
  PX_TAG_RAID4: "RAID 4",
  PX_TAG_RAID4_DESC: "RAID 4",
  PX_TAG_RAID5: "RAID 5",
  PX_TAG_RAID5_DESC: "RAID 5",
  PX_TAG_RAIDZPR: "RAID ADG",
  PX_TAG_RAIDZPR_DESC: "RAID ADG",
  PX_TAG_RAID_ARRAY_ID: "RAID array ID",
  PX_TAG_RAID_ARRAY_SERIAL_NUMBER: "RAID array serial number",
  PX_TAG_RAID_ZPR_STATUS: "RAID ADG status",
  PX_TAG_READ: "Read",
  PX_TAG_READ_CACHE_SIZE: "Read cache size",
  PX_TAG_REBUILDING: "Rebuilding",
  PX_TAG_REBUILD_PRIORITY: "Rebuild priority",
  PX_TAG_RECONFIGURE: "Reconfigure",
  PX_TAG_REDUNDANCY_STATUS: "Redundancy status",
  PX_TAG_REDUNDANT_PATH: "Redundant path",
  PX_TAG_REDUNDANT_SLOT: "Redundant slot",
  PX_TAG_REDUNDANT_TYPE: "Redundant type",
  PX_TAG_REFRESH: "Refresh",
  PX_TAG_REMOTE: "Remote",
  PX_TAG_REMOVE_SPARE_ARRAY: "Remove spare array",
  PX_TAG_REMOVE_SPARE_ARRAY_DESC: "Remove spare array",
  PX_TAG_REPLICA_STATE_OK: "Replica state OK",
  PX_TAG_RESOURCE_CANNOT_LOCATE_SOURCE: "Resource cannot locate source",
  PX_TAG_RESOURCE_DISCONNECTED_FROM_SOURCE: "Resource disconnected from source",
  PX_TAG_RESOURCE_FAILED: "Resource failed",
  PX_TAG_RESOURCE_VOLUME_NAME: "Resource volume of \x3c0source>",
  PX_TAG_RESOURCE_VOLUME_NOT_AVAILABLE: "Resource volume not available",
  PX_TAG_RESOURCE_VOLUME_OBSOLETE: "Resource volume obsolete",
  PX_TAG_RESOURCE_VOLUME_OBSOLETE_FAILED: "Resource volume obsolete failed",
  PX_TAG_SCSI_ID: "ID ",
  PX_TAG_SEC: " seconds",
  PX_TAG_SECONDARY: "Secondary",
  PX_TAG_SECTORS_PER_TRACK: "Sectors per track",
  PX_TAG_SECZ: " seconds",
  PX_TAG_SERIAL_NUMBER: "Serial number",
  PX_TAG_SET_BOXNAME: "Set boxname",
  PX_TAG_SET_CACHE_RATIO: "Set cache ratio",
  PX_TAG_SET_EXPAND_PRIORITY: "Set expand priority",
  PX_TAG_SET_LDRIVE_CACHE: "Set logical drive cache",
  PX_TAG_SET_REBUILD_PRIORITY: "Set rebuild priority",
  PX_TAG_SIZE: "Size",
  PX_TAG_SLOT_NUMBER: "Slot number",
  PX_TAG_SNAPSHOT_RESOURCE_VOLUME: "Snapshot resource volume",
  PX_TAG_SOURCE_CANNOT_LOCATE_RESOURCE: "Source cannot locate resource",
  PX_TAG_SOURCE_FAILED: "Source failed",
  PX_TAG_SOURCE_VOLUME: "Source volume",
  PX_TAG_SOURCE_VOLUME_NOT_AVAILABLE: "Source volume not available",
  PX_TAG_SPARE_MANAGEMENT: "Spare management",
  PX_TAG_SPARE_MANAGEMENT_DESC: "Spare management",
  PX_TAG_STATUS: "Status",
  PX_TAG_STRIPE_SIZE: "Stripe size",
  PX_TAG_STRIPE_SIZE_VALUE: "\x3c0size>",
  PX_TAG_SURFACE_SCAN_DELAY: "Surface scan delay",
  PX_TAG_SWITCH_CONFIG: "Switch configuration",
  PX_TAG_SWITCH_CONFIG_DESC: "Switch configuration",
  PX_TAG_SWITCH_NAME: "Switch name",
  PX_TAG_SWITCH_SAVE_ERROR: "Switch save error",
  PX_TAG_SWITCH_SLOT: "Switch slot",
  PX_TAG_SW_UTILITY_TEXT_DESC: "Switch utility text",
  PX_TAG_SW_YELMO_CONFIG: "Ostrevo QV switch configuration",
  PX_TAG_SW_YELMO_CONFIG_DESC: "Ostrevo QV switch configuration",
  PX_TAG_SYSTEM_BOARD: "System board",
  PX_TAG_TAPE_AT: "Tape drive at ",
  PX_TAG_TAPE_DRIVE_NAME: "Tape drive, port \x3c0bus> ID \x3c1id>",
  PX_TAG_TEMP_DISABLE: "Temp disable",
  PX_TAG_TRANSFER_SPEED: "Transfer speed",
  PX_TAG_UB: "Assisted",
  PX_TAG_UB_CONFIG: "Assisted configuration",
  PX_TAG_ULTRA2_SCSI: "Ultra2 SCSI",
  PX_TAG_ULTRA3_SCSI: "Ultra3 SCSI",
  PX_TAG_ULTRA4_SCSI: "Ultra4 SCSI",
  PX_TAG_ULTRA_SCSI: "Ultra SCSI",
  PX_TAG_UNAVAILABLE: "Unavailable",
  PX_TAG_UNKNOWN_CHOICE: "Unknown choice",
  PX_TAG_UNKNOWN_CONTROLLER: "Unknown controller",
  PX_TAG_UNKNOWN_FAILURE: "Unknown failure",
  PX_TAG_UNKNOWN_REPLICA_ERROR: "Unknown replica error",
  PX_TAG_UNKNOWN_SIZE: "Unknown size",
  PX_TAG_UNUSED_SPACE_NAME: "Unused space (\x3c0size>)",
  PX_TAG_UNUSED_SPACE_NAME_DETAILED: "Unused space of array \x3c0id> (\x3c1size>)",
  PX_TAG_UNUSED_SPACE_ON_ARRAY: "Unused space on array",
  PX_TAG_VLPV2_DISABLE_DESC: "Selective storage presentation disable",
  PX_TAG_VLPV2_ENABLE_DESC: "Selective storage presentation enable",
  PX_TAG_VLP_DISABLE_DESC: "Selective storage presentation disable",
  PX_TAG_VLP_ENABLE_DESC: "Selective storage presentation enable",
  PX_TAG_VLP_HBA: "Selective storage presentation host adapter",
  PX_TAG_VLP_SETTINGS: "Selective storage presentation settings",
  PX_TAG_VLP_SETTINGS_DESC: "Selective storage presentation settings",
  PX_TAG_VLP_STATUS: "Selective storage presentation status",
  PX_TAG_WARN_ACCESS_REMOVED_FROM_LOGICAL_DRIVE: "Warning access removed from logical drive",
  PX_TAG_WARN_ARRAY_DISABLED: "Warning array disabled",
  PX_TAG_WARN_BATTERY_LOW: "Warning battery low",
  PX_TAG_WARN_BIG_LOG_DRIVE: "Warning big logical drive",
  PX_TAG_WARN_CACHE_DISABLED_SINCE_ZPR_ENABLER_MISSING: "Warning cache disabled since ADG enabler missing",
  PX_TAG_WARN_CONTROLLER_REDUNDANT_CACHE_SIZE_MISMATCH: "Warning controller redundant cache size mismatch",
  PX_TAG_WARN_CREATE_NT_DRIVE_LIMIT: "Warning create nt drive limit",
  PX_TAG_WARN_INIT_NT_DRIVE_LIMIT: "Warning init nt drive limit",
  PX_TAG_WARN_LOG_DRIVE_EXPANDING: "Warning logical drive expanding",
  PX_TAG_WARN_LOG_DRIVE_NOT_AVAILABLE: "Warning logical drive not available",
  PX_TAG_WARN_LOG_DRIVE_REBUILDING: "Warning logical drive rebuilding",
  PX_TAG_WARN_NON_ZORVAN_DRIVE: "Warning non zorvan drive",
  PX_TAG_WARN_ONLINE: "Warning online",
  PX_TAG_WARN_PARITY_INITIALIZATION_NOT_COMPLETE: "Warning parity initialization not complete",
  PX_TAG_WARN_READY_EXPAND: "Warning ready expand",
  PX_TAG_WARN_READY_RECOVERY: "Warning ready recovery",
  PX_TAG_WARN_RESOURCES_LOW: "Warning resources low",
  PX_TAG_WARN_SIZE_CHANGE_FOR_ALIGNMENT: "Warning size change for alignment",
  PX_TAG_WARN_SIZE_TOO_SMALL_FOR_GEOMETRY: "Warning size too small for geometry",
  PX_TAG_WARN_SYS_MGMT_DRIVER_NOT_LOADED: "Warning sys mgmt driver not loaded",
  PX_TAG_WARN_UNKNOWN_ZORVAN_DRIVE: "Warning unknown zorvan drive",
  PX_TAG_WARN_VALID_ARRAY_DATA: "Warning valid array data",
  PX_TAG_WIDE: "Wide",
  PX_TAG_WRITE: "Write",
  PX_TAG_WRITE_CACHE_SIZE: "Write cache size",
  PX_TAG_WRONG_DRIVE_REPLACED: "Wrong drive replaced",
  PX_TAG_YES: "Yes",
  PX_TAG_YES_SAVE_DESC: "Save the new configuration to the controller",
  PX_TAG_YES_SPARE_DESC: "Assign a spare drive to the arrays",
  PX_TAG_ZORVAN_PRODUCT_ID: "Zorvan product ID",
  PX_TAG_ZORVAN_VENDOR_ID: "Zorvan vendor ID"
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
// around unit names ("<!=/ZAK-QV/GB=Message>GB<!/GB>") leave only their text, and the percent sign
// that pages write as "&#37" (so that no formatting step takes it) is a percent sign again.
function zakHtml(text) {
  return zakEscape(String(text).replace(/<!=[^>]*>|<!\/[^>]*>/g, "").replace(/&#37;?/g, "%"))
    .replace(/&lt;br&gt;/gi, "<br>");
}

// A text with "<N...>" placeholders filled from the parameters; with `rest`, parameters without a
// place follow (a message and its code), else they are left out (a property row's unused places).
function zakFormat(text, parms, rest) {
  var used = {};
  var out = String(text).replace(/<(\d)[A-Za-z_]*> ?/g, function (all, index) {
    var i = parseInt(index, 10);
    used[i] = true;
    return i < parms.length ? String(parms[i]) + (all.charAt(all.length - 1) == " " ? " " : "") : "";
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

// The text a tree row shows: its text nodes, without the scripts that wrote them.
function zakShownText(node) {
  var text = "";
  for (var child = node.firstChild; child; child = child.nextSibling) {
    if (child.nodeType == 3) text += child.nodeValue;
    else if (child.nodeType == 1 && child.tagName != "SCRIPT") text += zakShownText(child);
  }
  return text;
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
}

// ---- posting ----

var focusTag = "";
var userTag = "";

function zakPost(action, fields) {
  var form = document.createElement("form");
  form.method = "POST";
  form.action = action;
  var all = [["SOURCE", typeof zakRow == "undefined" ? "" : zakRow], ["FOCUS", focusTag], ["TAG", userTag]]
    .concat(fields || []);
  // The commands this step always posts (the template's list), "@FOCUS" standing for the focus.
  if (action == zakNext && typeof zakFields != "undefined")
    for (var f = 0; f < zakFields.length; f++)
      all.push([zakFields[f][0], zakFields[f][1] == "@FOCUS" ? focusTag : zakFields[f][1]]);
  for (var i = 0; i < all.length; i++) {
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

// ---- rendering ----

function zakHeader() {
  var header = document.getElementById("zakHeader");
  if (!header) return;
  header.innerHTML = "<img src='images/TolvLogo.gif' alt='Ostrevo QV' width=159 height=70> " +
    "<span id='zakTitle'>Ostrevo QV " + zakEscape(typeof zakVersion == "undefined" ? "" : zakVersion) + "</span>" +
    (typeof zakRow == "undefined" ? "" : " <span id='zakRowName'>" + zakEscape(zakRow) + "</span>");
}

// Whether the page wrote the variable (asking does not read its value).
function zakDefined(name) { return Object.prototype.hasOwnProperty.call(window, name); }

// The choices, messages and property rows of the page, with the inputs the form posts.
function zakRenderOptions(body) {
  var count = zakDefined("numChoices") ? numChoices : option.length;
  var multiple = zakDefined("offcommand");
  var list = document.createElement("div");
  list.id = "zakOptions";
  var rows = document.createElement("table");
  rows.className = "zakProperties";
  for (var i = 0; i < count; i++) {
    var o = option[i];
    if (!o) continue;
    if (o.first !== undefined) {
      var tr = rows.insertRow(-1);
      tr.insertCell(-1).innerHTML = zakHtml(zakText(o.first, false));
      tr.insertCell(-1).innerHTML = zakHtml(zakText(o.second, false));
      continue;
    }
    var line = document.createElement("div");
    if (o.messageType !== undefined) {
      line.className = "zakMessage " + (o.messageType == 0 ? "zakError" : o.messageType == 1 ? "zakWarning" : "");
      line.innerHTML = zakHtml(zakText(o.name)) + (o.errorCode ? " (" + zakEscape(o.errorCode) + ")" : "");
      list.appendChild(line);
      continue;
    }
    var input = document.createElement("input");
    input.type = multiple ? "checkbox" : "radio";
    input.name = "zakChoice";
    // A configuration item (a controller of the choice page) is chosen by its focus.
    input.value = o.id !== undefined ? String(o.id) : o.focusTag !== undefined ? String(o.focusTag) : "";
    if (o.id === undefined && o.focusTag !== undefined) input.setAttribute("data-field", "NEW_FOCUS");
    input.checked = !!o.checked;
    input.setAttribute("data-initial", o.checked ? "1" : "0");
    if (o.link !== undefined) input.setAttribute("data-link", String(o.link));
    input.id = "zakChoice" + i;
    var label = document.createElement("label");
    label.htmlFor = input.id;
    var text = zakText(o.name);
    var description = o.description === undefined ? "" : zakText(o.description);
    if (description !== "" && description != text) text += " - " + description;
    label.innerHTML = zakHtml(text);
    line.appendChild(input);
    line.appendChild(label);
    list.appendChild(line);
  }
  var errors = zakDefined("numErrors") ? numErrors : 0;
  for (var e = 0; e < errors; e++) {
    if (!error[e]) continue;
    var message = document.createElement("div");
    message.className = "zakMessage zakError";
    message.innerHTML = zakHtml(zakText(error[e]));
    body.appendChild(message);
  }
  if (rows.rows.length) body.appendChild(rows);
  body.appendChild(list);
  if (zakDefined("maxSizeMB")) zakRenderSize(body);
}

// The size step of a logical drive: a size in MB within the range the page wrote.
function zakRenderSize(body) {
  var box = document.createElement("div");
  box.id = "zakSize";
  var label = document.createElement("label");
  label.htmlFor = "zakSizeInput";
  label.textContent = LoadString("PX_TAG_SIZE") + " (MB, " + minSizeMB + " - " + maxSizeMB + "): ";
  var input = document.createElement("input");
  input.type = "number";
  input.id = "zakSizeInput";
  input.min = String(minSizeMB);
  input.max = String(maxSizeMB);
  input.value = String(zakDefined("currentSizeMB") ? currentSizeMB : maxSizeMB);
  box.appendChild(label);
  box.appendChild(input);
  body.appendChild(box);
}

// The size to post, in sectors: nothing when the size shown was kept, the largest size exactly.
function zakSizeField() {
  var input = document.getElementById("zakSizeInput");
  if (!input) return null;
  var mb = parseInt(input.value, 10);
  if (isNaN(mb) || mb == currentSizeMB) return null;
  mb = Math.max(minSizeMB, Math.min(maxSizeMB, mb));
  var sectors = mb == maxSizeMB ? maxSizeBlocks : Math.max(minSizeBlocks, mb * 2048);
  return ["LDRIVE_SIZE", String(sectors)];
}

// What a page's renderer adds to the step (the defaults of a page without its own):
// zakStepReady answers false, after saying why on the page, when Next must not go on yet (a
// required choice missing, a warning not confirmed); zakStepFields gives the fields of the page's
// own inputs besides its choice list (lists, text and number fields).
var zakStepReady = function () { return true; };
var zakStepFields = function () { return []; };

function zakNextStep() {
  if (!zakStepReady()) return false;
  var fields = [];
  var action = typeof zakNext == "undefined" ? "LB-CONFIG.htm" : zakNext;
  var inputs = document.getElementsByName("zakChoice");
  for (var i = 0; i < inputs.length; i++) {
    var input = inputs[i];
    var was = input.getAttribute("data-initial") == "1";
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
  var size = zakSizeField();
  if (size) fields.push(size);
  fields = fields.concat(zakStepFields());
  return zakPost(action, fields);
}

function zakButtons(body) {
  var box = document.createElement("div");
  box.id = "zakButtons";
  var next = document.createElement("button");
  next.type = "button";
  next.id = "zakNextButton";
  // A page that only shows something (a property page) names where its button leads instead.
  next.textContent = zakDefined("zakNextText") ? zakNextText : "Next";
  next.onclick = zakNextStep;
  box.appendChild(next);
  // The controller's main task screen saves the working configuration and leaves the wizards.
  if (zakDefined("canSave")) {
    var save = document.createElement("button");
    save.type = "button";
    save.id = "zakSaveButton";
    save.textContent = "Save";
    save.disabled = canSave !== true;
    save.onclick = function () { return zakPost("UB-SAVING.htm", []); };
    box.appendChild(save);
    var exit = document.createElement("button");
    exit.type = "button";
    exit.id = "zakExitButton";
    exit.textContent = "Exit";
    exit.onclick = function () { return zakPost("LB-CONFIG.htm", []); };
    box.appendChild(exit);
  }
  body.appendChild(box);
}

// The step's heading and what it asks of the user, above its choices.
function zakTitles(body) {
  if (zakDefined("zakTitle") && zakTitle !== "") {
    var heading = document.createElement("h2");
    heading.id = "zakStepTitle";
    heading.textContent = zakTitle;
    body.appendChild(heading);
  }
  if (zakDefined("zakPrompt") && zakPrompt !== "") {
    var prompt = document.createElement("p");
    prompt.id = "zakPrompt";
    prompt.textContent = zakPrompt;
    body.appendChild(prompt);
  }
}

function zakPage() {
  zakHeader();
  var body = document.getElementById("zakBody");
  if (!body) return;
  if (zakDefined("redirect") && redirect === true) { zakPost(zakNext, []); return; }
  var tasks = document.createElement("div");
  tasks.id = "zakTasks";
  var view = document.getElementById("configView");
  if (!view) zakTitles(body);
  if (view) {
    body.appendChild(tasks);
    for (var key in oa) { if (oa[key].selectable) { HandleChange(key); break; } }
  }
  zakRenderOptions(body);
  if (!view) zakButtons(body);
  else if (zakDefined("isSavePossible")) zakSaveButton(body);
}

// The configuration view saves the working configuration when it has changes (the advanced
// actions change it in place).
function zakSaveButton(box) {
  var save = document.createElement("button");
  save.type = "button";
  save.id = "zakSaveButton";
  save.textContent = "Save";
  save.disabled = isSavePossible !== true;
  save.onclick = function () { return zakPost(/^AV-/.test(zakRow) ? "AV-SAVING.htm" : "UB-SAVING.htm", []); };
  box.appendChild(save);
}

function zakErrorPage() {
  zakHeader();
  var body = document.getElementById("zakBody");
  var message = document.createElement("p");
  message.id = "zakErrorText";
  message.className = "zakError";
  message.innerHTML = zakHtml(zakText(option)) || "An error occurred.";
  body.appendChild(message);
  var back = document.createElement("button");
  back.type = "button";
  back.textContent = "Back to the configuration";
  back.onclick = function () { zakPost("LB-CONFIG.htm", []); };
  body.appendChild(back);
}

function zakStart() {
  zakHeader();
  var note = document.getElementById("zakStarting");
  if (note) note.textContent = "Finding the array controllers...";
  document.getElementById("zakStartForm").submit();
}
