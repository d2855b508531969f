// What every wizard page shares: the page base over the services of its dialog row, and the list
// and statement writers that several wizard steps use.
//
// A wizard page holds one service handle per page service of its dialog row, in the row's order.
// It answers FOCUS from the handle of the service whose focus it shows (the second one, unless the
// page says otherwise) and TAG from the first one (the Common service); every other key goes to
// the page's own `writeData`, which writes nothing for a key the page does not know. A copy shares
// every handle with the original.
#ifndef ZRV_ARRAYTOOL_PAGES_WIZARD_PAGE_H
#define ZRV_ARRAYTOOL_PAGES_WIZARD_PAGE_H

#include "base/vocabulary.h"
#include "pages/choice_lists.h"
#include "pages/presentation.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The handle holds a service whose signature is alive and which reports itself valid.
bool isServiceUsable(const ServiceHandle &handle);

class WizardPage : public Presentation {
public:
  // Every handle checked, FOCUS from the second one.
  static constexpr std::size_t AllHandles = static_cast<std::size_t>(-1);

  WizardPage(const WizardPage &) = default;
  ~WizardPage() override = default;

  // The Presentation test, then each checked handle in order, stopping at the first failure.
  bool isValid() const override;
  void write(const int &tagId, OutputCallback &out) override;

  std::size_t handleCount() const { return handles_.size(); }
  // The handle at a position of the row (an empty handle past the end).
  const ServiceHandle &handle(std::size_t index) const;

protected:
  // `checked` counts the leading handles that isValid tests; `focusIndex` names the handle whose
  // focus FOCUS shows.
  explicit WizardPage(std::vector<ServiceHandle> handles, std::size_t focusIndex = 1,
                      std::size_t checked = AllHandles);
  // The page's own keys; FOCUS and TAG never reach it.
  virtual void writeData(int tagId, OutputCallback &out) = 0;

private:
  std::vector<ServiceHandle> handles_;
  std::size_t focusIndex_;
  std::size_t checked_;
};

// A page of `Handles` services that answers one data key with one writer; the writer reads the
// page's handles.
using WizardPageWriter = void (*)(const WizardPage &page, OutputCallback &out);
template <std::size_t Handles, int DataKey, WizardPageWriter Writer> class SingleKeyPage : public WizardPage {
public:
  static constexpr int DataKeyId = DataKey;
  template <class... H>
    requires(sizeof...(H) == Handles)
  explicit SingleKeyPage(H... handles) : WizardPage({ServiceHandle(std::move(handles))...}) {}

protected:
  void writeData(int tagId, OutputCallback &out) override {
    if (tagId == DataKey) Writer(*this, out);
  }
};

// ---- Reading services ----
// Each reads the empty value of its kind from an empty handle.

inline constexpr int ChoiceYes = ChoiceId::YES;
inline constexpr int ChoiceNo = 85;

int choiceOf(const ServiceHandle &service, int parameter);
bool isYes(const ServiceHandle &service, int parameter);
ChoiceIdList choiceIdsOf(const ServiceHandle &service, int parameter);
Service::TextList textsOf(const ServiceHandle &service, int parameter);
std::string textOf(const ServiceHandle &service, int parameter);
Service::NumberList numbersOf(const ServiceHandle &service, int parameter);
unsigned long long numberOf(const ServiceHandle &service, int parameter);
// Points a focussable service at an object; nothing for another service.
void pointServiceAt(const ServiceHandle &service, const std::string &focusText);

// ---- Lists ----

// The items of the list with the first one checked; an empty list writes the command and a count
// of 0 and checks nothing.
void writeSelectionList(ChoiceDisplay &display, int commandId, const ServiceHandle &service,
                        const Service::TextList &focusTexts);
// The items of the list with the selected one checked.
void writeItemListWithSelection(ChoiceDisplay &display, int commandId, const ServiceHandle &service,
                                const Service::TextList &focusTexts, const std::string &selected);
// The items of the list with none checked.
void writeNoneCheckedList(ChoiceDisplay &display, int commandId, const ServiceHandle &service,
                          const Service::TextList &focusTexts);

// The two lists merged as sorted sets (a text of both lists taken once), in ascending byte order:
// a text ending in "10" comes before one ending in "2".
Service::TextList mergeAddAndDrop(const Service::TextList &add, const Service::TextList &drop);
// A set of drives being built: offcommand (the drop command), command (the add command), then one
// item per drive of the merged lists, those of the drop list checked, then the count.
void writeAddAndDropList(ChoiceDisplay &display, int addCommandId, int dropCommandId, const ServiceHandle &service,
                         const Service::TextList &add, const Service::TextList &drop);

// ---- Statements ----

// The text read as a signed decimal (leading blanks skipped, an optional sign, the digits up to the
// first other character; 0 without digits; out-of-range values held at the 64-bit limits).
long long parseDecimalText(std::string_view text);
// name = <the text's number>;
std::string jsAssignNumberText(std::string name, std::string_view text);
// name = "<number>";  for example ip_address[0] = "16";
std::string jsAssignQuotedNumber(std::string name, long long number);
// name["key"]: an element reference by key, the key written as an escaped literal; no statement
// end.
std::string jsKeyIndex(std::string name, std::string_view key);

// ---- Messages ----

// The kinds of message among a service's request errors. A code without a record in the error-tag
// map, or of type 0, is an error; type 1 a warning; type 2 information. `otherTypesAreInfo` also
// counts every further type as information.
struct MessageKinds {
  bool errors = false;
  bool warnings = false;
  bool info = false;
};
MessageKinds classifyMessages(const ServiceHandle &errorService, bool otherTypesAreInfo);

#endif
