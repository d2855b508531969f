// The replicator's process-wide state and its error side: the code-to-message map, message
// formatting into the 1024-byte buffer, the error file and the error report of a failed request.
#include "replicator/replicator.h"

#include "base/error_message_map.h"
#include "services/controller_image.h"
#include "base/qtr_string_dictionary.h"
#include "services/request.h"
#include "services/service_base.h"
#include "services/focussable_id_service.h"

#include "model/drives/one_path_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace QTR {

namespace {

constexpr int ErrorTitleMessage = 2042;   // "ZAK Configuration Replication Error"
constexpr int ErrorPrefixMessage = 2043;  // "ERROR: "
constexpr int CommandExpectedMessage = 2041;
constexpr int ControllerLabelMessage = 2036;
constexpr int ArrayLabelMessage = 2037;
constexpr int LogicalDriveLabelMessage = 2038;

// Messages of a controller that failed rather than refused what it was asked: no answer, locked by
// another host or user, the save failed, or an internal error (no controller found among them).
constexpr int ControllerFailureMessages[] = {2032, 2033, 2034, 2035};

// A run of error codes and the messages they give: codes first..last map to message, message + 1
// ... when `inOrder`, else all to message.
struct CodeRun {
  int first;
  int last;
  int message;
  bool inOrder;
};

constexpr CodeRun CodeRuns[] = {
    {2817, 2824, 2000, true}, {2825, 2848, 2008, true}, {2849, 2849, 2055, false}, {2850, 2851, 2062, true},
    {2852, 2852, 2069, false}, {2853, 2853, 2067, false}, {2854, 2854, 2068, false}, {2855, 2855, 2065, false},
    {2856, 2856, 2066, false}, {2857, 2857, 2070, false}, {2859, 2860, 2072, true}, {1091, 1091, 2064, false},
    {1052, 1052, 2054, false}, {1053, 1053, 2052, false}, {1065, 1066, 2053, false}, {1075, 1075, 2053, false},
    {261, 262, 2032, false},   {276, 276, 2032, false},   {284, 284, 2032, false},   {290, 290, 2032, false},
    {298, 298, 2032, false},   {305, 305, 2032, false},   {518, 518, 2032, false},   {1028, 1028, 2032, false},
    {1055, 1055, 2032, false}, {278, 281, 2033, false},   {2564, 2564, 2033, false}, {268, 268, 2034, false},
    {516, 516, 2035, false},   {2563, 2563, 2035, false},
};

std::map<int, int> makeCodeMap() {
  std::map<int, int> map;
  for (const CodeRun &run : CodeRuns)
    for (int code = run.first; code <= run.last; ++code)
      map.emplace(code, run.inOrder ? run.message + (code - run.first) : run.message);
  return map;
}

// Where messages are formatted; a message is cut at its size.
std::array<char, ArrayConfigurationReplicator::MessageBufferSize> messageBuffer;

void writeAll(int fd, const std::string &text) {
  const char *data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

} // namespace

const std::string ArrayConfigurationReplicator::captureFileName = "zakcapt.ini";
const std::string ArrayConfigurationReplicator::inputFileName = "zakinput.ini";
const std::string ArrayConfigurationReplicator::errorFileName = "error.ini";
const std::string ArrayConfigurationReplicator::lineEnd = "\r\n";
const std::map<int, int> ArrayConfigurationReplicator::ScriptErrorCodeMap = makeCodeMap();

std::shared_ptr<OutputCallbackSink> ArrayConfigurationReplicator::sink;
std::ostream *ArrayConfigurationReplicator::errorStream = nullptr;
int ArrayConfigurationReplicator::errorEcho = -1;
bool ArrayConfigurationReplicator::errorFlag = false;
ArrayConfigurationReplicator::Outcome ArrayConfigurationReplicator::worstOutcome = Succeeded;
std::string ArrayConfigurationReplicator::currentSection;

const QTRStringDictionary &ArrayConfigurationReplicator::dictionary() {
  static const QTRStringDictionary instance;
  return instance;
}

void ArrayConfigurationReplicator::setErrorStream(std::ostream *stream) { errorStream = stream; }

void ArrayConfigurationReplicator::setErrorEcho(int fd) { errorEcho = fd; }

bool ArrayConfigurationReplicator::hasError() { return errorFlag; }

ArrayConfigurationReplicator::Outcome ArrayConfigurationReplicator::outcome() { return worstOutcome; }

void ArrayConfigurationReplicator::clearSink() { sink.reset(); }

int ArrayConfigurationReplicator::messageForCode(int errorCode) {
  const auto it = ScriptErrorCodeMap.find(errorCode);
  return it == ScriptErrorCodeMap.end() ? InternalErrorMessage : it->second;
}

std::string ArrayConfigurationReplicator::formatMessage(int messageNumber, const std::string &word) {
  // The word replaces the first "%s" as plain text: a file name or key never acts as a format.
  std::string text = getMessageString(messageNumber);
  if (const auto at = text.find("%s"); at != std::string::npos)
    text.replace(at, 2, word);
  const std::size_t length = std::min(text.size(), messageBuffer.size() - 1);
  std::memcpy(messageBuffer.data(), text.data(), length);
  messageBuffer[length] = '\0';
  return std::string(messageBuffer.data(), length);
}

void ArrayConfigurationReplicator::writeErrorFile(const std::string &text) {
  errorFlag = true;
  worstOutcome = std::max(worstOutcome, Refused);
  const std::string lines =
      getMessageString(ErrorTitleMessage) + "\n" + getMessageString(ErrorPrefixMessage) + text + "\n";
  if (errorEcho >= 0)
    writeAll(errorEcho, lines);
  if (errorStream) {
    *errorStream << lines;
    errorStream->flush();
    return;
  }
  // The user's own file name, relative to the working directory. A link there is not followed
  // (the program runs as root, in directories others may write), and the file is the owner's only.
  const int fd = ::open(errorFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  ::fchmod(fd, 0600);
  writeAll(fd, lines);
  ::close(fd);
}

void ArrayConfigurationReplicator::reportScriptError(int commandId) {
  writeErrorFile(formatMessage(CommandExpectedMessage, dictionary().getCommandName(commandId)));
}

void ArrayConfigurationReplicator::reportError(const Glue::JError &error) {
  const int message = messageForCode(error.code());
  if (std::find(std::begin(ControllerFailureMessages), std::end(ControllerFailureMessages), message) !=
      std::end(ControllerFailureMessages))
    worstOutcome = ControllerFailed;
  std::string text = getMessageString(message) + lineEnd;

  // The references come from the working copy of the controller's image, as the request left it.
  // The report only reads names: it carries the image's own tag and stamps nothing. A stamping
  // fresh tag would stamp a fresh image (and the run's later requests would meet 2563), and be
  // refused by an image already stamped. The user check stays: an image held by another user
  // gives no names.
  const Glue::CLIRequest request(error.text(), std::string(), std::string());
  Glue::Tag tag = ImageImpl::instance().tagFor(request.focus());
  tag.setStamps(false);
  Glue::JError imageError;
  const std::unique_ptr<ContextCapsule> image =
      ImageImpl::instance().imageFor(request.user(), request.focus(), tag, imageError);
  const auto *source = dynamic_cast<const Service::ImageControllerSource *>(image.get());
  QScsiController *controller = source ? source->workingController() : nullptr;
  if (!imageError.hasError() && controller) {
    auto context = std::make_unique<OnePathContext>();
    context->setController(controller);
    using IdService = Service::GetFocussableServiceInterface<Service::FocussableIDGetService>;
    const std::shared_ptr<Service::GetService> ids =
        std::make_shared<IdService>(std::make_unique<Service::FocussableIDGetService>(std::move(context)));
    auto *focussable = dynamic_cast<Service::Focussable *>(ids.get());
    const Glue::Focus focus(error.text());
    struct Level {
      Glue::Focus::Level level;
      int label;
    };
    for (const Level &l : {Level{Glue::Focus::Controller, ControllerLabelMessage},
                           Level{Glue::Focus::Array, ArrayLabelMessage},
                           Level{Glue::Focus::LogicalDrive, LogicalDriveLabelMessage}}) {
      // A discovery id alone names its controller too.
      const Glue::Focus::Level level =
          l.level == Glue::Focus::Controller && !focus.hasControllerId() ? Glue::Focus::Discovery : l.level;
      if (!focus.has(level))
        continue;
      const std::string levelText = focus.upTo(level).asText();
      focussable->setFocus(levelText);
      text += getMessageString(l.label) + dictionary().objectName(levelText, ids) + lineEnd;
    }
  }
  writeErrorFile(text);
}

} // namespace QTR
