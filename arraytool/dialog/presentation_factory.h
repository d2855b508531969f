// The presentation factory: turns the page id (or error page id) of a dialog row into a new page
// object built from the row's read-service handles, and hands the caller sole ownership of it.
// Every page object of the tool, in web and in script mode, is made here.
//
// The factory keeps nothing. An id its table does not hold, a record without a creator, or fewer
// handles than the page class takes give no page (an empty pointer): the dialog session then
// delivers nothing.
#ifndef ZRV_ARRAYTOOL_DIALOG_PRESENTATION_FACTORY_H
#define ZRV_ARRAYTOOL_DIALOG_PRESENTATION_FACTORY_H

#include "base/dialog_ids.h"
#include "model/commands/glue.h"
#include "base/target.h"
#include "pages/presentation.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

using PresentationPtr = std::unique_ptr<Presentation>;
// A bound of the request's array of handles, one per service id of the row's list, in its order.
using HandleIterator = const ServiceHandle *;

using PageCreator = PresentationPtr (*)(const std::string &sourcePage, Target &target, HandleIterator begin,
                                        HandleIterator end);
using ErrorPageCreator = PresentationPtr (*)(const std::string &sourcePage, Target &target,
                                             const Glue::JError &error, HandleIterator begin, HandleIterator end);

struct PageTableEntry {
  int pageId;
  PageCreator create; // null: no page
};
struct ErrorPageTableEntry {
  int pageId;
  ErrorPageCreator create; // null: no page
};

inline constexpr std::size_t PageTableSize = DialogIds::PageCount;
extern const std::array<PageTableEntry, PageTableSize> PageTable;
inline constexpr std::size_t ErrorPageTableSize = DialogIds::ErrorPageCount;
// CRITICAL_ERROR the web error page, then SCRIPT_ERROR the script error page.
extern const std::array<ErrorPageTableEntry, ErrorPageTableSize> ErrorPageTable;

class PresentationFactory {
public:
  // The page of `pageId` (PageTable) over the handles [begin, end).
  PresentationPtr createPresentation(const std::string &sourcePage, Target &target, int pageId, HandleIterator begin,
                                     HandleIterator end) const;
  // The error page of `errorPageId` (ErrorPageTable), given the request's error.
  PresentationPtr createPresentation(const std::string &sourcePage, Target &target, const Glue::JError &error,
                                     int errorPageId, HandleIterator begin, HandleIterator end) const;
};

namespace PageShape {

template <std::size_t> using HandleArg = ServiceHandle;

template <class P, class... Lead, std::size_t... I> constexpr bool takes(std::index_sequence<I...>) {
  return std::is_constructible_v<P, Lead..., HandleArg<I>...>;
}

// How many handles page class P takes after the leading arguments `Lead` (0: no such constructor).
template <class P, class... Lead> constexpr std::size_t handlesTaken() {
  std::size_t count = 0;
  [&]<std::size_t... N>(std::index_sequence<N...>) {
    ((count == 0 && takes<P, Lead...>(std::make_index_sequence<N + 1>()) ? void(count = N + 1) : void()), ...);
  }(std::make_index_sequence<6>());
  return count;
}

template <class P> inline constexpr std::size_t plainHandles = handlesTaken<P>();
template <class P> inline constexpr std::size_t targetHandles = handlesTaken<P, const std::string &, Target &>();
template <class P>
inline constexpr std::size_t errorHandles = handlesTaken<P, const std::string &, Target &, const Glue::JError &>();

// Copies the first N handles and builds the page from the leading arguments and those copies.
template <class P, std::size_t N, class... Lead>
PresentationPtr makePage(HandleIterator begin, HandleIterator end, Lead &&...lead) {
  if (begin == nullptr || end - begin < static_cast<std::ptrdiff_t>(N)) return nullptr;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> PresentationPtr {
    return std::make_unique<P>(std::forward<Lead>(lead)..., ServiceHandle(begin[I])...);
  }(std::make_index_sequence<N>());
}

} // namespace PageShape

// The creator of page class P: by its constructor, either handles alone, or the source page name
// and the target, then handles.
template <class P>
  requires(PageShape::plainHandles<P> > 0 || PageShape::targetHandles<P> > 0)
PresentationPtr createPage(const std::string &sourcePage, Target &target, HandleIterator begin, HandleIterator end) {
  if constexpr (PageShape::plainHandles<P> > 0)
    return PageShape::makePage<P, PageShape::plainHandles<P>>(begin, end);
  else
    return PageShape::makePage<P, PageShape::targetHandles<P>>(begin, end, sourcePage, target);
}

// The creator of error page class P: the source page name, the target and the error, then handles.
template <class P>
  requires(PageShape::errorHandles<P> > 0)
PresentationPtr createPage(const std::string &sourcePage, Target &target, const Glue::JError &error,
                           HandleIterator begin, HandleIterator end) {
  return PageShape::makePage<P, PageShape::errorHandles<P>>(begin, end, sourcePage, target, error);
}

#endif
