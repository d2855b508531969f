/*
 * Gives the page tests their scripted service, the exact text they expect and a way to run what a
 * page wrote. Expected items come from the real presentation writer, so tests of a list need not
 * repeat the item format; written() captures a page's statements and evaluate() runs them in
 * nodejs.
 */
#include "pages/tests/wizard_test_support.h"

#include "pages/testing/node_runner.h"
#include "pages/presentation_writer.h"

namespace PagesTesting {

std::shared_ptr<WizardFakeService> makeService(const std::string &requestFocus) {
  auto service = std::make_shared<WizardFakeService>(requestFocus);
  // Stored under the request focus, so a caller with another focus still gets the tag there.
  service->setText(requestFocus, 234, "t1");
  return service;
}

std::string itemText(const std::string &element, const std::string &focus, const ServiceHandle &items) {
  RecordingOutputCallback out;
  PresentationWriter(out).writeItem(element, focus, items);
  return out.text();
}

std::string itemFields(const std::string &element, const std::string &focus, bool checked) {
  return element + ".link = \"\";\n" + element + ".description = \"\";\n" + element + ".id = \"" + focus +
         "\";\n" + element + ".checked = " + (checked ? "true" : "false") + ";\n";
}

std::string written(Presentation &page, int key) {
  RecordingOutputCallback out;
  page.write(key, out);
  return out.text();
}

std::string evaluate(const std::string &statements, const std::string &expression) {
  const std::string prelude =
      "function LoadString(s) { return s; }\n"
      "function WriteParmString() { return Array.prototype.join.call(arguments, '|'); }\n"
      "var message = 'm';\n"
      "var objectIsController = false;\n"
      // The arrays that templates declare themselves.
      "var option = new Array();\n"
      "var migrationOption = new Array();\n";
  // A statement that throws prints its error between angle brackets, so a failed comparison shows
  // the cause. A syntax error is not caught, as the script then never starts.
  const std::string script = prelude + "try {\n" + statements + "\nprocess.stdout.write(String(" + expression +
                             "));\n} catch (e) { process.stdout.write('<' + e + '>'); }\n";
  return runNode(script);
}

} // namespace PagesTesting
