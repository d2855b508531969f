// tqz, the product-configuration tool: gathers the configuration values a package needs before
// and after it is installed, from an input file, the environment or the user, and hands them to
// the package installer.
#include "config_input.h"
#include "subservice_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

namespace zrv::deploy::tqz {

namespace {

// Limits the strings one VRK_GET_TQZ_INFORMATION answer can carry.
constexpr size_t kMaxAnswerStrings = 20;
// Name and value are cut separately, so one "name|value" string has at most 255 + 1 + 255 = 511
// characters.
constexpr size_t kMaxNamePart = 255;
constexpr size_t kMaxValuePart = 255;

// PRECONFIGURATION / POSTCONFIGURATION.
struct ConfigurationItem {
  // The members follow the order in which getConfigurationData reads them from the packet.
  BoolItem IsVariableRequired;
  // Inclusive bounds on a typed entry, checked in prompt().
  WordItem MinimumLength, MaximumLength;
  StringItem Prompt, AcceptableCharacters, RequiredFormat;
  WordItem OutputType;
  StringItem OutputName, DefaultValue, ActualValue, OutputFileName;
  // Bit value 2 selects the password prompt; bit value 8 must be set for an item to get as far as
  // a prompt.
  WordItem Attributes;
};

// StructType is STRUCT_PRECONFIGURATION or STRUCT_POSTCONFIGURATION, since query() skips other
// structures; information() filters on it.
struct ConfigNode {  // CONFIG_PACKET_LIST
  uint32_t StructType;
  ConfigurationItem item;
};

// One package description with its items. query() fills it privately and then moves it into
// descriptions_, where information() reads it.
struct InstallNode {  // INSTALL_PACKET_LIST
  uint32_t InstallPacketHandle = 0;
  Packet request;
  InstallDescription InstallPacket;
  std::list<ConfigNode> items;
};

// A variable found to have its value already; verifyConfigurationNotAlreadySet matches later items
// against VariableName.
struct ConfigurationVariable {
  std::string VariableName, ComponentName, OutputFileName;
  uint32_t OutputType;
};

// The taken value of a string item: at most its length word's bytes.
std::string byLength(const StringItem &s) { return s.value.substr(0, s.length); }

// The tool's side of the sub-service: Frame brings in requests and carries answers, and this class
// decides what they mean. The input file fills table_, a query request walks a package
// description, settles or prompts for each item and records the result, and a later information
// request reads those records back as "name|value" strings.
class Tqz : public SubService {
public:
  const Profile &profile() const override { return profile_; }

  // Passes on 0 or -101 from the namespace-level function; the tqz:: prefix keeps this method from
  // calling itself.
  int parseInputFile(Frame &f) override {
    return tqz::parseInputFile(f.options().inputFileName, table_);
  }

  // A refused registration only clears the flag of that code; requests are still served by what
  // serve() is given.
  void registrationAnswer(Frame &f, const RegistrationRecord &record, int32_t rc) override {
    uint32_t opCode = record.opCode.value;
    for (auto &[code, provides] : provides_) {
      if (code == opCode) {
        if (rc != 0) provides = false;
        return;
      }
    }
    f.print("TQZ Found an unknown opCode type of %d\n", static_cast<int>(opCode));
  }

  void serve(Frame &f, uint32_t opCode) override {
    Packet p;
    // Without a request there is nobody to answer, so the method just returns.
    if (!f.takeRequest(p, opCode)) return;
    switch (opCode) {
      case VRK_IS_PRECONFIGURATION_REQUIRED:
      case VRK_IS_POSTCONFIGURATION_REQUIRED:
        isRequired(f, p);
        break;
      case VRK_QUERY_USER_FOR_CONFIGURATION_DATA:
        query(f, p);
        break;
      case VRK_GET_TQZ_INFORMATION:
        information(f, p);
        break;
      default:  // the four echo requests
        f.answerWithOwnData(p, VRK_SUCCESS);
        break;
    }
  }

private:
  // ParseInstallBuffer: the offset of the structures, or -1. A request without data ends the tool,
  // as every handler that reads a description has it.
  int parseInstallBuffer(Frame &f, const Packet &p, InstallDescription &d) {
    if (p.header.DataLength <= 0) {
      f.print("TQZ ParseInputBuffer function reports that Buffer is NULL.\n");
      f.setExiting();
      return -1;
    }
    return parseInstallDescription(p, d);
  }

