/* The array controllers' command set, as every program that speaks it sees it: the storage agents,
 * the event-log daemon, the plug-ins, the information manager, the array tool and the simulated
 * controllers that answer them.
 *
 * A controller command travels in a 10-byte block whatever carries it (the controller driver's
 * pass-through, the fibre driver's vorm request, an FCP command unit): byte 0 is the block kind
 * (read: data from the controller; write: data to it), byte 1 the unit, bytes 2-5 the block word
 * (P3-P6), byte 6 the command code and bytes 7-8 the transfer length, high byte first. Any other
 * byte 0 makes the block a plain SCSI command.
 *
 * The answers' layouts are each program's own business except where several read one field: those
 * fields are named here, by byte offset in the answer. */
#ifndef ZRV_ARRAY_COMMANDS_H
#define ZRV_ARRAY_COMMANDS_H

/* Byte 0 of a controller command block. */
#define ACMD_BLOCK_READ 0x26
#define ACMD_BLOCK_WRITE 0x27

/* Command codes (byte 6 of the block). */
#define ACMD_IDENTIFY_LOGICAL_DRIVE 0x10
#define ACMD_IDENTIFY_CONTROLLER 0x11
#define ACMD_SENSE_LOGICAL_DRIVE_STATUS 0x12
#define ACMD_IDENTIFY_PHYSICAL_DRIVE 0x15
#define ACMD_SET_DRIVE_TRAY_LEDS 0x16
#define ACMD_SENSE_DRIVE_TRAY_LEDS 0x17
#define ACMD_SENSE_CONFIGURATION 0x50
#define ACMD_SENSE_CONTROLLER_PARAMETERS 0x64
#define ACMD_SENSE_BUS_PARAMETERS 0x65
#define ACMD_SENSE_SUBSYSTEM_INFORMATION 0x66
#define ACMD_SENSE_REDUNDANT_PARAMETERS 0x82
#define ACMD_SPECIAL_INQUIRY 0x92 /* pass-through special inquiry */
#define ACMD_SENSE_MNP_ATTRIBUTES 0xA0
#define ACMD_SENSE_MNP_THRESHOLDS 0xA2
#define ACMD_SENSE_MNP_CONTROLLER_PAGE 0xA3
#define ACMD_SENSE_MNP_PARAMETERS 0xA4
#define ACMD_START_PERFORMANCE_MONITORING 0xA7
#define ACMD_SENSE_PERFORMANCE_DATA 0xA8
#define ACMD_SET_PERFORMANCE_PARAMETERS 0xA9
#define ACMD_SENSE_CACHE_STATUS 0xC1

/* Sense logical drive status (0x12, 1,024 bytes). */
#define ACMD_LDSTATUS_STATUS 0            /* u8: 0 ok, 1 failed, 2 not configured, 3 interim */
#define ACMD_LDSTATUS_FAILED_MAP 1        /* u32, short form of the failed-drive map */
#define ACMD_LDSTATUS_REMAINING 421       /* u32: sectors left of a rebuild or transformation */
#define ACMD_LDSTATUS_SPARE_STATUS 425    /* u8 */
#define ACMD_LDSTATUS_REBUILDING_DRIVE 426 /* u8 */
#define ACMD_LDSTATUS_SIZE 1024

#endif
