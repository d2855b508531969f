// Test support for the wizard pages: the scripted read service with lists of choices and numbers,
// handles of it, and a nodejs check that the statements a page writes run as a script.
#ifndef ZRV_ARRAYTOOL_PAGES_TESTS_WIZARD_TEST_SUPPORT_H
#define ZRV_ARRAYTOOL_PAGES_TESTS_WIZARD_TEST_SUPPORT_H

#include "fake_get_service.h"
#include "recording_output.h"
#include "presentation.h"

#include <map>
#include <memory>
#include <string>

namespace PagesTesting {

class WizardFakeService : public FakeGetService {
public:
  using FakeGetService::FakeGetService;
  WizardFakeService &setChoiceList(const std::string &focus, int id, Service::ChoiceList value);
  WizardFakeService &setNumberList(const std::string &focus, int id, Service::NumberList value);
  WizardFakeService &setPercentList(const std::string &focus, int id, Service::PercentList value);
  Service::ChoiceList getChoiceList(int id) override;
  Service::NumberList getNumberList(int id) override;
  Service::PercentList getPercentList(int id) override;

private:
  std::map<std::string, std::map<int, Service::ChoiceList>> choiceLists_;
  std::map<std::string, std::map<int, Service::NumberList>> numberLists_;
  std::map<std::string, std::map<int, Service::PercentList>> percentLists_;
};

// A fake with the request focus "" and the common service's TAG "t1".
std::shared_ptr<WizardFakeService> makeService(const std::string &requestFocus = {});

// The tree item that the presentation writer writes for a focus text, read through the service.
std::string itemText(const std::string &element, const std::string &focus, const ServiceHandle &items);
// The four fields an item list writes after each item.
std::string itemFields(const std::string &element, const std::string &focus, bool checked);

// The text a page writes for one key.
std::string written(Presentation &page, int key);

// Runs the statements in nodejs after a prelude that defines the templates' functions
// (LoadString returns its name, WriteParmString joins its arguments, message is "m", the
// arrays option and migrationOption exist) and prints
// the value of the expression; "" when the script fails.
std::string evaluate(const std::string &statements, const std::string &expression);

} // namespace PagesTesting

#endif