  void isRequired(Frame &f, Packet &p) {
    InstallDescription d;
    bool pre = p.header.opCode == VRK_IS_PRECONFIGURATION_REQUIRED;
    bool value = false;
    // An unreadable description leaves value false, and the answer is still VRK_SUCCESS carrying
    // false. Offsets of 0 or below count as unreadable here and in query().
    if (parseInstallBuffer(f, p, d) > 0)
      value = pre ? d.RequiresPreConfiguration.value : d.RequiresPostConfiguration.value;
    f.trace(pre ? "TQZ has determined that PreConfiguration %s required.\n"
                : "TQZ has determined that PostConfiguration %s required.\n",
            value ? "is" : "is not");
    ItemWriter w;
    w.boolean(value);
    f.answer(p, VRK_SUCCESS, &w.bytes());
  }

  // GetConfigurationData: the twelve values of one item, then the input file's value.
  int getConfigurationData(Frame &f, ItemReader &r, ConfigurationItem &c, uint32_t type) {
    // Rejected before the first read, so the item keeps its initial values.
    if (type != STRUCT_PRECONFIGURATION && type != STRUCT_POSTCONFIGURATION) return -1;
    // These reads follow the layout of the packet; each one moves the reader on, so changing their
    // order would assign values to the wrong members.
    c.IsVariableRequired = r.boolItem();
    c.MinimumLength = r.wordItem();
    c.MaximumLength = r.wordItem();
    c.Prompt = r.stringItem();
    c.AcceptableCharacters = r.stringItem();
    c.RequiredFormat = r.stringItem();
    c.OutputType = r.wordItem();
    c.OutputName = r.stringItem();
    c.DefaultValue = r.stringItem();
    c.ActualValue = r.stringItem();
    c.OutputFileName = r.stringItem();
    c.Attributes = r.wordItem();
    // One check covers all twelve reads, which relies on the reader remembering an earlier
    // overrun.
    if (!r.ok()) return -1;
    if (f.options().inputFileFound && table_.completed) {
      // CheckForInputFilePreConfiguration / CheckForInputFilePostConfiguration
      const std::optional<std::string> *v = table_.find(c.OutputName.value);
      // A key the file did not mention leaves the package's own ActualValue in place. A key given
      // with nothing after '=' replaces it with an empty string of length 0.
      if (v && v->has_value()) {
        c.ActualValue.value = **v;
        c.ActualValue.length = static_cast<uint32_t>((*v)->size());
      }
    }
    return 0;
  }

  // Decides whether an item still needs the user. The tests run in order and the first that fits
  // gives the result: a value at hand, an environment variable, a variable recorded earlier, a
  // silent install, and finally the needs-user code. Each outcome has a pre- and a
  // postconfiguration code.
  int verifyConfigurationNotAlreadySet(Frame &f, const ConfigurationItem &c, uint32_t type,
                                       const std::string &component) {
    if (type != STRUCT_PRECONFIGURATION && type != STRUCT_POSTCONFIGURATION)
      return VRK_BAD_STRUCTURE_TYPE;
    bool pre = type == STRUCT_PRECONFIGURATION;
    int32_t alreadySet = pre ? VRK_PRECONFIG_ALREADY_SET : VRK_POSTCONFIG_ALREADY_SET;
    // Held over both the search and the append, because several handler threads may be working
    // through descriptions at once.
    std::lock_guard<std::mutex> g(listMutex_);
    if (c.ActualValue.length > 1 || (c.Attributes.value & 8) == 0) {
      // This is the one place that adds to variables_, so a later item with the same OutputName is
      // found by the search below, even when it belongs to another component.
      variables_.push_back({c.OutputName.value, component, c.OutputFileName.value,
                            c.OutputType.value});
      return alreadySet;
    }
    if (c.OutputName.type == 1 && std::getenv(c.OutputName.value.c_str()) != nullptr)
      return alreadySet;
    for (const auto &v : variables_)
      if (v.VariableName == c.OutputName.value) return alreadySet;
    if (f.options().silent && !table_.completed) {
      // A silent install has nobody to ask. A missing required value is therefore an error, while
      // a missing optional one is reported as already set so that the installation can go on.
      if (c.IsVariableRequired.value) {
        f.print(pre ? "Configuration fails because silent install chosen by user and value\nhas "
                      "not already been set for a required variable.\n"
                    : "Configuration fails because silent install chosen by user and value has "
                      "not already been set for a required variable.\n");
        return pre ? VRK_SILENT_PRECONFIG_MISSING : VRK_SILENT_POSTCONFIG_MISSING;
      }
      return alreadySet;
    }
    return pre ? VRK_PRECONFIG_NEEDS_USER : VRK_POSTCONFIG_NEEDS_USER;
  }

