/*
 * Gives wizard pages their base behaviour and helpers for reading services and writing scripts.
 * write() answers the focus and user tags itself and passes other keys to the page's writeData.
 * The reading helpers turn an empty handle into a zero or an empty value, so page code can use an
 * optional service without testing it first. The list helpers build on writeItemList, and
 * classifyMessages sums up which kinds of message an error service holds.
 */
#include "pages/wizard_page.h"

#include "pages/error_tag_map.h"

#include <algorithm>
#include <climits>
#include <iterator>

bool isServiceUsable(const ServiceHandle &handle) { return handle && handle->hasSignature() && handle->isValid(); }

// The count is clamped to the row's length so that isValid() can index without a check. It reads
// the member handles_, as the parameter is already moved from, so handles_ must be declared before
// checked_.
WizardPage::WizardPage(std::vector<ServiceHandle> handles, std::size_t focusIndex, std::size_t checked)
    : handles_(std::move(handles)), focusIndex_(focusIndex), checked_(std::min(checked, handles_.size())) {}

const ServiceHandle &WizardPage::handle(std::size_t index) const {
  // The function returns a reference, so the empty handle for an index out of range must outlive
  // the call.
  static const ServiceHandle none;
  return index < handles_.size() ? handles_[index] : none;
}

bool WizardPage::isValid() const {
  if (!Presentation::isValid()) return false;
  // Only the first checked_ handles have to be usable; later ones may be empty without making the
  // page invalid.
  for (std::size_t i = 0; i < checked_; ++i)
    if (!isServiceUsable(handles_[i])) return false;
  return true;
}

void WizardPage::write(const int &tagId, OutputCallback &out) {
  // Indexes count from 0 here. The two shared keys are taken first, so a page's writeData never
  // sees them.
  if (tagId == FocusKey) return writeFocusTag(handle(focusIndex_), out);
  if (tagId == TagKey) return writeUserTag(handle(0), out);
  writeData(tagId, out);
}

// ---- Reading services ----

int choiceOf(const ServiceHandle &service, int parameter) { return service ? service->getChoice(parameter) : 0; }
bool isYes(const ServiceHandle &service, int parameter) { return choiceOf(service, parameter) == ChoiceYes; }

ChoiceIdList choiceIdsOf(const ServiceHandle &service, int parameter) {
  if (!service) return {};
  // Kept in a local so that both iterators below belong to the same list.
  const Service::ChoiceList choices = service->getChoiceList(parameter);
  return ChoiceIdList(choices.begin(), choices.end());
}

Service::TextList textsOf(const ServiceHandle &service, int parameter) {
  return service ? service->getTextList(parameter) : Service::TextList{};
}
std::string textOf(const ServiceHandle &service, int parameter) {
  return service ? service->getText(parameter) : std::string();
}
Service::NumberList numbersOf(const ServiceHandle &service, int parameter) {
  return service ? service->getNumberList(parameter) : Service::NumberList{};
}
unsigned long long numberOf(const ServiceHandle &service, int parameter) {
  // An empty handle reads as 0, which a caller cannot tell from a real zero.
  return service ? service->getNumber(parameter) : 0;
}

void pointServiceAt(const ServiceHandle &service, const std::string &focusText) {
  // A service that cannot take a focus is left as it is. For the others the change stays in the
  // service, so later reads through the same handle see the new focus.
  if (Service::Focussable *focussable = asFocussable(service)) focussable->setFocus(focusText);
}

// ---- Lists ----

void writeItemListWithSelection(ChoiceDisplay &display, int commandId, const ServiceHandle &service,
                                const Service::TextList &focusTexts, const std::string &selected) {
  writeItemList(display, commandId, service, focusTexts, Service::TextList{selected});
}

void writeSelectionList(ChoiceDisplay &display, int commandId, const ServiceHandle &service,
                        const Service::TextList &focusTexts) {
  // An empty list has no first entry to select, and calling front() on it would be undefined.
  if (focusTexts.empty()) return writeItemList(display, commandId, service, focusTexts, {});
  writeItemListWithSelection(display, commandId, service, focusTexts, focusTexts.front());
}

void writeNoneCheckedList(ChoiceDisplay &display, int commandId, const ServiceHandle &service,
                          const Service::TextList &focusTexts) {
  writeItemList(display, commandId, service, focusTexts, {});
}

