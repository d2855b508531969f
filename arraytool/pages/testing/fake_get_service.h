// Test support for pages: a scripted read service. Values are set per object (focus text) and
// parameter id; the getters answer for the object the service was last pointed at with `setFocus`
// (at first the request's focus). Numbers and choices that were not set read as 0, texts and lists
// as empty. `getFocus` always answers the request's focus, as the real focussable services do.
// The service also holds an error list, for pages that read errors.
#ifndef ZRV_ARRAYTOOL_PAGES_TESTING_FAKE_GET_SERVICE_H
#define ZRV_ARRAYTOOL_PAGES_TESTING_FAKE_GET_SERVICE_H

#include "model/commands/glue.h"
#include "services/service_base.h"

#include <list>
#include <map>
#include <string>
#include <vector>

namespace PagesTesting {

class FakeGetService : public Service::GetService, public Service::Focussable, public Service::ErrorService {
public:
  explicit FakeGetService(std::string requestFocus = {});

  // Scripting: the value of a parameter for one object.
  FakeGetService &setInt(const std::string &focus, int id, int value);
  FakeGetService &setInt64(const std::string &focus, int id, unsigned long long value);
  FakeGetService &setText(const std::string &focus, int id, std::string value);
  FakeGetService &setTextList(const std::string &focus, int id, Service::TextList value);
  FakeGetService &setPercent(const std::string &focus, int id, Unit::Percent value);
  FakeGetService &addError(Glue::JError error);
  // An error entry whose code is given answers this message of its own.
  FakeGetService &setMessageText(std::int32_t code, std::string text);

  bool isValid() const override;
  Service::ChoiceList getChoiceList(int id) override;
  Option::EnChoice getChoice(int id) override;
  Service::NumberList getNumberList(int id) override;
  unsigned long long getNumber(int id) override;
  Service::PercentList getPercentList(int id) override;
  Unit::Percent getPercent(int id) override;
  Service::TextList getTextList(int id) override;
  std::string getText(int id) override;

  void setFocus(const std::string &focusText) override;
  std::string getFocus() const override { return requestFocus_; }
  Service::ErrorIterator errorsBegin() const override { return errors_.begin(); }
  Service::ErrorIterator errorsEnd() const override { return errors_.end(); }
  std::string messageText(const Glue::JError &error) const override;

  // The object the getters answer for now, and every focus text given to setFocus, in order.
  const std::string &currentFocus() const { return current_; }
  const std::vector<std::string> &focusLog() const { return focusLog_; }

private:
  template <class T> using Values = std::map<std::string, std::map<int, T>>;
  template <class T> T find(const Values<T> &values, int id) const;

  std::string requestFocus_;
  std::string current_;
  std::vector<std::string> focusLog_;
  Values<int> ints_;
  Values<unsigned long long> numbers_;
  Values<std::string> texts_;
  Values<Service::TextList> textLists_;
  Values<Unit::Percent> percents_;
  std::list<Glue::JError> errors_;
  std::map<std::int32_t, std::string> messageTexts_;
};

} // namespace PagesTesting

#endif
