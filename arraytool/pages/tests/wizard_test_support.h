// Test support for the wizard task pages: scripted services with the Common service's tag, the
// texts of tree items and item fields, and a nodejs check that the statements a page writes run as a script.
#ifndef ZRV_ARRAYTOOL_PAGES_TESTS_WIZARD_TEST_SUPPORT_H
#define ZRV_ARRAYTOOL_PAGES_TESTS_WIZARD_TEST_SUPPORT_H

#include "pages/testing/wizard_fake_service.h"
#include "pages/testing/recording_output.h"
#include "pages/presentation.h"

#include <map>
#include <memory>
#include <string>

namespace PagesTesting {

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
