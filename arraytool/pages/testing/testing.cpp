/*
 * Supports page tests with a scripted read service, the joined text of recorded output, and a way
 * to run written JavaScript under Node. A test fills the service through chained setters, then a
 * page moves the focus and reads. The scalar and text reads go through one lookup that depends on
 * the focus set last. runNode puts a script in a temporary file, runs it and returns what it
 * printed, and jsonString makes a literal to embed in such a script.
 */
#include "pages/testing/fake_get_service.h"
#include "pages/testing/node_runner.h"
#include "pages/testing/recording_output.h"
#include "testing/temp_root.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace PagesTesting {

std::string RecordingOutputCallback::text() const {
  std::string all;
  for (const std::string &w : writes) all += w;
  return all;
}

// current_ is copied from the member, because the parameter has already been moved from. This
// needs requestFocus_ to be declared before current_ in the class.
FakeGetService::FakeGetService(std::string requestFocus)
    : requestFocus_(std::move(requestFocus)), current_(requestFocus_) {}

FakeGetService &FakeGetService::setInt(const std::string &focus, int id, int value) {
  ints_[focus][id] = value;
  return *this;
}
FakeGetService &FakeGetService::setInt64(const std::string &focus, int id, unsigned long long value) {
  numbers_[focus][id] = value;
  return *this;
}
FakeGetService &FakeGetService::setText(const std::string &focus, int id, std::string value) {
  texts_[focus][id] = std::move(value);
  return *this;
}
FakeGetService &FakeGetService::setPercent(const std::string &focus, int id, Unit::Percent value) {
  percents_[focus][id] = value;
  return *this;
}
FakeGetService &FakeGetService::setTextList(const std::string &focus, int id, Service::TextList value) {
  textLists_[focus][id] = std::move(value);
  return *this;
}
FakeGetService &FakeGetService::addError(Glue::JError error) {
  errors_.push_back(std::move(error));
  return *this;
}

FakeGetService &FakeGetService::setMessageText(std::int32_t code, std::string text) {
  messageTexts_[code] = std::move(text);
  return *this;
}

std::string FakeGetService::messageText(const Glue::JError &error) const {
  const auto it = messageTexts_.find(error.code());
  return it == messageTexts_.end() ? std::string() : it->second;
}

bool FakeGetService::isValid() const {
  return GetService::isValid() && Focussable::isValid() && ErrorService::isValid();
}

// Looks under the current focus only and does not fall back to the request's focus. A missing
// object or id gives T{}, such as 0 or an empty list, and reading adds no entry to the map.
template <class T> T FakeGetService::find(const Values<T> &values, int id) const {
  const auto object = values.find(current_);
  if (object == values.end()) return T{};
  const auto value = object->second.find(id);
  return value == object->second.end() ? T{} : value->second;
}

Service::ChoiceList FakeGetService::getChoiceList(int) { return {}; }
// Choices share the store of setInt, so an id without a value reads as the enum value 0.
Option::EnChoice FakeGetService::getChoice(int id) { return static_cast<Option::EnChoice>(find(ints_, id)); }
Service::NumberList FakeGetService::getNumberList(int) { return {}; }
unsigned long long FakeGetService::getNumber(int id) { return find(numbers_, id); }
Service::PercentList FakeGetService::getPercentList(int) { return {}; }
Unit::Percent FakeGetService::getPercent(int id) { return find(percents_, id); }
Service::TextList FakeGetService::getTextList(int id) { return find(textLists_, id); }
std::string FakeGetService::getText(int id) { return find(texts_, id); }

// Logs repeated focuses too, but not the constructor's, so the front of the log is the first focus
// that a page set.
void FakeGetService::setFocus(const std::string &focusText) {
  current_ = focusText;
  focusLog_.push_back(focusText);
}

namespace {

// The scripts' directory: a scratch root of the test process's own, made at the first script. Its
// guard removes it, and ends a script still running in it, however the test process ends (a crash,
// or SIGKILL at ctest's time limit).
const zrv::testing::TempRoot &scriptDirectory() {
  static const zrv::testing::TempRoot directory(zrv::testing::TempRoot::HostRoot::LeftAsItIs);
  return directory;
}

} // namespace

std::string runNode(const std::string &script) {
  std::string path = scriptDirectory().path() + "/script-XXXXXX";
  // mkstemp replaces the X characters in place, so path holds the real file name from here on.
  const int fd = mkstemp(path.data());
  if (fd < 0) return "<mkstemp failed>";
  close(fd);
  // The temporary stream closes at the end of this statement, which flushes the script before node
  // reads it.
  std::ofstream(path) << script;
  // The path in single quotes for the shell (TMPDIR may name any directory).
  std::string quoted = "'";
  // A single quote closes the quoting, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  // Node's error output joins the result, so a script that fails shows its message in the
  // comparison.
  const std::string command = "node " + quoted + "' 2>&1";
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  unlink(path.c_str());
  return out;
}

std::string jsonString(const std::string &text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\n') {
      json += "\\n";
    } else {
      json += c;
    }
  }
  return json + "\"";
}

} // namespace PagesTesting