  // Support check before a prompt: up to 50 questions while the manager answers -103.
  int promptSupported(Frame &f, uint32_t code, const char *name) {
    // Starting from "not supported" lets the loop run its first round. Any other answer ends it
    // and counts as support: with -103, -103, 0 the manager is asked three times and the method
    // returns 0.
    int last = VRK_OPCODE_NOT_SUPPORTED;
    for (int i = 0; i < 50 && !f.exiting() && last == VRK_OPCODE_NOT_SUPPORTED; ++i) {
      ItemWriter w;
      w.u32(code);
      Packet ans;
      last = f.request(VRK_IS_OPCODE_SUPPORTED, w.bytes(), ans);
    }
    if (last == VRK_OPCODE_NOT_SUPPORTED) {
      // Setting the exit flag here is also what stops the retry loop in ask().
      f.setExiting();
      f.print("%s opcode is not registered...TQZ exiting.\n", name);
      return VRK_OPCODE_NOT_SUPPORTED;
    }
    return 0;
  }

  // SendVRKPromptForString / SendVRKPromptForUserPassword.
  int prompt(Frame &f, ConfigurationItem &c, uint32_t type, const std::string &component,
             bool password) {
    if (type != STRUCT_PRECONFIGURATION && type != STRUCT_POSTCONFIGURATION)
      return VRK_BAD_STRUCTURE_TYPE;
    uint32_t code = password ? VRK_PROMPT_FOR_USER_PASSWORD : VRK_PROMPT_FOR_STRING;
    int rc = promptSupported(f, code,
                             password ? "VRK_PROMPT_FOR_USER_PASSWORD" : "VRK_PROMPT_FOR_STRING");
    if (rc != 0) return rc;
    // Half the packet's data size leaves room for the item's own words; snprintf cuts a longer
    // prompt and still terminates it.
    char text[VRK_MAX_DATA / 2];
    std::snprintf(text, sizeof text, "The %s package requires input:\n%s [%s]: ",
                  component.c_str(), c.Prompt.value.c_str(), c.DefaultValue.value.c_str());
    ItemWriter w;
    // The length counts the terminating null, hence the + 1.
    w.str(c.Prompt.type, static_cast<uint32_t>(std::strlen(text) + 1), text);
    Packet ans;
    f.request(code, w.bytes(), ans);
    // If the tool began to exit during the wait, the answer is not examined and ActualValue stays
    // as it was.
    if (f.exiting()) return 0;
    ItemReader r(ans);
    // The answer holds two strings; the first is read only to get past it, and the second is what
    // the user typed.
    r.stringItem();
    StringItem entry = r.stringItem();
    if (!r.ok()) {
      std::fprintf(stderr, "TQZ: refused prompt answer: its items run past the data\n");
      // Reported as bad characters so that ask() prompts again.
      return VRK_ENTRY_BAD_CHARACTERS;
    }
    // Length 1 is just the terminator, meaning the user pressed Enter: the default is taken
    // without a template check. Length 0 leaves ActualValue alone.
    if (entry.length < 2) {
      if (entry.length == 1) c.ActualValue = c.DefaultValue;
      return 0;
    }
    rc = verifyUserConfigurationInput(c.AcceptableCharacters.value, entry.value,
                                      c.MinimumLength.value, c.MaximumLength.value);
    switch (rc) {
      case VRK_ENTRY_TOO_LONG:
        f.print("Your entry has too many characters...Please try again.\n");
        return rc;
      case VRK_ENTRY_TOO_SHORT:
        f.print("Your entry has too few characters...Please try again.\n");
        return rc;
      case VRK_ENTRY_BAD_CHARACTERS:
        f.print("Your entry contains Invalid characters...Please try again.\n");
        return rc;
      default:
        c.ActualValue = entry;
        return 0;
    }
  }

