/*
 * Turns the services' answers into script statements and writes them to the caller's output at
 * once, keeping no state between calls.
 */
#include "base/vocabulary.h"

#include "pages/page_messages.h"

void writeWarningLists(OutputCallback &out, const ServiceHandle &items, const ServiceHandle &data,
                       std::span<const WarningList> lists) {
  constexpr int noCommand = CommandId::NO_COMMAND;
  for (const WarningList &list : lists) {
    out.write(jsNewArray(list.array));
    // A new display per list, so no name carries over from the list before.
    ChoiceDisplay display(out);
    display.setOptionName(list.array);
    display.setCountName(list.count);
    display.setCommandName(list.command);
    // data is dereferenced here, so it must hold a service.
    writeNoneCheckedList(display, noCommand, items, data->getTextList(list.parameter));
  }
}

void writeMessageFlags(OutputCallback &out, const ServiceHandle &errors) {
  constexpr int hasError = KeyId::HAS_ERROR;
  out.write(jsAssignBoolean("hasStatusMessages", isYes(errors, hasError)));
  const MessageKinds kinds = classifyMessages(errors, true);
  out.write(jsAssignBoolean("hasErrors", kinds.errors));
  out.write(jsAssignBoolean("hasWarnings", kinds.warnings));
  out.write(jsAssignBoolean("hasInfo", kinds.info));
}
