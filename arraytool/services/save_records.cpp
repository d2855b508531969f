/*
 * Keeps one small file per controller while a configuration save runs, and reads such files back
 * to report saves that did not end. SaveInProgress describes both configurations, derives the file
 * from the serial number, prepares the directory and writes "key=value" lines; completed() removes
 * the file again. The functions all and find parse those lines into a Record, from which
 * startReport and pageMessage build their texts. The keys written by the constructor and those
 * looked up in readRecord must therefore stay the same. The program name is shared by the whole
 * process and guarded by a mutex.
 */
#include "services/save_records.h"

#include "base/qtr_string_dictionary.h"
#include "services/focussable_id_service.h"
#include "services/type_conversion.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "model/drives/logical_drive.h"
#include "model/drives/one_path_context.h"
#include "host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace SaveRecords {

namespace {

const char *const StateVariable = "YELMO_STATE_DIR";
const char *const DefaultStateDirectory = "/var/spool/zorvan/yelmo";
// Both recordPath, through fileNameOf, and the directory scan in all depend on this prefix.
const std::string RecordPrefix = "save-";

using SerialNumber = QCachedStringDataAtom<STRING, 32, QCmdSenseSubsystemInfo, 44>;

std::mutex programMutex;
std::string programName = "zrvyelmo";

std::string currentProgram() {
  // The name is copied while the lock is held, so a setProgram on another thread cannot change it
  // during the copy.
  std::lock_guard<std::mutex> lock(programMutex);
  return programName;
}

// A value on one line: line ends become blanks.
std::string oneLine(std::string text) {
  // A record has one field per line, so a line end inside a value would cut it short and could
  // begin another field when read back.
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

std::string fileNameOf(const std::string &serial) {
  std::string name = RecordPrefix;
  for (const char c : serial) {
    const auto u = static_cast<unsigned char>(c);
    // "AB 1/2" gives "save-AB_1_2". With "/" replaced, the name stays a single path component, and
    // with "." replaced it cannot be mistaken for a ".new" file, which all leaves out.
    name += (std::isalnum(u) || c == '-' || c == '_') ? c : '_';
  }
  return name;
}

std::string localTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// The directory, made when missing (0700); false when it cannot be made or is not a directory of
// root's alone.
bool makeStateDirectory(const std::string &directory) {
  std::string partial;
  std::stringstream parts(directory);
  std::string part;
  // Creates one level at a time: for "/var/spool/x" it tries "/var", "/var/spool" and
  // "/var/spool/x". Empty parts from a leading or doubled slash are skipped.
  while (std::getline(parts, part, '/')) {
    if (part.empty())
      continue;
    partial += "/" + part;
    // EEXIST is also the answer when a plain file has the name; the S_ISDIR test at the end turns
    // that case down for the last level.
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
  }
  ::chmod(directory.c_str(), 0700);
  struct stat st {};
  // The owner is compared with the effective user of this process, so a directory that belongs to
  // someone else gets no records.
  return ::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Writes the text to a new file beside the path and puts it in the path's place.
bool replaceFile(const std::string &path, const std::string &text) {
  // The new file lies in the same directory because rename replaces a file in one step only within
  // one file system. A leftover from an interrupted write is unlinked first, since O_EXCL would
  // otherwise make the open fail.
  const std::string fresh = path + ".new";
  ::unlink(fresh.c_str());
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  bool ok = true;
  // write may take fewer bytes than offered, so the loop goes on from done. An interrupted call is
  // repeated, and a result of 0 counts as failure, which keeps the loop from running forever.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    done += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // The record must be on disk before the controller changes.
  ok = ::fsync(fd) == 0 && ok;
  // close stands before "&& ok" so that the descriptor is released even after an earlier step
  // failed.
  ok = ::close(fd) == 0 && ok;
  // Until the rename succeeds the old record stays untouched, so a failed write does not cost the
  // earlier one.
  if (!ok || ::rename(fresh.c_str(), path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return false;
  }
  return true;
}

std::optional<Record> readRecord(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    // A read error ends the loop like the end of the file does; what was read up to then is still
    // parsed.
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splitting at the first "=" lets a value contain that character itself.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // The controller line decides whether the file counts as a record. Other missing lines give
  // empty texts, and a missing pid gives 0.
  if (!fields.count("controller"))
    return std::nullopt;
  Record record;
  record.path = path;
  record.controller = fields["controller"];
  record.started = fields["started"];
  record.program = fields["program"];
  record.pid = std::strtol(fields["pid"].c_str(), nullptr, 10);
  record.before = fields["held"];
  record.saving = fields["saving"];
  return record;
}

// The controller as a script names it ("Slot 1", "WWN ...", "SerialNumber ...").
std::string referenceName(QScsiController &controller) {
  auto context = std::make_unique<OnePathContext>();
  context->setController(&controller);
  std::shared_ptr<Service::GetService> ids =
      Service::createGet<Service::GetFocussableServiceInterface<Service::FocussableIDGetService>,
                         Service::FocussableIDGetService>(std::move(context));
  return QTR::QTRStringDictionary().controllerName(Service::TypeConversion::focusOf(controller).asText(), ids);
}

// What the save was doing: "changing A to B", or "writing A again" where a script cleared the
// configuration and built the same one.
std::string changeOf(const Record &record) {
  // The two descriptions are compared, not the configurations, so a change that describe does not
  // show also reads as writing again.
  if (record.before == record.saving)
    return "writing " + record.before + " again";
  return "changing " + record.before + " to " + record.saving;
}

std::string counted(std::size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string stateDirectory() {
  const char *value = std::getenv(StateVariable);
  // A variable that is set but empty counts as unset.
  return zrv::hostPath(value != nullptr && *value != '\0' ? value : DefaultStateDirectory);
}

void setProgram(const std::string &program) {
  std::lock_guard<std::mutex> lock(programMutex);
  // Line ends are removed here, which is why the constructor of SaveInProgress writes the name
  // without another oneLine.
  programName = oneLine(program);
}

std::string recordPath(QScsiController &controller) {
  const STRING value = SerialNumber(&controller.cache()).get();
  // strnlen stops at the width of the field, so a serial number that fills it without a closing
  // null is still bounded.
  const std::string serial(value.c_str(), strnlen(value.c_str(), value.width()));
  if (serial.empty())
    return {};
  return stateDirectory() + "/" + fileNameOf(serial);
}

DrivePlace &lostDrivePlace() {
  static DrivePlace place;
  return place;
}

std::string describe(QScsiController &controller) {
  const QTR::QTRStringDictionary words;
  std::string drives;
  std::size_t driveCount = 0, arrayCount = 0, spareCount = 0;
  for (QArray &array : controller.arrays()) {
    // Array entries without logical and physical drives are left out of the count, so they do not
    // show up in the text.
    if (array.logicalDriveCount() == 0 && array.physicalDriveCount() == 0)
      continue;
    ++arrayCount;
    spareCount += array.spareDrives().count();
    for (QLogicalDrive &drive : array.logicalDrives()) {
      // The post-increment counts the drive and leaves out the comma before the first one. Drive
      // numbers start at 0 inside and at 1 in the text: numbers 0 and 1 give "1 RAID ..., 2 RAID
      // ...".
      drives += (driveCount++ == 0 ? "" : ", ") + std::to_string(drive.getNumber() + 1) + " RAID " +
                words.getChoiceName(Service::TypeConversion::toRaidChoice(drive.getFaultTolerance()));
    }
  }
  if (driveCount == 0 && arrayCount == 0)
    return "no logical drives";
  // An array that has physical drives but no logical drive still counts: "no logical drives in 1
  // array".
  std::string text = driveCount == 0 ? std::string("no logical drives")
                                     : counted(driveCount, "logical drive", "logical drives") + " (" + drives + ")";
  text += " in " + counted(arrayCount, "array", "arrays");
  if (spareCount != 0)
    text += " with " + counted(spareCount, "spare", "spares");
  return text;
}

SaveInProgress::SaveInProgress(QScsiController &held, QScsiController &saving) {
  const std::string before = describe(held), after = describe(saving);
  bool changed = false;
  saving.hasConfigurationChanged(changed); // the state record reads with `saving` made current

  // On this and the other early returns path_ stays empty, so completed() removes nothing and the
  // save itself goes on without a record.
  if (!changed)
    return;
  // The serial number as either copy has read it (a copy that has not asks the controller).
  std::string path = recordPath(saving);
  if (path.empty())
    path = recordPath(held);
  if (path.empty() || !makeStateDirectory(stateDirectory()))
    return;
  const std::string text = "controller=" + oneLine(referenceName(held)) + "\nstarted=" + localTime() +
                           "\nprogram=" + currentProgram() + "\npid=" + std::to_string(::getpid()) +
                           "\nheld=" + oneLine(before) + "\nsaving=" + oneLine(after) + "\n";
  // The path is kept after a successful write alone, so completed() does not remove a file this
  // object did not write.
  if (replaceFile(path, text))
    path_ = path;
}

void SaveInProgress::completed() {
  if (!path_.empty())
    ::unlink(path_.c_str());
  // Clearing the path makes a second call do nothing, even if a later save has written a record of
  // the same name.
  path_.clear();
}

std::vector<Record> all() {
  std::vector<std::string> names;
  const std::string directory = stateDirectory();
  // A directory that cannot be opened, such as one not made yet, gives an empty list.
  if (DIR *dir = ::opendir(directory.c_str())) {
    while (const dirent *entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // The dot test leaves out "save-X.new", a file whose write may have been cut off.
      if (name.rfind(RecordPrefix, 0) == 0 && name.find('.') == std::string::npos)
        names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir promises no order, so the names are sorted to keep reports stable between runs.
  std::sort(names.begin(), names.end());
  std::vector<Record> records;
  for (const std::string &name : names)
    if (std::optional<Record> record = readRecord(directory + "/" + name))
      records.push_back(*record);
  return records;
}

std::optional<Record> find(QScsiController &controller) {
  const std::string path = recordPath(controller);
  // Without a serial number there is no file name to look for, so the answer is the same as for no
  // record.
  if (path.empty())
    return std::nullopt;
  return readRecord(path);
}

std::string startReport(const Record &record) {
  return "A configuration save did not end: " + record.program + " (process " + std::to_string(record.pid) +
         ") began it on controller " + record.controller + " at " + record.started + ", " + changeOf(record) +
         ". The controller may hold part of that change: check its configuration and save it again, or remove " +
         record.path + " to dismiss this report.";
}

std::string pageMessage(const Record &record, const std::string &nowHolds) {
  // The caller supplies nowHolds; a text from describe fits the wording, since the recorded
  // configurations come from there too.
  return "A configuration save of this controller did not end: " + record.program + " began it at " +
         record.started + ", " + changeOf(record) + ". The controller now holds " + nowHolds +
         ". Check the configuration and save it again, or dismiss this message (Dismiss removes " + record.path +
         ").";
}

bool dismiss(QScsiController &controller) {
  const std::string path = recordPath(controller);
  // An unlink that fails for another reason, such as missing rights, also answers false.
  return !path.empty() && ::unlink(path.c_str()) == 0;
}

} // namespace SaveRecords