  // SendQueryUserForConfigurationData.
  int ask(Frame &f, ConfigurationItem &c, uint32_t type, const std::string &component) {
    if (!f.options().noUserInterface) return 0;
    // type does not change inside the loop below, so a bad one has to be turned away before it.
    if (type != STRUCT_PRECONFIGURATION && type != STRUCT_POSTCONFIGURATION)
      return VRK_BAD_STRUCTURE_TYPE;
    // A template without a character class has nothing to type in, so the item is left as it is.
    if (!templateAsksForInput(c.AcceptableCharacters.value)) return 0;
    bool password = (c.Attributes.value & 2) != 0;
    int rc;
    // Repeats without a limit until an entry is accepted or the tool starts to exit.
    do {
      rc = prompt(f, c, type, component, password);
    } while (rc != 0 && !f.exiting());
    return rc;
  }

  // HandleQueryUserForConfigurationDataPacket.
  void query(Frame &f, Packet &p) {
    // The description is recorded once its items are read, so other handler threads never see
    // it half built.
    auto node = std::make_unique<InstallNode>();
    // A copy, because p itself is still needed for the answer at the end.
    node->request = p;
    int offset = parseInstallBuffer(f, p, node->InstallPacket);
    node->InstallPacketHandle = node->InstallPacket.handle.value;
    const InstallDescription &d = node->InstallPacket;
    std::string component = d.ComponentFileName.value;
    int result = 0;
    if (offset > 0 && (d.RequiresPreConfiguration.value || d.RequiresPostConfiguration.value)) {
      // Starts where the description's fixed part ends. From there each structure is a type word,
      // a length word and length bytes of content.
      ItemReader r(p.data.data(), p.header.DataLength, offset);
      while (!f.exiting()) {
        uint32_t type = r.word();
        uint32_t length = r.word();
        // Checked before type is used; even the closing STRUCT_END must have both of its words
        // inside the data.
        if (!r.ok()) {
          std::fprintf(stderr, "TQZ: install description runs past its data; stopped\n");
          break;
        }
        if (type == STRUCT_END) break;
        if (type != STRUCT_PRECONFIGURATION && type != STRUCT_POSTCONFIGURATION) {
          r.skip(length);
          continue;
        }
        int start = r.offset();
        // A list keeps this reference valid while further items are added. The item is added
        // before it is read, so one that fails to parse also stays in the record.
        ConfigNode &item = node->items.emplace_back(ConfigNode{type, {}});
        // A second reader takes the content, so r stays at the start of it and r.skip(length)
        // below reaches the next structure however many bytes the item used. With content at 40
        // and length 100, the next type word is at 140.
        ItemReader content(p.data.data(), p.header.DataLength, start);
        result = getConfigurationData(f, content, item.item, type);
        if (result == 0) {
          bool pre = type == STRUCT_PRECONFIGURATION;
          int decision = verifyConfigurationNotAlreadySet(f, item.item, type, component);
          result = decision;
          // A postconfiguration decision is not reported to the manager; for such an item only
          // ask() can still make the result non-zero.
          if (!pre) result = 0;
          // A single value from the input file sets completed and so turns off the prompts for
          // every item.
          if (decision == (pre ? VRK_PRECONFIG_NEEDS_USER : VRK_POSTCONFIG_NEEDS_USER) &&
              !table_.completed)
            result = ask(f, item.item, type, component);
        }
        r.skip(length);
      }
    }
    {
      std::lock_guard<std::mutex> g(listMutex_);
      // node is emptied by the move and must not be used below this line.
      descriptions_.push_back(std::move(*node));
    }
    f.answer(p, result, &empty_);
  }

