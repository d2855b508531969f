// The replicator's front end: capture of every discovered controller, reading and checking a
// script, matching its controller blocks to the discovered controllers, and the input and save
// requests per controller. The process-wide state and the error side live with the script pages
// (replicator_errors.cpp).
#include "replicator/replicator.h"

#include "base/qtr_string_dictionary.h"
#include "app/qtr_target.h"
#include "app/replicator_requests.h"

#include "model/discovery/discovery_engine.h"
#include "services/discovery_service.h"
#include "services/error_receiver.h"
#include "services/controller_image.h"
#include "base/ini_reader.h"
#include "services/request.h"
#include "services/service_base.h"
#include "base/string_dictionary.h"
#include "base/vocabulary.h"
#include "dialog/top_dialog.h"

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <unistd.h>
#include <vector>

namespace QTR {

namespace {

// Dialog rows of script mode.
const std::string CaptureRow = "CLI_QTR_CAPTURE_CONFIG";
const std::string InputRow = "CLI_QTR_INPUT_CONFIG";
const std::string SaveRow = "CLI_QTR_SAVE";

// Key ids of the capture page's tags and the save command.
constexpr int BeginCaptureKey = KeyId::BEGIN_CAPTURE;
constexpr int CaptureConfigKey = KeyId::CAPTURE_CONFIG;
constexpr int SaveCommand = 68;

// Messages the front end formats.
constexpr int CaptureFileMessage = 2039;
constexpr int InputFileMessage = 2040;
constexpr int NotSupportedMessage = 2044;
constexpr int RepeatedMessage = 2045;
constexpr int NotControllerMessage = 2046;
constexpr int NotArrayMessage = 2047;
constexpr int NotLogicalDriveMessage = 2048;
constexpr int NoSlotMessage = 2049;
constexpr int NotDetectedMessage = 2050;
constexpr int InvalidControllerMessage = 2051;

// The error of a discovery that found no controller (message "Internal Error").
constexpr int NoControllerCode = 257;

// Files the replicator creates are readable by all and writable by the owner's group.
constexpr mode_t FileMode = 0664;

using Line = std::pair<std::string, std::string>;
using Lines = ArrayConfigurationReplicator::Lines;

// The discovery service as the controller matching reads it: the get side, focussable.
using DiscoveryReader = Service::GetFocussableServiceInterface<Service::DiscoveryService>;

class ScratchReceiver : public Service::JErrorReceiver {
protected:
  void handleError(const Glue::JError &) override {}
};

// The discovery foci of the controllers the engine found, in its order.
std::vector<std::string> controllerFocusTexts(DiscoveryEngine &engine) {
  std::vector<std::string> texts;
  for (auto it = engine.begin(); it != engine.end(); ++it)
    texts.push_back(Glue::Focus::makeControllerFocus(*it).asText());
  return texts;
}

int commandIdOf(const Line &line) { return ArrayConfigurationReplicator::dictionary().getCommandId(line.first); }

bool opensBlock(int id) { return id == ControllerKeyword || id == ArrayKeyword || id == LogicalDriveKeyword; }

// Controller settings whose choices depend on the controller's logical drives.
bool needsLogicalDrives(int id) { return id == ReadCacheKeyword || id == WriteCacheKeyword; }

} // namespace

ArrayConfigurationReplicator::ArrayConfigurationReplicator() = default;

ArrayConfigurationReplicator::~ArrayConfigurationReplicator() {
  clearSink();
  release();
  setErrorStream(nullptr);
}

void ArrayConfigurationReplicator::setSink(std::shared_ptr<OutputCallbackSink> newSink) { sink = std::move(newSink); }

void ArrayConfigurationReplicator::capture(const std::string &fileName) {
  const std::string name = fileName.empty() ? captureFileName : fileName;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FileMode);
  if (fd < 0) {
    writeErrorFile(formatMessage(CaptureFileMessage, name));
    return;
  }
  // The buffer owns the descriptor and closes it with the stream.
  __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out);
  std::ostream stream(&buffer);
  captureToStream(stream);
}

void ArrayConfigurationReplicator::captureToStream(std::ostream &stream) {
  Glue::OstreamOutputCallback output(stream);
  captureControllers(output);
}

