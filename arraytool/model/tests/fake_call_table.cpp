/*
 * Fills a call table with generated functions that record their arguments and ask a scripted
 * handler for the answer. Those functions belong to no object, so they find their table through a
 * global pointer to the table built last. Each table puts its predecessor back when it ends, so
 * tables must end in the reverse order of their construction.
 */
#include "fake_call_table.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace {

FakeCallTable *gCurrent = nullptr;

// Sending places and the size and argument position of the buffer they send.
struct Sent {
  int place;
  std::size_t arg;
  int size;
};
constexpr Sent kSending[] = {
    {12, 3, 512}, {14, 2, 512}, {15, 2, 512}, {16, 1, 512},  {19, 1, 512}, {30, 4, 512},
    {50, 1, 512}, {86, 1, 512}, {93, 1, 2048}, {96, 3, 512}, {106, 1, 352}, {108, 1, 32},
    {115, 1, 512},
};

template <class T> std::uint64_t asInt(T v) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<std::uintptr_t>(v);
  else
    return static_cast<std::uint64_t>(v);
}

template <int P, class F> struct FakePlace;
template <int P, class R, class... A> struct FakePlace<P, R (*)(A...)> {
  static R fn(A... a) {
    FakeCall call{P, {asInt(a)...}, {}};
    // Copies the outgoing bytes before the handler runs, because the caller may reuse its buffer
    // or the handler may overwrite it. A null buffer leaves sent empty.
    for (const Sent &s : kSending)
      if (s.place == P && call.args.size() > s.arg && call.args[s.arg])
        call.sent.assign(call.ptr(s.arg), call.ptr(s.arg) + s.size);
    IfaceResult r = FakeCallTable::current().dispatch(call);
    if constexpr (std::is_void_v<R>)
      return;
    else if constexpr (std::is_pointer_v<R>)
      return reinterpret_cast<R>(static_cast<std::uintptr_t>(r));
    else
      return static_cast<R>(r);
  }
};

} // namespace

FakeCallTable::FakeCallTable() : previous_(gCurrent) {
  gCurrent = this;
#define ZRV_FAKE_PLACE(place, ret, name, args) table_.name = &FakePlace<place, PFN_##name>::fn;
  YSKA_PLACES(ZRV_FAKE_PLACE)
#undef ZRV_FAKE_PLACE
}



FakeCallTable::~FakeCallTable() { gCurrent = previous_; }

FakeCallTable &FakeCallTable::current() {
  if (!gCurrent)
    throw std::logic_error("no fake call table");
  return *gCurrent;
}

IfaceResult FakeCallTable::dispatch(FakeCall &call) {
  // Recorded first, so even place 31 and places without a handler are counted, and the handler
  // works on the stored call.
  calls.push_back(call);
  if (call.place == 31)
    return lastError;
  auto it = handlers_.find(call.place);
  if (it != handlers_.end())
    return it->second(calls.back());
  return call.place == 3 ? 1 : 255;
}

void FakeCallTable::answer(int place, IfaceResult status, std::size_t bufArg, int n, std::uint8_t fill) {
  on(place, [=](FakeCall &c) {
    if (n > 0 && c.args.size() > bufArg && c.args[bufArg])
      std::memset(c.ptr(bufArg), fill, static_cast<std::size_t>(n));
    return status;
  });
}

void FakeCallTable::statuses(int place, std::vector<IfaceResult> seq) {
  // Shared, since copies of the std::function must advance one counter. With three statuses the
  // fourth call reads index min(3, 2) = 2, the last; seq must not be empty.
  auto index = std::make_shared<std::size_t>(0);
  on(place, [seq, index](FakeCall &) {
    IfaceResult r = seq[std::min(*index, seq.size() - 1)];
    ++*index;
    return r;
  });
}

int FakeCallTable::count(int place) const {
  int n = 0;
  for (const FakeCall &c : calls)
    n += c.place == place;
  return n;
}

const FakeCall *FakeCallTable::last(int place) const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->place == place)
      return &*it;
  return nullptr;
}
