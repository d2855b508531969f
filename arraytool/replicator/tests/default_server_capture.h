// The capture of the default simulated server, as the capture page writes it for both of its
// controllers and the replicator writes it to a capture file.
#ifndef ZRV_ARRAYTOOL_REPLICATOR_TESTS_DEFAULT_SERVER_CAPTURE_H
#define ZRV_ARRAYTOOL_REPLICATOR_TESTS_DEFAULT_SERVER_CAPTURE_H

// The default server: slot 1 holds array A (drives 0-2 of port 0, spare 3) with a RAID 5 and a
// RAID 0 logical drive and leaves drive 4 of port 0 and drive 0 of port 1 unassigned; slot 3 holds
// array A (drives 0-1 of port 0, spare 2) with a RAID 1 logical drive and leaves drive 0 of port 1
// unassigned. The drives of port 0 sit in box 0 (bay = target + 1); port 1's are named by port + 1
// and target. Sizes are the logical drives' whole megabytes as the controller reports them.
inline const char *const DefaultServerCapture = R"(Action= Configure
Method= Custom

; Controller Specifications
; Controller Zorvan Kelda Array 535
Controller= Slot 1
ReadCache= 50
WriteCache= 50
RebuildPriority= Medium
ExpandPriority= Low
SurfaceScanDelay= 3
; Unassigned Drives 0:5,2:0

; Array Specifications
Array= A
Drive= 0:1,0:2,0:3
OnlineSpare= 0:4

; Logical Drive Specifications
LogicalDrive= 1
RAID= 5
Size= 3996
Sectors= 32
StripeSize= 16
ArraySwiftbay= Enable

; Logical Drive Specifications
LogicalDrive= 2
RAID= 0
Size= 2996
Sectors= 32
StripeSize= 16
ArraySwiftbay= Enable

; Controller Specifications
; Controller Zorvan Kelda Array 5800
Controller= Slot 3
ReadCache= 50
WriteCache= 50
RebuildPriority= Medium
ExpandPriority= Low
SurfaceScanDelay= 3
; Unassigned Drives 2:0

; Array Specifications
Array= A
Drive= 0:1,0:2
OnlineSpare= 0:3

; Logical Drive Specifications
LogicalDrive= 1
RAID= 1
Size= 3996
Sectors= 32
StripeSize= 16
ArraySwiftbay= Enable

)";

#endif