void ArrayConfigurationReplicator::captureControllers(OutputCallback &output) {
  DiscoveryEngine &engine = DiscoveryEngine::instance();
  engine.discover();
  bool first = true;
  for (const std::string &focusText : controllerFocusTexts(engine)) {
    clearSink();
    runRequest(new Glue::CLIRequest(focusText, std::string(), CaptureRow));
    if (first)
      writeTag(BeginCaptureKey, output);
    first = false;
    writeTag(CaptureConfigKey, output);
  }
}

void ArrayConfigurationReplicator::writeTag(int keyId, OutputCallback &output) {
  if (sink)
    sink->handleTag(HTTPStringDictionary().getKeyName(keyId), output);
}

void ArrayConfigurationReplicator::input(const std::string &fileName) {
  const std::string name = fileName.empty() ? inputFileName : fileName;
  std::ifstream stream(name, std::ios::in | std::ios::binary);
  if (!stream.is_open()) {
    writeErrorFile(formatMessage(InputFileMessage, name));
    return;
  }
  inputFromStream(stream);
}

void ArrayConfigurationReplicator::inputFromStream(std::istream &stream) {
  IniReader reader(stream);
  inputLines(Lines(reader.begin(), reader.end()));
}

void ArrayConfigurationReplicator::inputLines(const Lines &lines) {
  Sections sections;
  validateScript(lines, sections);
  if (!errorFlag)
    applyScript(sections);
}

void ArrayConfigurationReplicator::validateScript(const Lines &lines, Sections &sections) {
  const QTRStringDictionary &words = dictionary();

  // The head: Action, then an optional Method, then a Controller line.
  auto at = lines.begin();
  if (at == lines.end() || commandIdOf(*at) != ActionKeyword) {
    reportScriptError(ActionKeyword);
    return;
  }
  const Line action = *at++;
  if (at == lines.end()) {
    reportScriptError(ControllerKeyword);
    return;
  }
  Line method(words.getCommandName(MethodKeyword), words.getChoiceName(AutoWord));
  if (commandIdOf(*at) == MethodKeyword)
    method = *at++;
  if (at == lines.end() || commandIdOf(*at) != ControllerKeyword) {
    reportScriptError(ControllerKeyword);
    return;
  }

  // Blocks open at every Controller, Array and LogicalDrive line.
  std::vector<Lines> blocks;
  for (; at != lines.end(); ++at) {
    if (blocks.empty() || opensBlock(commandIdOf(*at)))
      blocks.emplace_back();
    blocks.back().push_back(*at);
  }

  for (Lines &block : blocks) {
    for (const Line &line : block)
      if (!QTRStringDictionary::hasCommandId(commandIdOf(line))) {
        writeErrorFile(formatMessage(NotSupportedMessage, line.first));
        return;
      }

    const Line &head = block.front();
    bool (QTRStringDictionary::*belongs)(const std::string &) const = nullptr;
    int opening = 0, refusal = 0;
    if (words.isControllerCommand(head.first)) {
      belongs = &QTRStringDictionary::isControllerCommand;
      opening = ControllerKeyword;
      refusal = NotControllerMessage;
    } else if (words.isArrayCommand(head.first)) {
      belongs = &QTRStringDictionary::isArrayCommand;
      opening = ArrayKeyword;
      refusal = NotArrayMessage;
    } else if (words.isLogicalDriveCommand(head.first)) {
      belongs = &QTRStringDictionary::isLogicalDriveCommand;
      opening = LogicalDriveKeyword;
      refusal = NotLogicalDriveMessage;
    }
    if (belongs) {
      if (commandIdOf(head) != opening) {
        reportScriptError(opening);
        return;
      }
      for (auto line = std::next(block.begin()); line != block.end(); ++line)
        if (!(words.*belongs)(line->first)) {
          writeErrorFile(formatMessage(refusal, line->first));
          return;
        }
    }

    std::set<int> seen;
    for (const Line &line : block)
      if (!seen.insert(commandIdOf(line)).second) {
        writeErrorFile(formatMessage(RepeatedMessage, line.first));
        return;
      }
  }

  // Every controller block gets the head lines, then each block is put in application order.
  Lines joined;
  for (Lines &block : blocks) {
    if (commandIdOf(block.front()) == ControllerKeyword) {
      block.push_back(action);
      block.push_back(method);
    }
    block.sort([&](const Line &a, const Line &b) { return words.commandOrder(a.first) < words.commandOrder(b.first); });
    joined.splice(joined.end(), block);
  }

  // Controller groups: a Controller line and everything up to the next one.
  std::vector<Lines> groups;
  for (const Line &line : joined) {
    if (commandIdOf(line) == ControllerKeyword)
      groups.emplace_back();
    groups.back().push_back(line);
  }
  const bool all = std::any_of(groups.begin(), groups.end(),
                               [&](const Lines &g) { return words.getChoiceId(g.front().second) == AllWord; });

  auto discovery = std::make_shared<DiscoveryReader>(
      std::make_unique<Service::DiscoveryService>(std::make_unique<DiscoveryContext>()));
  ScratchReceiver scratch;
  discovery->service().discover(scratch);
  const std::vector<std::string> controllers = controllerFocusTexts(DiscoveryEngine::instance());
  if (controllers.empty()) {
    reportError(Glue::JError(NoControllerCode));
    return;
  }
  const std::shared_ptr<Service::GetService> reader = discovery;

  for (const Lines &group : groups) {
    if (errorFlag)
      break;
    const std::string &reference = group.front().second;
    bool matched = false;
    for (const std::string &focusText : controllers) {
      const std::string form = words.objectName(focusText, reader);
      if (reader->getChoice(Service::DiscoveryService::IS_FCAL) != Option::YES &&
          reader->getChoice(Service::DiscoveryService::IS_SLOT_UNKNOWN) == Option::YES)
        writeErrorFile(formatMessage(NoSlotMessage));
      if ((all && !errorFlag) || QTRStringDictionary::equalsIgnoringBlanks(reference, form)) {
        matched = true;
        sections.emplace(focusText, Lines(std::next(group.begin()), group.end()));
      }
    }
    if (!matched) {
      const bool named = QTRStringDictionary::beginsWithIgnoringCase(reference, words.getChoiceName(SlotWord)) ||
                         QTRStringDictionary::beginsWithIgnoringCase(reference, words.getChoiceName(WwnWord)) ||
                         QTRStringDictionary::beginsWithIgnoringCase(reference, words.getChoiceName(SerialNumberWord));
      writeErrorFile(formatMessage(named ? NotDetectedMessage : InvalidControllerMessage, reference));
    }
  }
}

