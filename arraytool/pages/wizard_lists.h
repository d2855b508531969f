// What the wizard pages share besides the choice-list writers: the page shape (the dialog row's
// service handles, the user and focus tags), the selection, none-checked and add-and-drop lists,
// and the statement forms that only wizard pages write.
#ifndef ZRV_ARRAYTOOL_PAGES_WIZARD_LISTS_H
#define ZRV_ARRAYTOOL_PAGES_WIZARD_LISTS_H

#include "choice_lists.h"
#include "presentation.h"

#include <cstddef>
#include <string>
#include <vector>

// A wizard page: the service handles of its dialog row, in the row's order. Handle 1 is the
// Common service, whose TAG the page writes as userTag; FOCUS comes from handle 2 unless a page
// says otherwise. A copy shares every handle.
class WizardPage : public Presentation {
public:
  bool isValid() const override;

protected:
  explicit WizardPage(std::vector<ServiceHandle> handles, std::size_t focusHandle = 2);
  // Handle n, counted from 1 as in the dialog row.
  const ServiceHandle &service(std::size_t n) const { return handles_.at(n - 1); }
  // Writes the user or focus tag for keys 234 and 80; false for every other key.
  bool writeFamilyTag(int tagId, OutputCallback &out) const;

private:
  std::vector<ServiceHandle> handles_;
  std::size_t focusHandle_;
};

// name = <the text read as a signed decimal number>; blanks before it skipped, an optional sign,
// digits up to the first other character; 0 without digits.
std::string jsAssignNumberText(std::string name, const std::string &text);
long long numberFromText(const std::string &text);
// name = "<number>";
std::string jsAssignQuotedNumber(std::string name, long long number);
// name["key"]: the key as an escaped literal, so a device text can never close the reference.
std::string jsKeyIndex(const std::string &name, const std::string &key);

// An item list with only the selected text checked.
void writeItemListWithSelection(ChoiceDisplay &display, int commandId, const ServiceHandle &items,
                                const Service::TextList &focusTexts, const std::string &selected);
// An item list with its first entry checked; an empty list checks nothing.
void writeSelectionList(ChoiceDisplay &display, int commandId, const ServiceHandle &items,
                        const Service::TextList &focusTexts);
// An item list with nothing checked.
void writeNoneCheckedList(ChoiceDisplay &display, int commandId, const ServiceHandle &items,
                          const Service::TextList &focusTexts);
// The drives of a set being built: the add and drop lists merged as sorted sets, sorted byte-wise
// (a text ending in 10 before one ending in 2), the drop list checked, offcommand first.
void writeAddDropList(ChoiceDisplay &display, int addCommandId, int dropCommandId, const ServiceHandle &items,
                      const Service::TextList &addList, const Service::TextList &dropList);

// A service's choice list as plain ids.
ChoiceIdList choiceIds(const Service::ChoiceList &choices);

#endif
