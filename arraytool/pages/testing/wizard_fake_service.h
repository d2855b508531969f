// Test support for wizard pages: the scripted read service with choice lists, number lists and
// cache-ratio lists as well, set per object (focus text) and parameter id like its other values.
#ifndef ZRV_ARRAYTOOL_PAGES_TESTING_WIZARD_FAKE_SERVICE_H
#define ZRV_ARRAYTOOL_PAGES_TESTING_WIZARD_FAKE_SERVICE_H

#include "pages/testing/fake_get_service.h"

#include <map>
#include <string>

namespace PagesTesting {

class WizardFakeService : public FakeGetService {
public:
  using FakeGetService::FakeGetService;

  WizardFakeService &setChoiceList(const std::string &focus, int id, Service::ChoiceList value) {
    choiceLists_[focus][id] = std::move(value);
    return *this;
  }
  WizardFakeService &setNumberList(const std::string &focus, int id, Service::NumberList value) {
    numberLists_[focus][id] = std::move(value);
    return *this;
  }
  WizardFakeService &setPercentList(const std::string &focus, int id, Service::PercentList value) {
    percentLists_[focus][id] = std::move(value);
    return *this;
  }

  Service::ChoiceList getChoiceList(int id) override { return lookUp(choiceLists_, id); }
  Service::NumberList getNumberList(int id) override { return lookUp(numberLists_, id); }
  Service::PercentList getPercentList(int id) override { return lookUp(percentLists_, id); }

private:
  template <class T> using Values = std::map<std::string, std::map<int, T>>;
  template <class T> T lookUp(const Values<T> &values, int id) const {
    const auto object = values.find(currentFocus());
    if (object == values.end()) return T{};
    const auto value = object->second.find(id);
    return value == object->second.end() ? T{} : value->second;
  }

  Values<Service::ChoiceList> choiceLists_;
  Values<Service::NumberList> numberLists_;
  Values<Service::PercentList> percentLists_;
};

} // namespace PagesTesting

#endif
