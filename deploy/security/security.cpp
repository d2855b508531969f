// security, the security sub-service: makes a remote NFS export or SMB share visible at the local
// kernel-source directory (KERNELSRC) when the deployment manager asks for a directory or file
// there, asking the user or the front end for the remote-access information it lacks.
#include "run_command.h"
#include "subservice_frame.h"
#include "remote_access.h"

#include "host_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace zrv::deploy::security {

namespace {

// Result codes of this sub-service.
enum : int32_t {
  SEC_NO_BUFFER = -105,
  SEC_NFS_MOUNT_POINT = -2007,
  SEC_BAD_KIND = -2008,
  SEC_MKDIR_FAILED = -2010,
  SEC_MOUNT_FAILED = -2011,
  SEC_NO_NFS = -2013,
  SEC_NO_SMB = -2022,
  SEC_NO_FILE = -2024,
  SEC_NO_DIRECTORY = -2025,
  SEC_NO_REMOTE_ACCESS = -2027,
  SEC_INFO_UNAVAILABLE = -2702,
  SEC_INFO_INCOMPLETE = -2703,
};

// Terminal sequences that erase the screen and move the cursor to the top left. They are put in
// front of a text only when the output goes to a console.
constexpr const char *kClear = "\x1b[2J\x1b[0;0H";
// Appended to a requested directory to decide whether the mount really delivered kernel sources:
// for /usr/src/linux the file looked for is /usr/src/linux/include/linux/kernel.h.
constexpr const char *kKernelProof = "/include/linux/kernel.h";
// Longest setting kept, applied alike to values from the input file, from prompts and from the
// front end. Longer ones are cut, not refused.
constexpr size_t kMaxValue = 127;

// Both mismatch texts take the requested path first and the local mount point second. The long one
// is for the console, the short one for other runs.
constexpr const char *MessageMountPointInvalid =
    "\n\nAn ERROR has occurred...\nRemote Filesystem: %s,\ncannot be mounted on Local Mount "
    "Point %s,\nPlease resolve this issue then re-execute this utility!\nInstallation of this "
    "component will FAIL.\n\n";
constexpr const char *LogMessageMountPointInvalid =
    "\n\nAn ERROR has occurred...\nRemote Filesystem: %s,\ncannot be mounted on Local Mount "
    "Point %s!\n\n";
// The menu numbers are stored unchanged as RemoteMethod, so renumbering the choices would break
// each test on that field. The placeholder takes the component name.
constexpr const char *PromptRemoteAccessMenu =
    "\n\nFiles necessary to complete the installation of the\n%s\nwere not found!\n\nThe KQ "
    "Linux Support Brasmere has the capability to access necessary\nfiles on a remote "
    "server.\n\nPlease select the preferred method to use to connect to the remote "
    "server:\n\n\t1) NFS\n\t2) SAMBA\n\t3) NONE (This will cause the installation of this "
    "component to fail)\n\n\tPlease enter a selection:=> ";
// Shown instead of the menu above when RemoteMethod is 4, that is, when settings for both methods
// are present.
constexpr const char *PromptRemoteAccessSelect =
    "\n\nThe Inputfile contains multiple methods for accessing the files required by the\n%s\n"
    "from a remote server.\n\nPlease select the preferred method to use to connect to the "
    "remote server:\n\n\t1) NFS\n\t2) SAMBA\n\t3) NONE (This will cause the installation of "
    "this component to fail)\n\n\tPlease enter a selection:=> ";
constexpr const char *PromptNFSRemoteServerName =
    "\n\nPlease enter the Name of the Remote NFS Server.\nPlease use the fully qualified "
    "hostname.\n(i.e. hostname.domain.topleveldomain)\n=> ";
constexpr const char *PromptNFSRemoteFilesystem =
    "\n\nPlease enter the Name for the Remote NFS Filesystem to be mounted.\n(i.e. "
    "/filesystem/path )\nNOTE: Filesystem MUST be exported 'no_root_squash' at Remote "
    "Server!\n=> ";
constexpr const char *PromptSAMBARemoteServerName =
    "\n\nPlease enter the Name of the Remote Server containing the Windows share,\nor SMB "
    "filesystem to be mounted. (Do not include // or \\\\.)\n=> ";
constexpr const char *PromptSAMBARemoteShareName =
    "\n\nPlease enter the Name of the Remote sharename/filesystem to be mounted.\nNOTE: MUST "
    "be listed as a sharename in /etc/smb.conf on the Remote Server,\nor, configured as a "
    "shared folder on a Windows system.\n=> ";
constexpr const char *PromptForRemoteUserName =
    "\n\nPlease enter the userid, or login name, for accessing\nthe remote server.=> ";
// The placeholder takes the user name that was stored just before this prompt is sent.
constexpr const char *PromptForRemotePassword =
    "\n\nPlease enter %s's password for accessing the\nremote server, (will not be "
    "displayed).=> ";
constexpr const char *PromptSAMBARemoteWorkgroup =
    "\n\nPlease enter the Name of the Workgroup for the Remote Server.\n(i. e. WORKGROUP, "
    "etc.)\n=> ";
constexpr const char *MessageYouSelectedNone =
    "\n\nYou have selected NOT to make Remote Access of the required file/directory "
    "available.\n\nAccordingly, this installation cannot be completed!\n\nIs this what you "
    "want? (Y/N) => ";
constexpr const char *LogMessageYouSelectedNone = "\n\nUser opted to NOT provide Remote Access.\n";
constexpr const char *MessageDeniedNFSAccess =
    "\n\nAn ERROR has occurred...\nWhile attempting to access:\n   %s filesystem, on server: "
    "%s\n\nPlease verify that the servername, and filesystem are entered "
    "correctly.\nInstallation of this component will FAIL.\n\n";
constexpr const char *LogMessageDeniedNFSAccess =
    "\n\nAn ERROR has occurred...\nWhile attempting to access:\n   %s filesystem, on server: "
    "%s\n\nPlease verify that the servername, and filesystem are entered correctly.\n\nThis "
    "installation will FAIL.";
constexpr const char *MessageDeniedSMBAccess =
    "\n\nAn ERROR has occurred...\nWhile attempting to access server:   %s\nas user: "
    "%s\n\nPlease verify that the userid, servername, and passwords are entered "
    "correctly.\nInstallation of this component will FAIL.\n\n";
constexpr const char *LogMessageDeniedSMBAccess =
    "\n\nAn ERROR has occurred...\nWhile attempting to access server: %s\nas user: %s\n\nPlease "
    "verify that the userid, servername, and passwords are entered correctly.\n\nThis "
    "installation will FAIL.";

// Fills in at most two placeholders. For a text with only one, the second argument is ignored, as
// printf allows for surplus arguments. Results longer than the buffer are cut. The format must be
// one of the constants above, never received text.
std::string format(const char *fmt, const std::string &a, const std::string &b = "") {
  char text[VRK_MAX_DATA / 2];
  std::snprintf(text, sizeof text, fmt, a.c_str(), b.c_str());
  return text;
}

// A setting counts as given from two characters on. This makes the single blank that the settings
// start with mean "not set", along with the empty string, and it also rules out a mount point of
// "/".
bool given(const std::string &s) { return s.size() >= 2; }

// A string shorter than the prefix gives false. An empty prefix matches everything, which is why
// callers comparing with the mount point test given() on it first.
bool startsWith(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The remote-access settings, shared by every handler thread.
struct Settings {
  // 1 is NFS, 2 is SMB, 3 is none and 4 means that both are configured and the user has to choose.
  // Reading an input file that names neither method leaves 0.
  int RemoteMethod = 3;
  // True once a full set of values for one method has been stored. On a console, locate() then
  // asks for nothing more.
  bool RemoteSetup = false;
  std::string NFSRemoteServerName = " ", NFSRemoteFilesystem = " ";
  std::string SAMBARemoteServerName = " ", SAMBARemoteShareName = " ", SAMBARemoteUserName = " ",
              SAMBARemotePassword = " ", SAMBARemoteWorkgroup = " ";
  // Taken from KERNELSRC by verifyRemoteAccess during each locate request that gets that far.
  // connection() compares with the stored value and does not read the variable itself.
  std::string LocalMountPoint;
  // Path of the latest locate request. For a directory request this is what gets compared with the
  // mount point.
  std::string RequestedResource;
  // Set when remoteMount had to create the mount point, so that cleanup after a failure leaves a
  // directory that was there before alone.
  bool CreatedLocalMP = false;
  // Number of prompt answers received. storeEntry uses it to pick the setting that an answer
  // belongs to.
  int RemoteStrCtr = 0;
};

// A provides flag: cleared by the listener when the manager refuses a code, read by handler
// threads.
struct Flag {
  const char *name;
  std::atomic<bool> value;
};

// Requests arrive through classify, which picks what is served, and serve, which hands them to
// connection() or locate(). Handler threads share settings_ and reach it through snapshot() and
// update(). No request to the manager is made while the lock is held, since a prompt may wait long
// for its answer.
class Security : public SubService {
public:
  const Profile &profile() const override { return profile_; }

  int parseInputFile(Frame &f) override;

  void connectionsOpened(Frame &f) override {
    // VerifyNFSSupport: the NFS server tools are present.
    struct stat st;
    // Index 4 is the NFS flag. This replaces its initial true before registration; afterwards
    // registrationAnswer can only lower it. While it is false, NFS connection requests are
    // answered with SEC_NO_NFS.
    flags_[4].value = ::stat(zrv::hostPath("/usr/sbin/rpc.mountd").c_str(), &st) == 0;
    // Registration follows at once.
    f.trace("Sending data to register the security sub-service.\n");
  }

  void registered(Frame &f) override {
    f.trace("Security--Send registration data complete.\n");
  }

  void registrationAnswer(Frame &f, const RegistrationRecord &record, int32_t rc) override;
  Disposition classify(Frame &f, const Packet &p) override;
  void serve(Frame &f, uint32_t opCode) override;

private:
  // -- settings access (short locked sections) --
  Settings snapshot() {
    // Returns a copy, so its values belong together but go stale. Code that has prompted or asked
    // the front end in between has to take a new one.
    std::lock_guard<std::mutex> g(mutex_);
    return settings_;
  }
  // Runs fn on the settings under the lock. The mutex is not recursive, so fn must not call
  // update() or snapshot(); values needed outside are copied out through captured variables.
  template <typename F>
  void update(F &&fn) {
    std::lock_guard<std::mutex> g(mutex_);
    fn(settings_);
  }
  bool console(Frame &f) { return f.options().noUserInterface; }

  int supportCheck(Frame &f, uint32_t code, int tries);
  bool checkedRequest(Frame &f, uint32_t code, const ItemWriter &w, Packet &ans, int &rc,
                      int tries = 50);
  int promptForNumber(Frame &f, const std::string &text, uint32_t length, int min, int max);
  int promptForString(Frame &f, const std::string &text, uint32_t length, bool password);
  int promptForYesNo(Frame &f, const std::string &text, uint32_t length);
  int outputData(Frame &f, const std::string &text, uint32_t length);
  int frontEndInformation(Frame &f);
  void storeEntry(Frame &f, const StringItem &entry, bool password);
  int getRemoteAccessInfo(Frame &f);

  int verifyRemoteAccess(Frame &f);
  int remoteMount(Frame &f);
  int verifySambaShare(Frame &f, const Settings &s);
  int dataAvailable(const std::string &path, int kind);
  bool makeMountPoint(const std::string &hostMountPoint);

  void connection(Frame &f, uint32_t opCode);
  void locate(Frame &f, uint32_t opCode);
  // The reply convention: the request's own header, ReturnCode = rc, no data.
  int reply(Frame &f, Packet &p, int32_t rc) {
    static const std::vector<unsigned char> none;
    return f.answer(p, rc, &none);
  }
  // plusOne decides whether the length word counts a terminating zero. locate() passes true for
  // directories and false for files.
  void showMismatch(Frame &f, const std::string &what, const std::string &mp, bool plusOne) {
    std::string text = console(f) ? std::string(kClear) + format(MessageMountPointInvalid, what, mp)
                                  : format(LogMessageMountPointInvalid, what, mp);
    outputData(f, text, static_cast<uint32_t>(text.size() + (plusOne ? 1 : 0)));
  }
  void removeCreatedMountPoint() {
    Settings s = snapshot();
    // rmdir removes only an empty directory, so a mount point that is in use or holds files stays.
    // Of a path created over several levels only the last one goes.
    if (s.CreatedLocalMP && given(s.LocalMountPoint))
      ::rmdir(zrv::hostPath(s.LocalMountPoint).c_str());
  }

  Profile profile_{
      "Root access required to use the Security utility.\n",
      "Security sub-service is unloading\n",
      "/dev/zrvsecurity_read",
      "/dev/zrvsecurity_write",
      "\nOpening of security read connection failed.\n",
      "Opening of security write connection failed.\n",
      "SECURITY_V100",
      "SECURITY",
      {1000, 1001, 1002, 1003, 1101, 1102, 1201, 1202, 1203, 1401, 1402, 1501, 1502, 1503, 1801,
       1802, 1803},
      {},
      {},
      false,
      true,
      nullptr,
      true,
      false,
      true,
  };
  // The positions matter: kCodeFlags refers to them by number, and 4 (NFS) and 5 (SMB) are also
  // used directly in connectionsOpened and connection(). A new flag therefore belongs at the end.
  Flag flags_[13] = {{"Provides_VRKSecuritySupport", true},
                     {"Provides_VRKSecurityVerifyRootAccess", true},
                     {"Provides_VRKSecurityLogoff", true},
                     {"Provides_VRKSecurityLogin", true},
                     {"Provides_VRKSecurityNFSSupport", true},
                     {"Provides_VRKSecuritySAMBASupport", true},
                     {"Provides_VRKSecuritysshSupport", true},
                     {"Provides_VRKSecurityFTPSupport", true},
                     {"Provides_VRKSecurityRemoteSourceSupport", true},
                     {"Provides_VRKSecurityLocateFile", true},
                     {"Provides_VRKSecurityLocateDirectory", true},
                     {"Provides_VRKSecurityLocateLibraryFile", true},
                     {"AllowOverride", true}};
  // Guards settings_ only. The flags are atomics and need no lock.
  std::mutex mutex_;
  Settings settings_;
};

// ---- registration and dispatch ----------------------------------------------------------------

// The provides flag each registered code belongs to (index into the flags).
struct CodeFlag {
  uint32_t code;
  int flag;
};
// Codes that act on the same kind of connection share a flag: 1201, 1202 and 1203 all map to 6, so
// a refusal of any one of them clears it for the three.
constexpr CodeFlag kCodeFlags[] = {
    {1000, 0}, {1001, 1}, {1002, 2}, {1003, 3}, {1101, 5}, {1102, 5}, {1201, 6}, {1202, 6},
    {1203, 6}, {1401, 4}, {1402, 4}, {1501, 7}, {1502, 7}, {1503, 7}, {1801, 9}, {1802, 10},
    {1803, 11},
};

// Traces the whole record first and then applies the manager's verdict: a nonzero rc clears the
// flag of the code. Zero leaves the flag as it is, so it does not undo what connectionsOpened
// found.
void Security::registrationAnswer(Frame &f, const RegistrationRecord &r, int32_t rc) {
  uint32_t opCode = r.opCode.value;
  // Traces the type and length words only. The value of the one word item, the operation code, is
  // traced separately below.
  auto word = [&](const char *name, const WordItem &w) {
    f.trace("Security-%sVarType is %d\n", name, static_cast<int>(w.type));
    f.trace("Security-%sLength is %d\n", name, static_cast<int>(w.length));
  };
  auto flag = [&](const char *name, const BoolItem &b) {
    f.trace("Security-%sVarType is %d\n", name, static_cast<int>(b.type));
    f.trace("Security-%sLength is %d\n", name, static_cast<int>(b.length));
    f.trace("Security-%s is %s\n", name, b.value ? "TRUE" : "FALSE");
  };
  auto text = [&](const char *name, const StringItem &t) {
    f.trace("Security-%sVarType is %d\n", name, static_cast<int>(t.type));
    f.trace("Security-%sLength is %d\n", name, static_cast<int>(t.length));
    f.trace("Security-%s is %s\n", name, t.value.c_str());
  };
  f.trace("Data received by Security Sub-Service is...\n");
  word("opCode", r.opCode);
  f.trace("Security-opCode is %d\n", static_cast<int>(opCode));
  flag("OverrideExisting", r.OverrideExisting);
  flag("AllowOverride", r.AllowOverride);
  text("SubServiceName", r.SubServiceName);
  text("SendConnectionName", r.SendConnectionName);
  text("ReceiveConnectionName", r.ReceiveConnectionName);
  for (const auto &c : kCodeFlags) {
    if (c.code != opCode) continue;
    // The NFS flag also needs the NFS tools; the manager's consent does not raise it again.
    if (rc != 0) flags_[c.flag].value = false;
    f.trace("SECURITY-------Found %s.\n", opCodeName(c.code));
    f.trace("%s is %s\n", flags_[c.flag].name, flags_[c.flag].value ? "TRUE" : "FALSE");
    // Each code stands in the table once, so the search can stop here. Reaching the end of the
    // loop means that the code is not one of those registered.
    return;
  }
  f.print("Security found an unknown opCode type of %d\n", static_cast<int>(opCode));
}

Disposition Security::classify(Frame &f, const Packet &p) {
  struct Row {
    uint32_t code;
    Disposition action;
    const char *trace;
  };
  // The Enqueue rows are the codes that this sub-service sends as requests itself, so such a
  // packet is an answer to one of them. A new kind of request needs its row here, or its answer is
  // classed as Drop. The Serve rows must match the codes that serve() tells apart.
  static const Row rows[] = {
      {VRK_REGISTER, Disposition::Drop, "Found VRK_REGISTER packet.\n"},
      {VRK_SHUTDOWN, Disposition::Drop, "Found VRK_SHUTDOWN packet.\n"},
      {VRK_ENABLE_DEBUG, Disposition::Drop, "Found VRK_ENABLE_DEBUG packet.\n"},
      {VRK_DISABLE_DEBUG, Disposition::Drop, "Found VRK_DISABLE_DEBUG packet.\n"},
      {VRK_IS_OPCODE_SUPPORTED, Disposition::Enqueue, "Found VRK_IS_OPCODE_SUPPORTED.\n"},
      {VRK_UPDATE_COMMAND_LINE_PARMS, Disposition::Drop,
       "Security--VRK_UPDATE_COMMAND_LINE_PARMS packet received.\n"},
      {1001, Disposition::Drop, "Found VRK_VERIFY_ROOT_ACCESS.\n"},
      {1002, Disposition::Drop, "Found VRK_LOGOFF.\n"},
      {1003, Disposition::Drop, "Found VRK_LOGIN.\n"},
      {1101, Disposition::Serve, "Found VRK_MAKE_SAMBA_CONNECTION.\n"},
      {1102, Disposition::Drop, "Found VRK_CLOSE_SAMBA_CONNECTION.\n"},
      {1201, Disposition::Drop, "Found VRK_MAKE_SSH_CONNECTION.\n"},
      {1202, Disposition::Drop, "Found VRK_WRITE_SSH_CONNECTION.\n"},
      {1203, Disposition::Drop, "Found VRK_CLOSE_SSH_CONNECTION.\n"},
      {1401, Disposition::Serve, "Found VRK_MAKE_NFS_CONNECTION.\n"},
      {1402, Disposition::Drop, "Found VRK_CLOSE_NFS_CONNECTION.\n"},
      {1501, Disposition::Drop, "Security--Found VRK_MAKE_FTP_CONNECTION.\n"},
      {1503, Disposition::Drop, "Security--Found VRK_CLOSE_FTP_CONNECTION.\n"},
      {1801, Disposition::Serve, "Security--Found VRK_LOCATE_FILE.\n"},
      {1802, Disposition::Serve, "Security--Found VRK_LOCATE_DIRECTORY.\n"},
      {1803, Disposition::Drop, "Security--Found VRK_LOCATE_LIBRARY_FILE\n"},
      {2001, Disposition::Enqueue, "Found VRK_OUTPUT_DATA.\n"},
      {2101, Disposition::Enqueue, "Security--Found VRK_PROMPT_FOR_USER_PASSWORD\n"},
      {2201, Disposition::Enqueue, "Security--Found VRK_PROMPT_FOR_STRING\n"},
      {2202, Disposition::Enqueue, "Security--Found VRK_PROMPT_FOR_NUMBER\n"},
      {2207, Disposition::Enqueue, "Security--Found VRK_PROMPT_FOR_YES_NO\n"},
      {2601, Disposition::Enqueue, "Found VRK_GET_RSLC_INFORMATION_FROM_GUI.\n"},
  };
  for (const auto &r : rows) {
    if (r.code == p.header.opCode) {
      f.trace("%s", r.trace);
      return r.action;
    }
  }
  // A code without a row is traced and dropped. No reply is sent from here.
  f.trace("Security--opCode %d is not supported by this sub-service.\n",
          static_cast<int>(p.header.opCode));
  return Disposition::Drop;
}

// Everything that is not a connection request goes to locate(), which takes any code but
// VRK_LOCATE_FILE for a directory request. A new Serve row in classify needs its own branch here.
void Security::serve(Frame &f, uint32_t opCode) {
  if (opCode == VRK_MAKE_NFS_CONNECTION || opCode == VRK_MAKE_SAMBA_CONNECTION)
    connection(f, opCode);
  else
    locate(f, opCode);
}

// ---- input file -------------------------------------------------------------------------------

int Security::parseInputFile(Frame &f) {
  const std::string &name = f.options().inputFileName;
  f.trace("Security--Input Filename is %s\n", name.c_str());
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return VRK_INPUT_FILE_ERROR;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // The read loop ends on 0 at the end of the file and on -1 after an error. Only the error is a
  // failure; an empty file is accepted and simply sets nothing.
  if (n < 0) return VRK_INPUT_FILE_ERROR;
  f.trace("Security--File size is %d\n", static_cast<int>(text.size()));

  // One known key: its upper-case name, the setting it fills, the method it belongs to and its
  // trace text. A null trace marks the password, which is traced masked.
  struct Key {
    const char *key;
    std::string Settings::*setting;
    int method;
    const char *trace;
  };
  static const Key keys[] = {
      {"NFSREMOTESERVERNAME", &Settings::NFSRemoteServerName, 1,
       "Security--NFSRemoteServerName is %s\n"},
      {"NFSREMOTEMOUNTPOINT", &Settings::NFSRemoteFilesystem, 1,
       "Security--NFSRemoteFileSystem is %s\n"},
      {"SAMBAREMOTESERVERNAME", &Settings::SAMBARemoteServerName, 2,
       "Security--SAMBARemoteServerName found is %s\n"},
      {"SAMBAREMOTEMOUNTPOINT", &Settings::SAMBARemoteShareName, 2,
       "Security--SAMBARemoteShareName found is %s\n"},
      {"SAMBAREMOTEUSERNAME", &Settings::SAMBARemoteUserName, 2,
       "Security--SAMBARemoteUserName is %s\n"},
      {"SAMBAREMOTEPASSWORD", &Settings::SAMBARemotePassword, 2, nullptr},
      {"SAMBAREMOTEWORKGROUP", &Settings::SAMBARemoteWorkgroup, 2,
       "Security--SAMBARemoteWorkgroup found is %s\n"},
  };
  // Held over the whole parse, so another thread sees either the settings from before the file or
  // the finished result, never half of it.
  std::lock_guard<std::mutex> g(mutex_);
  Settings &s = settings_;
  // Zero says that no key of either method has been found so far, which replaces the starting
  // value 3.
  s.RemoteMethod = 0;
  s.RemoteSetup = false;
  // Count the matching lines of each method. They decide below whether a set is complete and
  // whether both methods are present.
  int nfs = 0, smb = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its line break.
    if (end == std::string::npos) end = text.size();
    std::string line;
    // Backslashes and double quotes are dropped wherever they stand, so a server written as
    // "\\host" comes out as host.
    for (size_t i = start; i < end; ++i)
      if (text[i] != '\\' && text[i] != '"') line += text[i];
    start = end + 1;
    if (line.empty()) continue;
    // The upper-case copy serves only for finding the key. The value is cut from the line itself
    // and keeps its case.
    std::string upper = line;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (f.debug()) {
      // A password line (also one the parser will pass over) is shown with its value masked.
      size_t eq = line.find('=');
      bool secret = upper.find("PASSWORD") != std::string::npos && eq != std::string::npos;
      std::string shown = secret ? line.substr(0, eq + 1) + masked(line.substr(eq + 1)) : line;
      f.trace("Security--Line found is %s\n", shown.c_str());
    }
    for (const auto &k : keys) {
      // The key must begin the line, so an indented line is passed over. No key is the beginning
      // of another, hence a line fills at most one setting.
      if (!startsWith(upper, k.key)) continue;
      std::string value;
      size_t eq = line.find('=');
      // Blanks and tabs are dropped anywhere in the value, so "Name = host" gives host. A key
      // without "=" stores an empty value, which given() treats as not set.
      if (eq != std::string::npos)
        for (size_t i = eq + 1; i < line.size(); ++i)
          if (line[i] != ' ' && line[i] != '\t') value += line[i];
      if (value.size() > kMaxValue) {
        std::fprintf(stderr, "Security--value of %s longer than %zu characters is cut\n", k.key,
                     kMaxValue);
        value.resize(kMaxValue);
      }
      // A later line with the same key replaces the earlier value, and RemoteMethod follows the
      // last matching line.
      s.*k.setting = value;
      s.RemoteMethod = k.method;
      (k.method == 1 ? nfs : smb)++;
      if (k.trace)
        f.trace(k.trace, value.c_str());
      else
        f.trace("Security--SAMBARemotePassword is %s\n", masked(value).c_str());
    }
  }
  // Has to come before the next statement, because method 4 would match neither test. With two NFS
  // lines followed by five SMB lines the method is 2 and smb is 5, so RemoteSetup becomes true;
  // only then is the method changed to 4.
  s.RemoteSetup = (s.RemoteMethod == 1 && nfs == 2) || (s.RemoteMethod == 2 && smb == 5);
  if (nfs > 0 && smb > 0) s.RemoteMethod = 4;
  return 0;
}

// ---- requests to the manager ------------------------------------------------------------------

int Security::supportCheck(Frame &f, uint32_t code, int tries) {
  const char *name = opCodeName(code);
  f.trace("Checking to see if %s is registered\n", name);
  // Starting from "not supported" lets the loop run at least once and makes a frame that is
  // already exiting fail the check without sending anything.
  int last = VRK_OPCODE_NOT_SUPPORTED;
  // The question is repeated only while the manager answers that the code is not supported, since
  // the sub-service offering it may register later. Any other return code ends the loop and counts
  // as available.
  for (int i = 0; i < tries && !f.exiting() && last == VRK_OPCODE_NOT_SUPPORTED; ++i) {
    ItemWriter w;
    w.u32(code);
    Packet ans;
    last = f.request(VRK_IS_OPCODE_SUPPORTED, w.bytes(), ans);
    f.trace("%s %s supported.\n", name, last == VRK_OPCODE_SUPPORTED ? "is" : "is not");
  }
  if (last == VRK_OPCODE_NOT_SUPPORTED) {
    // Giving up is final for the whole sub-service, not just for this request: the frame is told
    // to exit, and loops that test exiting() end with it.
    f.setExiting();
    f.trace("%s opcode is not registered...Security exiting.\n", name);
    return VRK_OPCODE_NOT_SUPPORTED;
  }
  f.trace("%s opcode is available..now sending the packet\n", name);
  return 0;
}

// The support check, then the request itself; false when the manager never confirmed the code.
bool Security::checkedRequest(Frame &f, uint32_t code, const ItemWriter &w, Packet &ans, int &rc,
                              int tries) {
  // On false, rc and ans have not been set, so callers must return without reading them.
  if (supportCheck(f, code, tries) != 0) return false;
  rc = f.request(code, w.bytes(), ans);
  return true;
}

int Security::outputData(Frame &f, const std::string &text, uint32_t length) {
  ItemWriter w;
  // The length word comes from the caller and not from the text, because some callers count the
  // terminating zero and others do not.
  w.str(ITEM_STRING, length, text);
  Packet ans;
  int rc;
  return checkedRequest(f, VRK_OUTPUT_DATA, w, ans, rc) ? rc : VRK_OPCODE_NOT_SUPPORTED;
}

// Returns -1 when the answer byte is 2 and 0 for any other byte or an unreadable answer.
// promptForNumber passes this on to the menu loop in locate(), where -1 ends the request and 0
// shows the menu again.
int Security::promptForYesNo(Frame &f, const std::string &text, uint32_t length) {
  ItemWriter w;
  w.str(ITEM_STRING, length, text);
  Packet ans;
  int rc;
  if (!checkedRequest(f, VRK_PROMPT_FOR_YES_NO, w, ans, rc)) return VRK_OPCODE_NOT_SUPPORTED;
  ItemReader r(ans);
  // Skips the type and length words in front of the single answer byte.
  r.word();
  r.word();
  unsigned char c = r.byte();
  return r.ok() && c == 2 ? -1 : 0;
}

int Security::promptForNumber(Frame &f, const std::string &text, uint32_t length, int min,
                              int max) {
  ItemWriter w;
  // The permitted range travels behind the text as two word items.
  w.str(ITEM_STRING, length, text).u32(static_cast<uint32_t>(min)).u32(static_cast<uint32_t>(max));
  Packet ans;
  int rc;
  if (!checkedRequest(f, VRK_PROMPT_FOR_NUMBER, w, ans, rc)) return VRK_OPCODE_NOT_SUPPORTED;
  f.trace("ReturnCode from VRK_PROMPT_FOR_NUMBER is %d\n", rc);
  ItemReader r(ans);
  // The answer repeats the prompt text and the two limits before the typed number. These three
  // reads only move the reader up to it.
  r.stringItem();
  r.wordItem();
  r.wordItem();
  std::string answer = r.stringItem().value;
  if (!r.ok()) {
    std::fprintf(stderr, "Security--refused number answer: its items run past the data\n");
    // A request that itself succeeded must still not return 0 here, or the menu loop in locate()
    // would go on as if a choice had been stored.
    return rc != 0 ? rc : -1;
  }
  // Read as a decimal number (no number reads 0); values beyond int are clamped, not undefined.
  long number = std::strtol(answer.c_str(), nullptr, 10);
  int method = static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
  // The choice is handed over through the settings. The return value only says whether asking
  // worked, so locate() takes a new snapshot to learn the method.
  update([&](Settings &s) { s.RemoteMethod = method; });
  // Choosing no remote access needs a confirmation, and its outcome replaces the return code of
  // the number prompt.
  if (method == 3) {
    std::string confirm = console(f) ? std::string(kClear) + MessageYouSelectedNone
                                     : std::string(LogMessageYouSelectedNone);
    rc = promptForYesNo(f, confirm, static_cast<uint32_t>(confirm.size() + 1));
  }
  f.trace("Security--Returning %d from PromptForNumber\n", rc);
  return rc;
}

void Security::storeEntry(Frame &f, const StringItem &entry, bool password) {
  std::string value = entry.value.substr(0, kMaxValue);
  f.trace("Security--Type: %d\tLength: %d\tData: %s\n", static_cast<int>(entry.type),
          static_cast<int>(entry.length), password ? masked(value).c_str() : value.c_str());
  // Carried out of the locked section so that the message is printed after the mutex is released.
  bool outOfSequence = false;
  update([&](Settings &s) {
    // Counts first and then picks slot n - 1: with method 2 the fourth answer goes to smb[3], the
    // password.
    int n = ++s.RemoteStrCtr;
    f.trace("Security--RemoteStringCounter = %d\n", n);
    f.trace("Security--RemoteMethod = %d, NFS = %d\n", s.RemoteMethod, 1);
    struct Slot {
      std::string Settings::*setting;
      const char *name;
    };
    // The order of the slots must be the order in which getRemoteAccessInfo asks, because answers
    // carry no name and are matched by position alone.
    static const Slot nfs[] = {{&Settings::NFSRemoteServerName, "NFSRemoteServerName"},
                               {&Settings::NFSRemoteFilesystem, "NFSRemoteFilesystem"}};
    static const Slot smb[] = {{&Settings::SAMBARemoteServerName, "SAMBARemoteServerName"},
                               {&Settings::SAMBARemoteShareName, "SAMBARemoteShareName"},
                               {&Settings::SAMBARemoteUserName, "SAMBARemoteUserName"},
                               {&Settings::SAMBARemotePassword, "SAMBARemotePassword"},
                               {&Settings::SAMBARemoteWorkgroup, "SAMBARemoteWorkgroup"}};
    const Slot *slots = s.RemoteMethod == 1 ? nfs : s.RemoteMethod == 2 ? smb : nullptr;
    int count = s.RemoteMethod == 1 ? 2 : 5;
    // With neither NFS nor SMB chosen there is no slot, and the answer is dropped, although the
    // counter has already moved on.
    if (slots == nullptr) return;
    if (n < 1 || n > count) {
      outOfSequence = true;
      return;
    }
    const Slot &slot = slots[n - 1];
    s.*slot.setting = value;
    // The last slot completes the set: the second answer for NFS, the fifth for SMB.
    if (n == count) s.RemoteSetup = true;
    // The slot is checked as well as the kind of prompt, so a value landing in the password
    // setting is masked in the trace either way.
    bool secret = password || slot.setting == &Settings::SAMBARemotePassword;
    f.trace("%s is %s\n", slot.name, secret ? masked(value).c_str() : value.c_str());
  });
  if (outOfSequence) f.print("Security--RemoteStrings out of sequence!\n");
}

int Security::promptForString(Frame &f, const std::string &text, uint32_t length,
                              bool password) {
  uint32_t code = password ? VRK_PROMPT_FOR_USER_PASSWORD : VRK_PROMPT_FOR_STRING;
  const char *name = password ? "VRK_PROMPT_FOR_USER_PASSWORD" : "VRK_PROMPT_FOR_STRING";
  ItemWriter w;
  w.str(ITEM_STRING, length, text);
  Packet ans;
  int rc;
  if (!checkedRequest(f, code, w, ans, rc)) return VRK_OPCODE_NOT_SUPPORTED;
  ItemReader r(ans);
  // The first item of the answer repeats the prompt; the entry is the second.
  r.stringItem();
  StringItem entry = r.stringItem();
  if (r.ok())
    storeEntry(f, entry, password);
  else if (!f.exiting())
    std::fprintf(stderr, "Security--refused prompt answer: its items run past the data\n");
  f.trace("ReturnCode from %s is %d\n", name, rc);
  return rc;
}

int Security::frontEndInformation(Frame &f) {
  Packet ans;
  int rc;
  // Allows 500 support checks instead of the usual 50 before giving up. The request itself carries
  // no items.
  if (!checkedRequest(f, VRK_GET_RSLC_INFORMATION_FROM_GUI, ItemWriter(), ans, rc, 500))
    return VRK_OPCODE_NOT_SUPPORTED;
  f.trace("ReturnCode from VRK_GET_RSLC_INFORMATION_FROM_GUI is %d\n", rc);
  // Neither this code nor the next one comes with usable values, so both return before the answer
  // is decoded.
  if (rc == SEC_INFO_INCOMPLETE) {
    f.trace("Security--The installation of this component cannot continue as the Remote "
            "Access information is incomplete.\n");
    return rc;
  }
  if (rc == SEC_INFO_UNAVAILABLE) {
    f.trace("Security--Remote Access information is NOT available.  This component cannot be "
            "installed at this time.\n");
    return rc;
  }
  ItemReader r(ans);
  int method = static_cast<int>(r.wordItem().value);
  std::vector<std::string> values;
  // The method decides how many strings follow: two for NFS and five for SMB, in the order of the
  // slots in storeEntry. Any other method brings none.
  int count = method == 1 ? 2 : method == 2 ? 5 : 0;
  for (int i = 0; i < count; ++i) values.push_back(r.stringItem().value.substr(0, kMaxValue));
  // Tested once after all reads, as the reader stays false after its first failure. Nothing has
  // been stored yet, so a damaged answer leaves the settings as they were.
  if (!r.ok()) {
    std::fprintf(stderr, "Security--refused front-end answer: its items run past the data\n");
    return rc != 0 ? rc : SEC_INFO_INCOMPLETE;
  }
  // The method and its values change in one locked section, so another thread cannot mount with a
  // mixture of old and new ones.
  update([&](Settings &s) {
    s.RemoteMethod = method;
    if (method == 1) {
      s.NFSRemoteServerName = values[0];
      s.NFSRemoteFilesystem = values[1];
      s.RemoteSetup = true;
    } else if (method == 2) {
      s.SAMBARemoteServerName = values[0];
      s.SAMBARemoteShareName = values[1];
      s.SAMBARemoteUserName = values[2];
      s.SAMBARemotePassword = values[3];
      s.SAMBARemoteWorkgroup = values[4];
      s.RemoteSetup = true;
    }
  });
  return rc;
}

int Security::getRemoteAccessInfo(Frame &f) {
  // A silent install must not ask anybody, so values still lacking at this point mean failure.
  if (f.options().silent) return SEC_NO_REMOTE_ACCESS;
  // Without a console the front end holds the values. Each kind of failure there becomes the one
  // code that the manager is told.
  if (!console(f)) return frontEndInformation(f) != 0 ? SEC_NO_REMOTE_ACCESS : 0;
  int method = snapshot().RemoteMethod;
  f.trace("In HandleGetRemoteAccessInfo, Method = %d\n", method);
  // The answers reach the settings through storeEntry, so nothing is returned here. The length
  // counts the terminating zero.
  auto ask = [&](const std::string &text, bool password = false) {
    promptForString(f, text, static_cast<uint32_t>(text.size() + 1), password);
  };
  if (method == 1) {
    ask(PromptNFSRemoteServerName);
    ask(PromptNFSRemoteFilesystem);
  } else if (method == 2) {
    ask(PromptSAMBARemoteServerName);
    ask(PromptSAMBARemoteShareName);
    ask(PromptForRemoteUserName);
    // The snapshot has to be taken after the previous question, since the prompt names the user
    // just entered.
    ask(format(PromptForRemotePassword, snapshot().SAMBARemoteUserName), true);
    ask(PromptSAMBARemoteWorkgroup);
  }
  return 0;
}

// ---- mounting ---------------------------------------------------------------------------------

int Security::verifyRemoteAccess(Frame &f) {
  const char *k = std::getenv("KERNELSRC");
  // getenv gives null for an unset variable, and building a string from null is undefined, hence
  // the empty text instead.
  std::string mp = k ? k : "";
  Settings s;
  // Stores the mount point and copies the settings in the same locked section, so the tests below
  // work on one consistent state.
  update([&](Settings &st) {
    st.LocalMountPoint = mp;
    s = st;
  });
  // The length 16 affects only the trace. Whether the mount point is usable is decided by given()
  // below.
  if (mp.size() >= 16)
    f.trace("Security--LocalMountPoint is %s\n", mp.c_str());
  else
    f.trace("Security--Unable to determine correct Local Mount Point\n");
  bool nfs = given(s.NFSRemoteServerName) && given(s.NFSRemoteFilesystem) && given(mp);
  // The workgroup is left out on purpose of this test's result: SMB access counts as complete
  // without it, and verifySambaShare adds it only when given.
  bool smb = given(s.SAMBARemoteServerName) && given(s.SAMBARemoteShareName) &&
             given(s.SAMBARemoteUserName) && given(s.SAMBARemotePassword) && given(mp);
  // Two complete sets are no answer yet, because somebody has to choose. Despite the wording of
  // the trace this returns -1, and method 4 then makes locate() show the selection menu on a
  // console.
  if (nfs && smb) {
    update([](Settings &st) { st.RemoteMethod = 4; });
    f.trace("Security--In HandleVerifyRemoteAccess...Both methods selected. returning SUCCESS\n");
    return -1;
  }
  if (nfs || smb) {
    f.trace("Security--In HandleVerifyRemoteAccess...returning SUCCESS\n");
    return 0;
  }
  f.trace("Security--In HandleVerifyRemoteAccess...returning FAILED\n");
  return -1;
}

bool Security::makeMountPoint(const std::string &path) {
  // Creates the path level by level: for /usr/src/linux it tries /usr, /usr/src and
  // /usr/src/linux. Starting at 1 skips the leading slash, which would give an empty name.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    // Levels that exist already are fine; any other error ends the attempt and leaves the levels
    // made so far.
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also reported for a plain file of that name, so the result still has to be checked
  // for being a directory.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int Security::verifySambaShare(Frame &f, const Settings &s) {
  if (!acceptableValue(ValueKind::Host, s.SAMBARemoteServerName) ||
      !acceptableValue(ValueKind::User, s.SAMBARemoteUserName) ||
      !acceptableValue(ValueKind::Password, s.SAMBARemotePassword) ||
      (given(s.SAMBARemoteWorkgroup) && !acceptableValue(ValueKind::Workgroup, s.SAMBARemoteWorkgroup))) {
    std::fprintf(stderr, "Security--refusing the SMB server, user, password or workgroup\n");
    return SEC_NO_SMB;
  }
  // The listing reads the user and password from a private file and writes to a pipe.
  std::string auth = "username = " + s.SAMBARemoteUserName + "\npassword = " +
                     s.SAMBARemotePassword + "\n";
  // The file is removed when this object goes at the end of the function, so it outlives the
  // listing command that reads it.
  CredentialsFile credentials(auth);
  if (!credentials.ok()) return VRK_INPUT_FILE_ERROR;
  std::vector<std::string> argv{"smbclient", "-L", "//" + s.SAMBARemoteServerName, "-A",
                                credentials.path()};
  if (given(s.SAMBARemoteWorkgroup)) {
    argv.push_back("-W");
    argv.push_back(s.SAMBARemoteWorkgroup);
  }
  f.trace("In HandleVerifySAMBAMountPoint, command = smbclient -L //%s -A <credentials>\n",
          s.SAMBARemoteServerName.c_str());
  CommandIo io;
  io.captureStdout = true;
  // Only a command that could not be run fails here. What the listing contains is judged by the
  // search for the share name below.
  if (runCommand(argv, &io) < 0) {
    f.trace("Security--Verification of SAMBA access has failed.\n");
    return VRK_INPUT_FILE_ERROR;
  }
  f.trace("Security--Temporary File size is %d\n", static_cast<int>(io.output.size()));
  if (io.output.find(s.SAMBARemoteShareName) == std::string::npos) {
    f.trace("Security--SMB Share, //%s/%s, not found!\n", s.SAMBARemoteServerName.c_str(),
            s.SAMBARemoteShareName.c_str());
    return SEC_NO_SMB;
  }
  f.trace("Security--Found SMB Share, //%s/%s\n", s.SAMBARemoteServerName.c_str(),
          s.SAMBARemoteShareName.c_str());
  return 0;
}

int Security::remoteMount(Frame &f) {
  // One copy serves the checks and the command line, so the values that were checked are the
  // values used, even if another thread changes the settings meanwhile.
  Settings s = snapshot();
  f.trace("Security--Attempting to mount %s:%s at %s\n", s.NFSRemoteServerName.c_str(),
          s.NFSRemoteFilesystem.c_str(), s.LocalMountPoint.c_str());
  if (!acceptableValue(ValueKind::MountPoint, s.LocalMountPoint)) return SEC_MOUNT_FAILED;
  std::string mp = zrv::hostPath(s.LocalMountPoint);
  std::vector<std::string> argv;
  // Declared outside the SMB branch because the file must still exist when the mount command runs
  // further down. It is removed on return, whatever the outcome.
  std::unique_ptr<CredentialsFile> credentials;
  if (s.RemoteMethod == 1) {
    if (!acceptableValue(ValueKind::Host, s.NFSRemoteServerName) ||
        !acceptableValue(ValueKind::ExportPath, s.NFSRemoteFilesystem)) {
      std::fprintf(stderr, "Security--refusing the NFS server or exported directory\n");
      return SEC_MOUNT_FAILED;
    }
    argv = {"mount", "-t", "nfs", s.NFSRemoteServerName + ":" + s.NFSRemoteFilesystem, mp};
  } else if (s.RemoteMethod == 2) {
    // The reasons for a failed check, whether a refused value, a missing credentials file or an
    // unknown share, all come back as SEC_NO_SMB.
    if (verifySambaShare(f, s) != 0) return SEC_NO_SMB;
    if (!acceptableValue(ValueKind::Share, s.SAMBARemoteShareName)) {
      std::fprintf(stderr, "Security--refusing the SMB share name\n");
      return SEC_MOUNT_FAILED;
    }
    credentials = std::make_unique<CredentialsFile>("username=" + s.SAMBARemoteUserName +
                                                    "\npassword=" + s.SAMBARemotePassword + "\n");
    if (!credentials->ok()) return SEC_MOUNT_FAILED;
    // Only the path of the credentials file appears among the arguments, which also keeps the
    // password out of the command line traced below.
    argv = {"smbmount", "//" + s.SAMBARemoteServerName + "/" + s.SAMBARemoteShareName, mp, "-o",
            "credentials=" + credentials->path()};
  } else {
    return SEC_MOUNT_FAILED;  // neither NFS nor SMB
  }
  struct stat st;
  // The mount point is created only after the remote values have passed their checks, so refused
  // values leave no new directory behind.
  if (::stat(mp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    f.trace("Security--The local mount point, %s does not exist\n", mp.c_str());
    f.trace("Security--Creating %s mount point.\n", mp.c_str());
    if (!makeMountPoint(mp)) {
      f.trace("Security--Unable to create %s mount point.\n", mp.c_str());
      return SEC_MKDIR_FAILED;
    }
    // Recorded before the mount is tried, so that a failed mount lets locate() remove the
    // directory again.
    update([](Settings &st2) { st2.CreatedLocalMP = true; });
  }
  std::string shown;
  for (const auto &a : argv) shown += (shown.empty() ? "" : " ") + a;
  f.trace("Security--Issuing mount command, \"%s\"\n", shown.c_str());
  if (!commandSucceeded(argv)) {
    f.trace("Security--Local mount of %s Failed!\n", mp.c_str());
    return SEC_MOUNT_FAILED;
  }
  return 0;
}

// Kind 1 asks for a regular file and kind 2 for a directory. stat follows symbolic links, so a
// link to the right kind counts.
int Security::dataAvailable(const std::string &path, int kind) {
  struct stat st;
  bool exists = ::stat(zrv::hostPath(path).c_str(), &st) == 0;
  if (kind == 1) return exists && S_ISREG(st.st_mode) ? 0 : SEC_NO_FILE;
  if (kind == 2) return exists && S_ISDIR(st.st_mode) ? 0 : SEC_NO_DIRECTORY;
  return SEC_BAD_KIND;
}

// ---- request handlers -------------------------------------------------------------------------

void Security::connection(Frame &f, uint32_t opCode) {
  bool nfs = opCode == VRK_MAKE_NFS_CONNECTION;
  const char *name = nfs ? "VRK_MAKE_NFS_CONNECTION" : "VRK_MAKE_SAMBA_CONNECTION";
  f.trace("Security--Dequeueing by OpCode...%s.\n", name);
  Packet p;
  // Without a packet there is nothing to answer.
  if (!f.takeRequest(p, opCode)) return;
  // Checked only after the request has been taken, so the manager gets a reply even when the
  // support is missing.
  if (!flags_[nfs ? 4 : 5].value) {
    reply(f, p, nfs ? SEC_NO_NFS : SEC_NO_SMB);
    return;
  }
  f.trace("Security--Dequeue of %s complete.\n", name);
  ItemReader r(p);
  StringItem dir = r.stringItem();
  if (!r.ok()) {
    std::fprintf(stderr, "Security--refused %s request: its items run past the data\n", name);
    reply(f, p, SEC_MOUNT_FAILED);
    return;
  }
  f.trace("Security--Data Length is %d\n", p.header.DataLength);
  f.trace("Security--Type: %d\tLength: %d\tData: %s\n", static_cast<int>(dir.type),
          static_cast<int>(dir.length), dir.value.c_str());
  std::string mp = snapshot().LocalMountPoint;
  // NFS needs the exact mount point, while SMB accepts any path beginning with it. With
  // /usr/src/linux as mount point, a request for /usr/src/linux/include matches for SMB but not
  // for NFS.
  bool match = given(mp) && (nfs ? dir.value == mp : startsWith(dir.value, mp));
  int32_t rc;
  if (!match) {
    std::string text = console(f) ? std::string(kClear) + format(MessageMountPointInvalid, dir.value, mp)
                                  : format(LogMessageMountPointInvalid, dir.value, mp);
    outputData(f, text, static_cast<uint32_t>(text.size()));
    f.trace(nfs ? "Security--Remote Access Info incomplete. Mount points don't match.\n"
                : "Security--Remote Access Info invalid. Mount points don't match.\n");
    rc = nfs ? SEC_NFS_MOUNT_POINT : SEC_MOUNT_FAILED;
  } else if (remoteMount(f) != 0) {
    f.trace(nfs ? "Security--NFS mount of %s failed!\n" : "Security--SMB mount of %s failed!\n",
            dir.value.c_str());
    rc = SEC_MOUNT_FAILED;
  } else {
    f.trace(nfs ? "Security--NFS mount of %s succeeded!\n"
                : "Security--SMB mount of %s succeeded!\n",
            dir.value.c_str());
    rc = 0;
  }
  reply(f, p, rc);
}

void Security::locate(Frame &f, uint32_t opCode) {
  bool file = opCode == VRK_LOCATE_FILE;
  const char *name = file ? "VRK_LOCATE_FILE" : "VRK_LOCATE_DIRECTORY";
  f.trace("Security--Dequeueing by OpCode...%s.\n", name);
  Packet p;
  if (!f.takeRequest(p, opCode)) return;
  f.trace("Security--Dequeue of %s complete.\n", name);
  ItemReader r(p);
  StringItem path = r.stringItem();
  // Both requests carry the wanted path followed by the component name, which is used in the menu
  // text.
  StringItem component = r.stringItem();
  if (!r.ok()) {
    std::fprintf(stderr, "Security--refused %s request: its items run past the data\n", name);
    reply(f, p, SEC_MOUNT_FAILED);
    return;
  }
  if (file) f.trace("Security--Data Length is %d\n", p.header.DataLength);
  f.trace(file ? "Security--Type: %d\tLength: %d\tData: %s\n"
               : "Security--Type: %d\tLength: %d\tDirectory: %s\n",
          static_cast<int>(path.type), static_cast<int>(path.length), path.value.c_str());
  f.trace("Security--Type: %d\tLength: %d\tComponentName: %s\n", static_cast<int>(component.type),
          static_cast<int>(component.length), component.value.c_str());
  update([&](Settings &s) { s.RequestedResource = path.value; });

  // The part of the path that must lie under the mount point.
  std::string directory = path.value;
  if (file) {
    size_t slash = path.value.rfind('/');
    if (slash == std::string::npos) {
      f.print("Security--Unable to parse the file path.\n");
      // Left empty, the directory cannot begin with the mount point, so the comparison below
      // refuses the request without mounting.
      directory.clear();
    } else {
      // Keeps the last slash: /usr/src/linux/Makefile gives /usr/src/linux/.
      directory = path.value.substr(0, slash + 1);
      f.trace("Security--Parsed the pathname %s from a VRK_LOCATE_FILE request\n",
              directory.c_str());
    }
  }

  int rc = verifyRemoteAccess(f);
  f.trace("Security--Return from HandleVerifyRemoteAccess is %d\n", rc);
  Options &o = f.options();
  if (rc != 0) {
    f.trace(file ? "Security--We do not have Remote Access...need to Prompt User\n"
                 : "Security--We do not have Remote Access...need to see if GUI has it, or "
                   "Prompt User\n");
    // A silent directory request can ask nobody and ends here. A silent file request goes on and
    // ends in getRemoteAccessInfo unless RemoteSetup is already true.
    if (!file && o.silent) {
      f.trace("Security--Running Silent Install and RSLC Unavailable...\n");
      reply(f, p, SEC_NO_REMOTE_ACCESS);
      return;
    }
    // Missing access is not yet a failure. On a console the menu sets rc anew; otherwise it stays
    // 0 and the front end is asked further down.
    rc = 0;
    if (console(f)) {
      std::string menu = format(snapshot().RemoteMethod == 4 ? PromptRemoteAccessSelect
                                                              : PromptRemoteAccessMenu,
                                component.value);
      int method;
      // The menu comes back while asking works but leaves no usable method: 4 is no choice, and 3
      // counts only once confirmed. Choosing 3 and confirming makes rc -1, which ends the loop and
      // the request; choosing 3 without confirming leaves rc 0 and shows the menu again.
      do {
        rc = promptForNumber(f, menu, static_cast<uint32_t>(menu.size() + 1), 1, 3);
        method = snapshot().RemoteMethod;
        if (file)
          f.print("Return Code from Prompt for number is %d, and RemoteMethod is %d\n", rc, method);
        else
          f.trace("Security--Return Code from Prompt for number is %d, and RemoteMethod is %d\n",
                  rc, method);
      } while (rc == 0 && (method == 3 || method == 4) && !f.exiting());
    }
    if (rc != 0) {
      f.trace(file ? "Security--Unsuccessful in setting up Remote access...Exiting\n"
                   : "Security--Unsuccessful in establishing Remote access...\n");
      reply(f, p, SEC_NO_REMOTE_ACCESS);
      return;
    }
  }
  // On a console, values are asked for only while the set is incomplete. With a front end they are
  // fetched for each request, even if a set is already stored. A silent install gets past this
  // only with a complete set from the input file.
  if (!snapshot().RemoteSetup || (!o.silent && !console(f))) {
    if (getRemoteAccessInfo(f) != 0) {
      reply(f, p, SEC_NO_REMOTE_ACCESS);
      return;
    }
  }
  // Taken again because the prompts or the front end may have changed both the method and its
  // values.
  Settings s = snapshot();
  int32_t result;
  if (s.RemoteMethod == 1 || s.RemoteMethod == 2) {
    bool nfs = s.RemoteMethod == 1;
    // A file is judged by its directory part, a directory request by the whole path.
    const std::string &checked = file ? directory : s.RequestedResource;
    if (nfs == false)
      f.trace("Security--RequestedResource = %s, strlen = %d,\nLocalMountPoint = %s, strlen = "
              "%d\n",
              s.RequestedResource.c_str(), static_cast<int>(s.RequestedResource.size()),
              s.LocalMountPoint.c_str(), static_cast<int>(s.LocalMountPoint.size()));
    // Tested before mounting, because a mount cannot supply a path that lies outside the mount
    // point.
    if (!given(s.LocalMountPoint) || !startsWith(checked, s.LocalMountPoint)) {
      result = SEC_MOUNT_FAILED;
    } else if (int m = remoteMount(f); m != 0) {
      if (file)
        f.trace(nfs ? "Security--NFS access for %s failed!\n"
                    : "Security--SAMBA access for %s failed!\n",
                path.value.c_str());
      else
        f.trace(nfs ? "Security--NFS mount of %s failed!\n" : "Security--SAMBA mount of %s failed!\n",
                path.value.c_str());
      // Removes the directory before the manager is told, and only if remoteMount created it.
      removeCreatedMountPoint();
      Settings now = snapshot();
      std::string text =
          nfs ? format(console(f) ? MessageDeniedNFSAccess : LogMessageDeniedNFSAccess,
                       now.NFSRemoteFilesystem, now.NFSRemoteServerName)
              : format(console(f) ? MessageDeniedSMBAccess : LogMessageDeniedSMBAccess,
                       now.SAMBARemoteServerName, now.SAMBARemoteUserName);
      if (console(f)) text = std::string(kClear) + text;
      outputData(f, text, static_cast<uint32_t>(text.size()));
      result = m;
    } else if (file) {
      // A successful mount is not enough; the requested file must now exist. The finer code from
      // dataAvailable is replaced by the one code used for failed access.
      result = dataAvailable(path.value, 1) == 0 ? 0 : SEC_MOUNT_FAILED;
      if (result == 0)
        f.trace("Security--File %s found mounted as %s\n", path.value.c_str(),
                s.LocalMountPoint.c_str());
      else
        f.trace(nfs ? "Security--NFS mount of %s failed to produce the requested File, %s\n"
                    : "Security--SAMBA mount of %s failed to produce the requested File, %s\n",
                s.LocalMountPoint.c_str(), path.value.c_str());
    } else {
      // The directory alone proves nothing, since the mount point itself exists in any case. A
      // kernel header below it shows that the right tree was mounted.
      result = dataAvailable(path.value + kKernelProof, 1) == 0 ? 0 : SEC_MOUNT_FAILED;
      if (result == 0)
        f.trace("Security--Directory %s found mounted on Local system\n", path.value.c_str());
      else
        f.trace(nfs ? "Security--NFS mount failed to produce the requested Directory, %s\n"
                    : "Security--SAMBA mount failed to produce the requested Directory, %s\n",
                path.value.c_str());
    }
    result = reply(f, p, result);  // from here: the outcome of the send (0 when sent)
  } else {
    // No reply has been sent on this branch. The nonzero result leads into the block below, which
    // sends it.
    result = -1;
  }
  if (result != 0) {
    showMismatch(f, path.value, s.LocalMountPoint, !file);
    removeCreatedMountPoint();
    f.trace("Security--Remote Access Info incomplete. Mount points don't match.\n");
    reply(f, p, file ? result : SEC_MOUNT_FAILED);
  }
}

}  // namespace

}  // namespace zrv::deploy::security

int main(int argc, char **argv) {
  // Declared before the frame that is given it, so it is destroyed after the frame.
  zrv::deploy::security::Security program;
  zrv::deploy::Frame frame(program);
  return frame.main(argc, argv);
}