Service::TextList mergeAddAndDrop(const Service::TextList &addList, const Service::TextList &dropList) {
  // std::string compares bytes as unsigned chars; a text that begins the other is the smaller.
  // Both lists are put in byte order first: the services give them in drive order, and a merge of
  // lists out of byte order would list a drive of both lists twice.
  std::vector<std::string> add(addList.begin(), addList.end());
  std::vector<std::string> drop(dropList.begin(), dropList.end());
  std::stable_sort(add.begin(), add.end());
  std::stable_sort(drop.begin(), drop.end());
  std::vector<std::string> merged;
  merged.reserve(add.size() + drop.size());
  auto a = add.begin();
  auto d = drop.begin();
  // Takes the smaller front text each time. A text in both lists is added once and both sides
  // advance: add {A, C} and drop {B, C} give A, B, C.
  while (a != add.end() && d != drop.end()) {
    if (*a < *d) {
      merged.push_back(*a++);
    } else if (*d < *a) {
      merged.push_back(*d++);
    } else {
      merged.push_back(*a++);
      ++d;
    }
  }
  // At most one list still has entries here, and they are no smaller than what was merged, so they
  // can be appended as they stand.
  merged.insert(merged.end(), a, add.end());
  merged.insert(merged.end(), d, drop.end());
  std::stable_sort(merged.begin(), merged.end());
  // The vector ends with this function, so its strings are moved into the result instead of
  // copied.
  return Service::TextList(std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
}

void writeAddAndDropList(ChoiceDisplay &display, int addCommandId, int dropCommandId, const ServiceHandle &service,
                         const Service::TextList &add, const Service::TextList &drop) {
  // The drop list is passed twice: merged, so its drives appear in the list, and alone, so the
  // writer can tell them from the drives that can be added.
  writeItemListWithOffCommand(display, addCommandId, dropCommandId, service, mergeAddAndDrop(add, drop), drop);
}

// ---- Statements ----

long long parseDecimalText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned long long magnitude = 0;
  // The negative range reaches one further than the positive, so the limit is 9223372036854775808
  // after a minus sign and 9223372036854775807 otherwise.
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Dividing the limit avoids an overflow in the test itself. For a positive text at
    // 922337203685477580, a digit 7 fits exactly and an 8 saturates; once at the limit, further
    // digits leave it there.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (!negative) return static_cast<long long>(magnitude);
  // The magnitude of the lowest value does not fit a signed 64-bit number, so it is returned
  // directly instead of being converted and negated.
  return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
}

std::string jsAssignNumberText(std::string name, std::string_view text) {
  return jsAssignNumber(std::move(name), parseDecimalText(text));
}

std::string jsAssignQuotedNumber(std::string name, long long number) {
  std::string statement = std::move(name);
  statement += JavaScriptStrings::assignment;
  statement += JavaScriptStrings::quote;
  // to_string gives only digits and perhaps a minus sign, so nothing between the quotes needs
  // escaping.
  statement += std::to_string(number);
  statement += JavaScriptStrings::quote;
  statement += JavaScriptStrings::statementEnd;
  return statement;
}

std::string jsKeyIndex(std::string name, std::string_view key) {
  std::string reference = std::move(name);
  reference += JavaScriptStrings::indexOpen;
  // The key may come from a device, so it is quoted through jsQuote; a quote inside it then cannot
  // end the literal early.
  reference += jsQuote(key);
  reference += JavaScriptStrings::indexClose;
  return reference;
}

// ---- Messages ----

MessageKinds classifyMessages(const ServiceHandle &errorService, bool otherTypesAreInfo) {
  MessageKinds kinds;
  const auto *errors = dynamic_cast<const Service::ErrorService *>(errorService.get());
  // The cast gives null both for an empty handle and for a service of another type; either way the
  // kinds are returned as they were created.
  if (!errors) return kinds;
  for (auto it = errors->errorsBegin(); it != errors->errorsEnd(); ++it) {
    const std::int32_t code = it->code();
    // A code without a tag entry gets type 0 and so counts as an error, which keeps an unknown
    // message from being shown as something milder.
    const std::int32_t type = hasErrorTag(code) ? errorTagFor(code).messageType : 0;
    // Flags are only ever set, so one service can report several kinds. A type outside 0 to 2
    // counts as information when otherTypesAreInfo is true and sets nothing when it is false:
    // types 1 and 3 give warnings alone, or warnings and info.
    if (type == 0)
      kinds.errors = true;
    else if (type == 1)
      kinds.warnings = true;
    else if (type == 2 || otherTypesAreInfo)
      kinds.info = true;
  }
  return kinds;
}
