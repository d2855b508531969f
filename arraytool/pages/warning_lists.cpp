/*
 * Writes each warning list as a JavaScript array of its own, declared before the items that fill
 * it, with its own count and command names and nothing checked.
 */
#include "warning_lists.h"

void writeWarningLists(OutputCallback &out, const ServiceHandle &items, const ServiceHandle &data,
                       std::span<const WarningList> lists) {
  constexpr int noCommand = 59;
  for (const WarningList &list : lists) {
    out.write(jsNewArray(list.array));
    ChoiceDisplay display(out);
    display.setOptionName(list.array);
    display.setCountName(list.count);
    display.setCommandName(list.command);
    writeNoneCheckedList(display, noCommand, items, data->getTextList(list.parameter));
  }
}
