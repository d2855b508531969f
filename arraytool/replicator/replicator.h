// The configuration script replicator: captures the configuration of every discovered controller
// as a script, and applies a script, by running command-line requests through the dialog
// controller, the services and the page objects, as the browser does.
//
// A replicator object holds no data: all its state is process-wide and lives for the whole
// process (one mode per process). The error flag goes from false to true at the first error and
// is never cleared; every error rewrites the error file (so it holds only the last one), or is
// appended to the error stream when one is set.
//
// Two libraries define the members: zrvqtrpages holds the process-wide state and the error side
// (`reportError`, `reportScriptError`, `writeErrorFile`, `hasError`, `setErrorStream`,
// `clearSink`, `formatMessage`, `dictionary`), which the script error page calls; zrvreplicator
// holds the rest (capture, input, validation, requests).
#ifndef ZRV_ARRAYTOOL_REPLICATOR_REPLICATOR_H
#define ZRV_ARRAYTOOL_REPLICATOR_REPLICATOR_H

#include "model/commands/glue.h"
#include "services/output_callback.h"

#include <cstddef>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace Glue {
class CLIRequest;
}

namespace QTR {

class QTRStringDictionary;

class ArrayConfigurationReplicator : public Glue::LIFOReleaser, public OutputCallbackSource {
public:
  // Script lines as read: (key, value) pairs in file order.
  using Lines = std::list<std::pair<std::string, std::string>>;
  // Controller focus text -> the lines to apply to it, ordered by plain byte comparison.
  using Sections = std::map<std::string, Lines>;

  // Size of the buffer messages are formatted into; a longer message is cut to size - 1 bytes.
  static constexpr std::size_t MessageBufferSize = 1024;
  // The message of an error code that the code map lacks ("Internal Error").
  static constexpr int InternalErrorMessage = 2035;

  ArrayConfigurationReplicator();
  ArrayConfigurationReplicator(const ArrayConfigurationReplicator &) = delete;
  ArrayConfigurationReplicator &operator=(const ArrayConfigurationReplicator &) = delete;
  // Empties the sink, releases every registered releaseable newest first, unsets the error stream.
  ~ArrayConfigurationReplicator() override;

  // OutputCallbackSource: keeps the page of the running request as the output sink.
  void setSink(std::shared_ptr<OutputCallbackSink> sink) override;
  bool isValid() const override { return true; }

  // Writes a script of every controller into the file (empty name: `captureFileName`), or the
  // stream.
  void capture(const std::string &fileName = std::string());
  void captureToStream(std::ostream &stream);
  // Applies the script in the file (empty name: `inputFileName`), or read from the stream.
  void input(const std::string &fileName = std::string());
  void inputFromStream(std::istream &stream);

  // Error lines go to the stream (not owned) from now on; null writes the error file again.
  static void setErrorStream(std::ostream *stream);
  // Every error is also written to this descriptor (not owned; -1, the default: nowhere else), so
  // that a command line can show it on its standard error besides the error file or stream.
  static void setErrorEcho(int fd);
  // The process-wide error flag.
  static bool hasError();

  // How the run ended, for an exit status: no error, a refused script, file or line, or a
  // controller that failed, vanished, was locked by another host or user, or could not save (which
  // outranks a refusal reported in the same run).
  enum Outcome { Succeeded = 0, Refused = 1, ControllerFailed = 2 };
  static Outcome outcome();
  // Writes the error of a failed request: its message, then "Controller: ", "Array: " and
  // "Logical Drive: " lines with the references of the objects its focus names, taken from the
  // working copy of the controller's image.
  static void reportError(const Glue::JError &error);

  // The message number of a request's error code (`InternalErrorMessage` when the map lacks it).
  static int messageForCode(int errorCode);
  // The message text of the number with its "%s" replaced by the word, formatted into the
  // process-wide message buffer and cut at its size.
  static std::string formatMessage(int messageNumber, const std::string &word = std::string());
  // The process-wide script vocabulary.
  static const QTRStringDictionary &dictionary();

  // Process-wide state.
  static const std::string captureFileName; // "zakcapt.ini"
  static const std::string inputFileName;   // "zakinput.ini"
  static const std::string errorFileName;   // "error.ini"
  static const std::string lineEnd;         // "\r\n": separates the lines inside one error text
  static const std::map<int, int> ScriptErrorCodeMap;

protected:
  // Capture, input and requests (zrvreplicator).
  void captureControllers(OutputCallback &output);
  void inputLines(const Lines &lines);
  void validateScript(const Lines &lines, Sections &sections);
  void applyScript(const Sections &sections);
  // Runs the request through the dialog controller; takes ownership of it.
  void runRequest(Glue::CLIRequest *request);
  // Hands the tag of the key id to the sink, as the web server hands a template tag to a page.
  void writeTag(int keyId, OutputCallback &output);

  // Error side (zrvqtrpages).
  // Sets the error flag, then writes "ZAK Configuration Replication Error" and "ERROR: " + text
  // to the error stream, or rewrites the error file with them (0664; nothing when it cannot be
  // opened, the flag stays set).
  static void writeErrorFile(const std::string &text);
  // Message 2041 with the keyword of the command id (0 Action, 1 Array, 2 Controller,
  // 3 LogicalDrive).
  static void reportScriptError(int commandId);
  // Empties the sink (the page object of the last request is released).
  static void clearSink();

  // The page object the last request installed.
  static std::shared_ptr<OutputCallbackSink> sink;
  // Where error lines go instead of the error file; not owned.
  static std::ostream *errorStream;
  static int errorEcho;
  static bool errorFlag;
  static Outcome worstOutcome;
  // Focus text of the controller being applied.
  static std::string currentSection;
};

} // namespace QTR

#endif