std::unique_ptr<Glue::CLIRequest> makeInputRequest(const std::string &focusText,
                                                   const ArrayConfigurationReplicator::Lines &lines) {
  auto request = std::make_unique<Glue::CLIRequest>(focusText, InputRow, InputRow);
  // The cache ratio is offered only once a logical drive uses the cache, so on a controller without
  // logical drives it can be set only after the script's logical drives exist: its lines go last.
  Lines ordered = lines;
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const Line &line) { return !needsLogicalDrives(commandIdOf(line)); });
  for (const Line &line : ordered)
    request->addCommand(commandIdOf(line), "*" + line.second);
  return request;
}

std::unique_ptr<Glue::CLIRequest> makeSaveRequest(const std::string &focusText) {
  auto request = std::make_unique<Glue::CLIRequest>(focusText, SaveRow, SaveRow);
  request->addCommand(SaveCommand, "DEFAULT");
  return request;
}

void ArrayConfigurationReplicator::applyScript(const Sections &sections) {
  for (const auto &[focusText, lines] : sections) {
    if (errorFlag)
      break;
    currentSection = focusText;
    runRequest(makeInputRequest(focusText, lines).release());
    if (errorFlag)
      break;
    runRequest(makeSaveRequest(focusText).release());
  }
}

void ArrayConfigurationReplicator::runRequest(Glue::CLIRequest *request) {
  std::unique_ptr<Glue::Request> owned(request);
  // The service factory finds the controller images through the process-wide image registry; the
  // first request of the run makes it (it is released with the replicator).
  ImageImpl::instance();
  TopDialog dialog;
  QTRTarget target(owned->targetPage());
  dialog.process(std::move(owned), *this, target);
}

} // namespace QTR
