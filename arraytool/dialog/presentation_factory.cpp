#include "dialog/presentation_factory.h"

namespace {

// The first record with the id, in table order.
template <class Entry, std::size_t N> const Entry *findEntry(const std::array<Entry, N> &table, int id) {
  for (const Entry &entry : table)
    if (entry.pageId == id) return &entry;
  return nullptr;
}

} // namespace

PresentationPtr PresentationFactory::createPresentation(const std::string &sourcePage, Target &target, int pageId,
                                                        HandleIterator begin, HandleIterator end) const {
  const PageTableEntry *entry = findEntry(PageTable, pageId);
  if (entry == nullptr || entry->create == nullptr) return nullptr;
  return entry->create(sourcePage, target, begin, end);
}

PresentationPtr PresentationFactory::createPresentation(const std::string &sourcePage, Target &target,
                                                        const Glue::JError &error, int errorPageId,
                                                        HandleIterator begin, HandleIterator end) const {
  const ErrorPageTableEntry *entry = findEntry(ErrorPageTable, errorPageId);
  if (entry == nullptr || entry->create == nullptr) return nullptr;
  return entry->create(sourcePage, target, error, begin, end);
}
