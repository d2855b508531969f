// A scriptable fake of the device-access library's call table for unit tests.
//
// Every place records its calls (the arguments as integers, pointers included) and answers
// through a handler set per place; a place without a handler answers `defaultResult` (255, or 1
// for host registration). Handlers may fill the buffers the place was given. Place 31 answers the
// `lastError` word.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_FAKE_CALL_TABLE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_FAKE_CALL_TABLE_H

#include "model/commands/sys_interface.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

struct FakeCall {
  int place;
  std::vector<std::uint64_t> args;
  std::vector<std::uint8_t> sent; // for sending places: the data buffer's bytes at call time

  template <class T = std::uint8_t> T *ptr(std::size_t i) const { return reinterpret_cast<T *>(args.at(i)); }
  std::uint64_t u(std::size_t i) const { return args.at(i); }
};

class FakeCallTable {
public:
  using Handler = std::function<IfaceResult(FakeCall &)>;

  FakeCallTable();
  ~FakeCallTable();

  static FakeCallTable &current();

  const CallTableStorage &table() const { return table_; }

  void on(int place, Handler handler) { handlers_[place] = std::move(handler); }
  // Answers `status` and fills the buffer at argument `bufArg` with `fill` (size `n`).
  void answer(int place, IfaceResult status, std::size_t bufArg = 1, int n = 0, std::uint8_t fill = 0);
  // Answers a sequence of statuses, one per call (the last repeats), without touching buffers.
  void statuses(int place, std::vector<IfaceResult> seq);

  std::vector<FakeCall> calls;
  std::uint16_t lastError = 0;

  int count(int place) const;
  const FakeCall *last(int place) const;
  void clearCalls() { calls.clear(); }

  IfaceResult dispatch(FakeCall &call);

private:
  CallTableStorage table_{};
  std::map<int, Handler> handlers_;
  FakeCallTable *previous_;
};

#endif
