// The agent's extension entry points, its initialisation and the tag sets it exports.
#include "daemon.h"
#include "exceptions.h"
#include "extension_config.h"
#include "messages.h"
#include "mib_node.h"
#include "page.h"
#include "peer.h"
#include "script_string.h"
#include "snmp_session.h"
#include "tags.h"
#include "zrvagent/agentlog.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Namespace scope gives the reporter static lifetime, so the address InitializeAgent hands to
// ExceptionTrace does not dangle once that function returns.
ExceptionReportHTML HTMLReport;

} // namespace

// Runs the start-up steps in a fixed order: the reporter comes first, then the root directory,
// because the log file, the temporary directory and the tag classes are all set up from that root.
// A std::exception from a step is reported, written to the agent log and turned into false.
bool InitializeAgent() {
  try {
    ExceptionTrace::Reporter(&HTMLReport);
    ExceptionTrace::EnableDebug(true);
    std::string root = GetSystemInfoString(IDS_DEFAULT_ROOT);
    // An empty root is raised as an error here, before the steps below can use it as a path.
    if (root.empty())
      ExceptionThrow(IDS_SYS_DIR_NOT_FOUND, __LINE__, "InitializeAgent", static_cast<directory_error *>(nullptr));
    initializeLogFile(root);
    TemporaryDirectory(root);
    MIBNode::CreateTagClasses(root);
    init_snmp_appname("zmawebd");
    std::string community;
    bool writable = false;
    // The success of this call is the result of the whole initialisation; the community and the
    // write flag are only needed as its outputs and are dropped on return.
    return GetCommunityString(community, writable);
  } catch (const std::exception &e) {
    ExceptionTrace t(e, GetInternationalString(IDS_ERROR_ENCOUNTERED) + "InitializeAgent()", __LINE__, "InitializeAgent");
    t.Report(GetInternationalString(IDS_ERROR_REPORTED) + "InitializeAgent()", __LINE__, "InitializeAgent");
    agentlog_fprintf_webd("%s", t.what());
    return false;
  }
}

bool UninitializeAgent() {
  try {
    MIBNode::DeleteTagClasses();
    return true;
  } catch (const std::exception &e) {
    ExceptionTrace t(e, GetInternationalString(IDS_ERROR_ENCOUNTERED) + "UninitializeAgent()", __LINE__,
                     "UninitializeAgent");
    t.Report(GetInternationalString(IDS_ERROR_REPORTED) + "UninitializeAgent()", __LINE__, "UninitializeAgent");
    return false;
  }
}

extern "C" int GetExtensionVersion(HSE_VERSION_INFO *info) {
  // MAKELONG takes the low word first, so (0, 2) gives 0x00020000, which is version 2.0 with the
  // major number in the high word.
  info->dwExtensionVersion = static_cast<uint32_t>(MAKELONG(0, 2));
  // strncpy adds no terminator when the text fills the count, so the last byte is kept out of the
  // copy and set separately.
  std::strncpy(info->lpszExtensionDesc, "Lumara Web Agent", sizeof info->lpszExtensionDesc - 1);
  info->lpszExtensionDesc[sizeof info->lpszExtensionDesc - 1] = '\0';
  return 1;
}

extern "C" uint32_t HttpExtensionProc(EXTENSION_CONTROL_BLOCK *ecb) {
  if (ecb == nullptr || ecb->lpszPathTranslated == nullptr) return HSE_STATUS_ERROR;
  return ProcessFile(ecb);
}

extern "C" int TerminateExtension(uint32_t) { return 1; }