  // HandleGetTQZInformationPacket.
  void information(Frame &f, Packet &p) {
    ItemReader r(p);
    uint32_t type = r.wordItem().value;
    std::string component = r.stringItem().value;
    std::vector<std::string> strings;
    if (r.ok()) {
      std::lock_guard<std::mutex> g(listMutex_);
      // Takes the first recorded description of the component and looks no further; the break
      // after the item loop ends the search.
      for (const auto &node : descriptions_) {
        if (node.InstallPacket.ComponentFileName.value != component) continue;
        for (const auto &item : node.items) {
          if (item.StructType != type || item.item.OutputType.value != 1) continue;
          // Tested before adding, so the twentieth string is kept and the twenty-first triggers
          // the message.
          if (strings.size() == kMaxAnswerStrings) {
            std::fprintf(stderr, "TQZ: more than %zu configuration values for %s; the rest "
                                 "are left out\n", kMaxAnswerStrings, component.c_str());
            break;
          }
          // For example "ZMASYSCONTACT|ops". If a length word is larger than the text, substr
          // stops at the end of the text.
          strings.push_back(byLength(item.item.OutputName).substr(0, kMaxNamePart) + "|" +
                            byLength(item.item.ActualValue).substr(0, kMaxValuePart));
        }
        break;
      }
    } else {
      std::fprintf(stderr, "TQZ: refused information request: its items run past the data\n");
    }
    // The answer holds as many strings as fit its data, and its count says how many that is.
    ItemWriter head;
    // Built only to measure the two leading words; their size is the same whatever the count turns
    // out to be.
    head.u32(0).u32(type);
    size_t used = static_cast<size_t>(head.size()), fit = 0;
    for (const auto &s : strings) {
      ItemWriter one;
      one.str(s);
      // Stops at the first string that does not fit, so the ones sent are an unbroken run from the
      // start; a shorter one later on is not tried.
      if (!one.ok() || used + static_cast<size_t>(one.size()) > VRK_MAX_DATA) break;
      used += static_cast<size_t>(one.size());
      ++fit;
    }
    if (fit < strings.size())
      std::fprintf(stderr, "TQZ: the configuration values for %s do not fit one answer; %zu of %zu "
                           "are sent\n", component.c_str(), fit, strings.size());
    ItemWriter w;
    w.u32(static_cast<uint32_t>(fit)).u32(type);
    for (size_t i = 0; i < fit; ++i) w.str(strings[i]);
    // Also the reply to a refused request or an unknown component: the count is 0 and the type
    // word is still sent.
    f.answer(p, fit == 0 ? VRK_NO_CONFIGURATION_INFO : VRK_SUCCESS, &w.bytes());
  }

  // Initialised by position, so the entries must keep the order of Profile's members. The first
  // list of codes matches provides_ below and should be changed together with it.
  Profile profile_{
      "Root access required to use the Parser utility.\n",
      "Product Configuration Tool sub-service is unloading\n",
      "/dev/zrvtqz_read",
      "/dev/zrvtqz_write",
      "\nOpening of product configuration tool read connection failed.\n",
      "Opening of product configuration tool write connection failed.\n",
      "PRODUCT_CONFIGURATION_TOOL_V100",
      "TQZ",
      {3001, 3003, 3002, 3101, 3103, 3102, 3201, 3202},
      {6, 2001, 2101, 2201, 2202, 2207},
      {3001, 3002, 3003, 3101, 3102, 3103, 3201, 3202},
      false,
      false,
      "TQZ--opCode %d is not supported by this sub-service.\n",
      true,
      false,
  };
  // Provides_VRKTQZ... flags, per registered code (informational only).
  std::vector<std::pair<uint32_t, bool>> provides_{{3001, true}, {3003, true}, {3002, true},
                                                   {3101, true}, {3103, true}, {3102, true},
                                                   {3201, true}, {3202, true}};
  // Filled by parseInputFile; query() and its helpers only read it.
  ConfigTable table_;
  // Guards descriptions_ and variables_. It is not held while a prompt waits for the user, so
  // other requests can be served meanwhile.
  std::mutex listMutex_;
  // Entries are only appended, so the list grows with each query until the tool ends.
  std::list<InstallNode> descriptions_;  // InstallPacketList
  std::list<ConfigurationVariable> variables_;  // ConfigurationVariableList
  // Gives query() an empty body to point at, since its answer is just a result code.
  const std::vector<unsigned char> empty_;
};

}  // namespace

}  // namespace zrv::deploy::tqz

int main(int argc, char **argv) {
  // Declared before frame, which is built from it, and therefore destroyed after it.
  zrv::deploy::tqz::Tqz program;
  zrv::deploy::Frame frame(program);
  return frame.main(argc, argv);
}
