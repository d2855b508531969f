// Records of configuration saves in progress, so that a save that never ended is not lost in
// silence.
//
// Before a save sends its first command to a controller, a record is written to a file of its own
// in the tool's state directory: the controller as a script names it, when and by which program
// the save began, the configuration the controller held and the one being saved. The file goes once
// the save has ended without an error. A record found later therefore means a save that did not
// end: the program was killed, or the controller failed or vanished part way, and the controller may
// hold part of the new configuration. The record stays until a save of that controller completes or
// the user removes its file.
//
// The state directory is the value of YELMO_STATE_DIR, by default /var/spool/zorvan/yelmo (a host
// path, taken under ZRV_ROOT); it is made with mode 0700 and records are 0600 files named
// "save-" and the controller's serial number (characters other than letters, digits, "-" and "_"
// written as "_"). A record is written to a new file that then replaces the old one, so a reader
// never sees half of one.
#ifndef ZRV_ARRAYTOOL_SERVICES_SAVE_RECORDS_H
#define ZRV_ARRAYTOOL_SERVICES_SAVE_RECORDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QScsiController;

namespace SaveRecords {

// The code of the error service's entry for a save of the controller that did not end. It has no
// text of the page texts: the entry carries its own message (`pageMessage`).
constexpr std::int32_t InterruptedSave = 2566;
// The code of a save refused before its first command: a drive it was to use has failed or gone
// since the controller was read. The error's context is that drive.
constexpr std::int32_t DriveLostBeforeSave = 2567;

// The place of the drive the last `DriveLostBeforeSave` error named, as the views name it: its box
// and bay where the controller locates it in a box, else its port (counted from 1) and target.
// Written by the save and read by its error page on the request thread, under the request mutex.
struct DrivePlace {
  bool inBox = false;
  int first = 0, second = 0;
};
DrivePlace &lostDrivePlace();

struct Record {
  std::string path;       // the record's file
  std::string controller; // the controller as a script names it ("Slot 1")
  std::string started;    // local time the save began, "YYYY-MM-DD HH:MM:SS"
  std::string program;    // the program that saved
  long pid = 0;           // its process id
  std::string before;     // the configuration the controller held (`describe`)
  std::string saving;     // the configuration being saved
};

// The state directory under the host root.
std::string stateDirectory();

// What new records name as the saving program (process-wide; default "zrvyelmo").
void setProgram(const std::string &program);

// The record file of the controller (made current for the call): "save-" and its serial number, or
// the empty text when it reports none.
std::string recordPath(QScsiController &controller);

// The configuration of the controller (made current for the call) in a few words: its logical
// drives with their numbers and RAID levels, its arrays and their spares, for example "2 logical
// drives (1 RAID 5, 2 RAID 0) in 1 array with 1 spare" or "no logical drives".
std::string describe(QScsiController &controller);

// A save of one controller: the constructor writes the record (from the controller as it is held
// and the configuration to save) unless the two are alike; `completed` removes it. A save that
// never reaches `completed` leaves its record.
class SaveInProgress {
public:
  SaveInProgress(QScsiController &held, QScsiController &saving);
  SaveInProgress(const SaveInProgress &) = delete;
  SaveInProgress &operator=(const SaveInProgress &) = delete;
  void completed();

private:
  std::string path_;
};

// Every record of the state directory, in file-name order; unreadable files are skipped.
std::vector<Record> all();
// The record of the controller, when there is one.
std::optional<Record> find(QScsiController &controller);

// The line a starting program writes to standard error for a record.
std::string startReport(const Record &record);
// The message of the controller's page: the record and what the controller now holds.
std::string pageMessage(const Record &record, const std::string &nowHolds);
// Removes the record of the controller (made current for the call), as its page's Dismiss does;
// false when there was none.
bool dismiss(QScsiController &controller);

} // namespace SaveRecords

#endif
