/*
 * Gives wizard pages their validity check, their two shared tags and their choice lists. A page
 * first offers a key to writeFamilyTag and handles it itself when that returns false. The
 * selection, none-checked and add-and-drop lists differ only in which texts they pass on as
 * checked; the number helpers turn service texts into script values.
 */
#include "wizard_lists.h"

#include <algorithm>
#include <cctype>
#include <limits>

WizardPage::WizardPage(std::vector<ServiceHandle> handles, std::size_t focusHandle)
    : handles_(std::move(handles)), focusHandle_(focusHandle) {}

bool WizardPage::isValid() const {
  if (!Presentation::isValid()) return false;
  // The null test comes first, since the other two call through the handle. One unusable handle
  // makes the whole page invalid.
  for (const ServiceHandle &handle : handles_)
    if (!handle || !handle->hasSignature() || !handle->isValid()) return false;
  return true;
}

bool WizardPage::writeFamilyTag(int tagId, OutputCallback &out) const {
  if (tagId == TagKey) {
    writeUserTag(service(1), out);
    return true;
  }
  if (tagId == FocusKey) {
    // focusHandle_ counts from 1 like the row. service() throws std::out_of_range when the row is
    // shorter, so a page must pass a position it has.
    writeFocusTag(service(focusHandle_), out);
    return true;
  }
  return false;
}

long long numberFromText(const std::string &text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // The sign is consumed either way, but only '-' sets the flag. "-12ab" gives -12; "- 5" gives 0,
  // because the blank ends the digits.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Accumulated as a negative number so the smallest 64-bit value fits; longer runs saturate.
  long long value = 0;
  constexpr long long lowest = std::numeric_limits<long long>::min();
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, because signed overflow is undefined. With -922337203685477580 so
    // far, a digit 8 still fits and gives the lowest value exactly, while a 9 saturates.
    if (value < (lowest + digit) / 10) {
      value = lowest;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart, so negating it would overflow; a positive text
  // that large becomes the maximum.
  return value == lowest ? std::numeric_limits<long long>::max() : -value;
}

std::string jsAssignNumberText(std::string name, const std::string &text) {
  return jsAssignNumber(std::move(name), numberFromText(text));
}

std::string jsAssignQuotedNumber(std::string name, long long number) {
  return jsAssignString(std::move(name), std::to_string(number));
}

std::string jsKeyIndex(const std::string &name, const std::string &key) {
  return name + JavaScriptStrings::indexOpen.data() + jsQuote(key) + JavaScriptStrings::indexClose.data();
}

void writeItemListWithSelection(ChoiceDisplay &display, int commandId, const ServiceHandle &items,
                                const Service::TextList &focusTexts, const std::string &selected) {
  writeItemList(display, commandId, items, focusTexts, Service::TextList{selected});
}

void writeSelectionList(ChoiceDisplay &display, int commandId, const ServiceHandle &items,
                        const Service::TextList &focusTexts) {
  // front() on an empty list is undefined, so the empty case leaves first.
  if (focusTexts.empty()) return writeNoneCheckedList(display, commandId, items, focusTexts);
  writeItemListWithSelection(display, commandId, items, focusTexts, focusTexts.front());
}

void writeNoneCheckedList(ChoiceDisplay &display, int commandId, const ServiceHandle &items,
                          const Service::TextList &focusTexts) {
  writeItemList(display, commandId, items, focusTexts, {});
}

void writeAddDropList(ChoiceDisplay &display, int addCommandId, int dropCommandId, const ServiceHandle &items,
                      const Service::TextList &addList, const Service::TextList &dropList) {
  Service::TextList merged;
  auto add = addList.begin();
  auto drop = dropList.begin();
  // Walks both lists in step, which matches a shared text when each list is in byte order: {A, B}
  // and {B, C} give A, B, C, with B taken once.
  while (add != addList.end() && drop != dropList.end()) {
    if (*add < *drop) {
      merged.push_back(*add++);
    } else if (*drop < *add) {
      merged.push_back(*drop++);
    } else {
      merged.push_back(*add++);
      ++drop;
    }
  }
  merged.insert(merged.end(), add, addList.end());
  merged.insert(merged.end(), drop, dropList.end());
  merged.sort(); // stable, byte-wise
  writeItemListWithOffCommand(display, addCommandId, dropCommandId, items, merged, dropList);
}

ChoiceIdList choiceIds(const Service::ChoiceList &choices) { return ChoiceIdList(choices.begin(), choices.end()); }