// Writes script that declares an array, a constructor function named "c" plus the array's name,
// and one append statement per installed extension. With no extensions the array is still
// declared, so page script can read its length.
extern "C" int ProcessInstalledExtensionsTag(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *) {
  if (writer == nullptr) return 1;
  const std::string n = GetInternationalString(IDS_EXPTAG_INSTCOMP);
  writer(ecb, "%s=new Array;\n", n.c_str());
  writer(ecb,
         "function c%s(path,file,name,mfr,ver,lnk,desc,mib,menu,cntnts,idx,map)\n{\nthis.path=path;this.file=file;"
         "this.name=name;this.mfr=mfr;this.lnk=lnk;this.desc=desc;this.mib=mib;this.menu=menu;this.cntnts=cntnts;"
         "this.idx=idx;this.map=map;\n}\n",
         n.c_str());
  // The list is filled once at start-up; this walk keeps its own position.
  for (const ExtensionConfig *e : ExtensionConfig::List()) {
    std::string v[12] = {ExtensionConfig::FilePath(), e->FileName(), e->Name(), e->Manufacturer(),
                         e->Version(), e->Description(), e->Link(), e->CompiledMib(),
                         e->MenuExtension(), e->HelpContents(), e->HelpIndex(), e->HelpMap()};
    // The values end up between single quotes in the script, so each one passes through
    // ScriptString first.
    for (std::string &s : v) s = ScriptString(s);
    // Assigning at index length appends: the first object lands at 0, which makes the length 1,
    // and the next lands at 1. The values are passed as arguments and not joined into the format,
    // so a percent sign in them is not read as a conversion.
    writer(ecb, "%s[%s.length]=new c%s('%s','%s','%s','%s','%s','%s','%s','%s','%s','%s','%s','%s');\n", n.c_str(),
           n.c_str(), n.c_str(), v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(), v[4].c_str(), v[5].c_str(),
           v[6].c_str(), v[7].c_str(), v[8].c_str(), v[9].c_str(), v[10].c_str(), v[11].c_str());
  }
  return 1;
}

// Emits the JavaScript of each tag named in the argument, for example "a&b.c" for tag a and tag b
// with suffix c. Each return gives 1, also when the argument is missing or no session can be made,
// so the result does not tell whether anything was written.
extern "C" int ProcessSNMPTagsTag(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *) {
  if (writer == nullptr || ecb == nullptr) return 1;
  const char *argument = nullptr;
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_GET_VALUE, nullptr, nullptr,
                                  reinterpret_cast<uint32_t *>(&argument)) ||
      argument == nullptr)
    return 1;
  std::vector<std::string> references;
  std::string text = argument;
  // Splits at each '&' and keeps empty pieces: "a&&b" gives "a", "" and "b". The last piece has no
  // '&' behind it, which ends the loop.
  for (size_t from = 0;;) {
    size_t amp = text.find('&', from);
    references.push_back(text.substr(from, amp == std::string::npos ? std::string::npos : amp - from));
    if (amp == std::string::npos) break;
    from = amp + 1;
  }
  // The tags, their data and the session are the page path's: take its lock (re-entrantly, as an
  // agent page sent for form processing already holds it on this thread).
  LockPages();
  try {
    DataAcquisition data;
    if (data.SNMPHostConnect("", "", 0, 0) == nullptr) {
      UnlockPages();
      writer(ecb, "%s", "Unable to create SNMP session<br>");
      return 1;
    }
    // The output is gathered in memory, so a tag that throws leaves no half-written script in the
    // page, and the writer runs only after the page lock is released.
    std::ostringstream out;
    for (const std::string &ref : references) {
      ZorvanTagAbstract::TagType mode = ZorvanTagAbstract::Plain;
      std::string name = ref;
      // The name ends at the first dot. A suffix that matches neither mode word is dropped and the
      // mode stays Plain; "a.b.c" has the suffix "b.c".
      if (size_t dot = ref.find('.'); dot != std::string::npos) {
        std::string suffix = ref.substr(dot + 1);
        name = ref.substr(0, dot);
        if (suffix == GetInternationalString(IDS_TAGMODE_RAW)) mode = ZorvanTagAbstract::Raw;
        else if (suffix == GetInternationalString(IDS_TAGMODE_ACCESS)) mode = ZorvanTagAbstract::Access;
      }
      ZorvanTagAbstract::CreateJavaScript(name)->Emit(out, mode);
    }
    UnlockPages();
    writer(ecb, "%s", out.str().c_str());
  } catch (const std::exception &e) {
    UnlockPages();
    agentlog_fprintf_webd("ProcessSNMPTagsTag: %s\n", e.what());
  }
  return 1;
}
