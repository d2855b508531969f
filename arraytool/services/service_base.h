// Services as their callers drive them: by parameter id alone.
//
// The get and set service bases are what pages, the dialog controller and the script replicator
// hold. Both keep, per value kind, a table from parameter id to the position of the handler that
// the concrete service registered. Lookups take the first pair with the id. A read of an
// unregistered id answers the empty value of its type; a write of a command id that is not
// registered for the value's kind reports 2561 to the receiver and changes nothing. The receiver
// hears the command's notice before every apply, failing ones included.
//
// The adapters turn a plain service class `S` (ordinary member functions that answer one value or
// carry out one change) into such a service. Each service publishes two static binding tables,
// `S::readTable()` and `S::writeTable()`: one range of {id, member} bindings per value kind. An
// adapter registers the bindings of every range in its base's parameter tables, stopping at a
// range's first null member (an empty range holds one null placeholder, id 245 on reading and 84
// on writing). An adapter owns its service, and the service owns its context. A service
// constructor or registration that throws leaves nothing allocated.
//
// So a posted set command goes: `SetService::setText` (notice, lookup) -> the adapter's `applyText`
// -> the member the service's write table binds to the id.
#ifndef ZRV_ARRAYTOOL_SERVICES_SERVICE_BASE_H
#define ZRV_ARRAYTOOL_SERVICES_SERVICE_BASE_H

#include "model/commands/context_capsule.h"
#include "model/commands/glue.h"
#include "model/commands/signature.h"
#include "services/error_receiver.h"
#include "services/service_values.h"

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Service {

// An ordered list of {parameter id, position}; the first pair with an id wins.
class ParameterTables {
public:
  explicit ParameterTables(std::size_t kinds) : tables_(kinds) {}
  void registerParameter(int id, int kind, int position) { tables_.at(kind).emplace_back(id, position); }
  int findParameter(int id, int kind) const {
    if (kind < 0 || static_cast<std::size_t>(kind) >= tables_.size())
      return -1;
    for (const auto &[paramId, position] : tables_[kind])
      if (paramId == id)
        return position;
    return -1;
  }
  static bool isFound(int position) { return position != -1; }

private:
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> tables_;
};

class GetService {
public:
  GetService() : tables_(ReadText + 1) {}
  GetService(const GetService &) = delete;
  GetService &operator=(const GetService &) = delete;
  virtual ~GetService() = default;
  virtual bool isValid() const { return signature_.isValid(); }

  virtual ChoiceList getChoiceList(int id) = 0;
  virtual Option::EnChoice getChoice(int id) = 0;
  virtual NumberList getNumberList(int id) = 0;
  virtual unsigned long long getNumber(int id) = 0;
  virtual PercentList getPercentList(int id) = 0;
  virtual Unit::Percent getPercent(int id) = 0;
  virtual TextList getTextList(int id) = 0;
  virtual std::string getText(int id) = 0;

  void registerParameter(int id, int kind, int position) { tables_.registerParameter(id, kind, position); }
  int findParameter(int id, int kind) const { return tables_.findParameter(id, kind); }
  static bool isFound(int position) { return ParameterTables::isFound(position); }
  bool hasSignature() const { return signature_.isValid(); }

private:
  CSignature signature_;
  ParameterTables tables_;
};

class SetService {
public:
  SetService() : tables_(WriteText + 1) {}
  SetService(const SetService &) = delete;
  SetService &operator=(const SetService &) = delete;
  virtual ~SetService() = default;
  virtual bool isValid() const { return signature_.isValid(); }

  // The setters: find the command's handler for the value's kind, give the receiver the notice,
  // then apply, or report 2561.
  void setNoValue(int command, JErrorReceiver &receiver) {
    receiver.noteParameter(command);
    dispatch(command, WriteNoValue, receiver, [&](int p) { applyNoValue(p, receiver); });
  }
  void setChoice(int command, Option::EnChoice value, JErrorReceiver &receiver) {
    receiver.noteParameter(command, value);
    dispatch(command, WriteChoice, receiver, [&](int p) { applyChoice(p, value, receiver); });
  }
  void setNumber(int command, const unsigned long long &value, JErrorReceiver &receiver) {
    receiver.noteParameter(command, &value);
    dispatch(command, WriteNumber, receiver, [&](int p) { applyNumber(p, value, receiver); });
  }
  void setNumberList(int command, const NumberList &value, JErrorReceiver &receiver) {
    receiver.noteParameter(command, value);
    dispatch(command, WriteNumberList, receiver, [&](int p) { applyNumberList(p, value, receiver); });
  }
  void setPercent(int command, Unit::Percent value, JErrorReceiver &receiver) {
    receiver.noteParameter(command, value);
    dispatch(command, WritePercent, receiver, [&](int p) { applyPercent(p, value, receiver); });
  }
  void setReservedKind(int command, const ReservedValue &value, JErrorReceiver &receiver) {
    receiver.noteParameter(command, value);
    dispatch(command, WriteReserved, receiver, [&](int p) { applyReserved(p, value, receiver); });
  }
  void setTextList(int command, const TextList &value, JErrorReceiver &receiver) {
    receiver.noteParameter(command, value);
    dispatch(command, WriteTextList, receiver, [&](int p) { applyTextList(p, value, receiver); });
  }
  void setText(int command, const std::string &value, JErrorReceiver &receiver) {
    receiver.noteParameter(command, value);
    dispatch(command, WriteText, receiver, [&](int p) { applyText(p, value, receiver); });
  }

  void registerParameter(int id, int kind, int position) { tables_.registerParameter(id, kind, position); }
  int findParameter(int id, int kind) const { return tables_.findParameter(id, kind); }
  static bool isFound(int position) { return ParameterTables::isFound(position); }
  bool hasSignature() const { return signature_.isValid(); }

protected:
  // The appliers, called with the position of the handler that was found.
  virtual void applyNoValue(int position, JErrorReceiver &receiver) = 0;
  virtual void applyChoice(int position, Option::EnChoice value, JErrorReceiver &receiver) = 0;
  virtual void applyNumber(int position, const unsigned long long &value, JErrorReceiver &receiver) = 0;
  virtual void applyNumberList(int position, const NumberList &value, JErrorReceiver &receiver) = 0;
  virtual void applyPercent(int position, Unit::Percent value, JErrorReceiver &receiver) = 0;
  virtual void applyReserved(int position, const ReservedValue &value, JErrorReceiver &receiver) = 0;
  virtual void applyText(int position, const std::string &value, JErrorReceiver &receiver) = 0;
  virtual void applyTextList(int position, const TextList &value, JErrorReceiver &receiver) = 0;

private:
  // The handler found for the command and kind, or 2561 when there is none.
  template <class Apply> void dispatch(int command, int kind, JErrorReceiver &receiver, Apply apply) {
    const int position = findParameter(command, kind);
    if (isFound(position))
      apply(position);
    else
      receiver.receive(Glue::JError(Glue::JError::NoHandler));
  }

  CSignature signature_;
  ParameterTables tables_;
};

// ---- The adapters ----

template <class S, class R> struct ReadBinding {
  std::int32_t id;
  R (*member)(S &);
};
template <class S, class V> struct WriteBinding {
  std::int32_t id;
  void (*member)(S &, const V &, JErrorReceiver &);
};
struct NoValue {};
template <class S> struct WriteBinding<S, NoValue> {
  std::int32_t id;
  void (*member)(S &, JErrorReceiver &);
};

template <class S, class R> inline constexpr ReadBinding<S, R> ReadPlaceholder[] = {{UnknownKeyId, nullptr}};
template <class S, class V> inline constexpr WriteBinding<S, V> WritePlaceholder[] = {{UnknownCommandId, nullptr}};

// The read ranges in kind order (1-8); a range a service leaves out holds the placeholder.
template <class S> struct ReadTable {
  template <class R> using Range = std::span<const ReadBinding<S, R>>;
  Range<ChoiceList> choiceLists = ReadPlaceholder<S, ChoiceList>;
  Range<Option::EnChoice> choices = ReadPlaceholder<S, Option::EnChoice>;
  Range<NumberList> numberLists = ReadPlaceholder<S, NumberList>;
  Range<unsigned long long> numbers = ReadPlaceholder<S, unsigned long long>;
  Range<PercentList> percentLists = ReadPlaceholder<S, PercentList>;
  Range<Unit::Percent> percents = ReadPlaceholder<S, Unit::Percent>;
  Range<TextList> textLists = ReadPlaceholder<S, TextList>;
  Range<std::string> texts = ReadPlaceholder<S, std::string>;
};

// The write ranges in kind order (0-7).
template <class S> struct WriteTable {
  template <class V> using Range = std::span<const WriteBinding<S, V>>;
  Range<NoValue> noValues = WritePlaceholder<S, NoValue>;
  Range<Option::EnChoice> choices = WritePlaceholder<S, Option::EnChoice>;
  Range<unsigned long long> numbers = WritePlaceholder<S, unsigned long long>;
  Range<NumberList> numberLists = WritePlaceholder<S, NumberList>;
  Range<Unit::Percent> percents = WritePlaceholder<S, Unit::Percent>;
  Range<ReservedValue> reserved = WritePlaceholder<S, ReservedValue>;
  Range<TextList> textLists = WritePlaceholder<S, TextList>;
  Range<std::string> texts = WritePlaceholder<S, std::string>;
};

namespace detail {
template <class M> struct MemberOf;
template <class S, class R> struct MemberOf<R (S::*)()> {
  using Class = S;
  using Result = std::decay_t<R>;
};
template <class S, class R> struct MemberOf<R (S::*)() const> {
  using Class = S;
  using Result = std::decay_t<R>;
};
template <class M> struct WriterOf;
template <class S, class R, class A> struct WriterOf<R (S::*)(A, JErrorReceiver &)> {
  using Class = S;
  using Value = std::decay_t<A>;
};
template <class S, class R> struct WriterOf<R (S::*)(JErrorReceiver &)> {
  using Class = S;
  using Value = NoValue;
};
} // namespace detail

// A read binding of a member function `R S::member() [const]`, virtual or not.
template <auto Member>
constexpr ReadBinding<typename detail::MemberOf<decltype(Member)>::Class, typename detail::MemberOf<decltype(Member)>::Result>
bindRead(std::int32_t id) {
  using S = typename detail::MemberOf<decltype(Member)>::Class;
  using R = typename detail::MemberOf<decltype(Member)>::Result;
  return {id, [](S &service) -> R { return (service.*Member)(); }};
}

// A write binding of `any S::member(V, JErrorReceiver &)` or `any S::member(JErrorReceiver &)`;
// the member's result is ignored.
template <auto Member>
constexpr WriteBinding<typename detail::WriterOf<decltype(Member)>::Class, typename detail::WriterOf<decltype(Member)>::Value>
bindWrite(std::int32_t id) {
  using S = typename detail::WriterOf<decltype(Member)>::Class;
  using V = typename detail::WriterOf<decltype(Member)>::Value;
  if constexpr (std::is_same_v<V, NoValue>)
    return {id, [](S &service, JErrorReceiver &receiver) { (void)(service.*Member)(receiver); }};
  else
    return {id, [](S &service, const V &value, JErrorReceiver &receiver) { (void)(service.*Member)(value, receiver); }};
}

// Registers the bindings of one range up to its first null member, positions counted from 0.
template <class Base, class Binding> void registerRange(Base &base, std::span<const Binding> range, int kind) {
  for (std::size_t i = 0; i < range.size() && range[i].member; ++i)
    base.registerParameter(range[i].id, kind, static_cast<int>(i));
}

template <class S> class GetServiceInterface : public GetService {
public:
  explicit GetServiceInterface(std::unique_ptr<S> service) : table_(S::readTable()), service_(std::move(service)) {
    registerRange(*this, table_->choiceLists, ReadChoiceList);
    registerRange(*this, table_->choices, ReadChoice);
    registerRange(*this, table_->numberLists, ReadNumberList);
    registerRange(*this, table_->numbers, ReadNumber);
    registerRange(*this, table_->percentLists, ReadPercentList);
    registerRange(*this, table_->percents, ReadPercent);
    registerRange(*this, table_->textLists, ReadTextList);
    registerRange(*this, table_->texts, ReadText);
  }
  ~GetServiceInterface() override { table_ = nullptr; }

  bool isValid() const override { return GetService::isValid() && table_ && service_ && service_->isValid(); }
  ChoiceList getChoiceList(int id) override { return get(table_->choiceLists, ReadChoiceList, id); }
  Option::EnChoice getChoice(int id) override { return get(table_->choices, ReadChoice, id); }
  NumberList getNumberList(int id) override { return get(table_->numberLists, ReadNumberList, id); }
  unsigned long long getNumber(int id) override { return get(table_->numbers, ReadNumber, id); }
  PercentList getPercentList(int id) override { return get(table_->percentLists, ReadPercentList, id); }
  Unit::Percent getPercent(int id) override { return get(table_->percents, ReadPercent, id); }
  TextList getTextList(int id) override { return get(table_->textLists, ReadTextList, id); }
  std::string getText(int id) override { return get(table_->texts, ReadText, id); }

  S &service() const { return *service_; }

private:
  template <class R> R get(std::span<const ReadBinding<S, R>> range, int kind, int id) {
    const int position = findParameter(id, kind);
    if (!isFound(position))
      return R{};
    return range[position].member(*service_);
  }

  const ReadTable<S> *table_;
  std::unique_ptr<S> service_;
};

template <class S> class SetServiceInterface : public SetService {
public:
  explicit SetServiceInterface(std::unique_ptr<S> service) : table_(S::writeTable()), service_(std::move(service)) {
    registerRange(*this, table_->noValues, WriteNoValue);
    registerRange(*this, table_->choices, WriteChoice);
    registerRange(*this, table_->numbers, WriteNumber);
    registerRange(*this, table_->numberLists, WriteNumberList);
    registerRange(*this, table_->percents, WritePercent);
    registerRange(*this, table_->reserved, WriteReserved);
    registerRange(*this, table_->textLists, WriteTextList);
    registerRange(*this, table_->texts, WriteText);
  }
  ~SetServiceInterface() override { table_ = nullptr; }

  bool isValid() const override { return SetService::isValid() && table_ && service_ && service_->isValid(); }
  S &service() const { return *service_; }

protected:
  void applyNoValue(int position, JErrorReceiver &receiver) override {
    table_->noValues[position].member(*service_, receiver);
  }
  void applyChoice(int position, Option::EnChoice value, JErrorReceiver &receiver) override {
    table_->choices[position].member(*service_, value, receiver);
  }
  void applyNumber(int position, const unsigned long long &value, JErrorReceiver &receiver) override {
    table_->numbers[position].member(*service_, value, receiver);
  }
  void applyNumberList(int position, const NumberList &value, JErrorReceiver &receiver) override {
    table_->numberLists[position].member(*service_, value, receiver);
  }
  void applyPercent(int position, Unit::Percent value, JErrorReceiver &receiver) override {
    table_->percents[position].member(*service_, value, receiver);
  }
  void applyReserved(int position, const ReservedValue &value, JErrorReceiver &receiver) override {
    table_->reserved[position].member(*service_, value, receiver);
  }
  void applyText(int position, const std::string &value, JErrorReceiver &receiver) override {
    table_->texts[position].member(*service_, value, receiver);
  }
  void applyTextList(int position, const TextList &value, JErrorReceiver &receiver) override {
    table_->textLists[position].member(*service_, value, receiver);
  }

private:
  const WriteTable<S> *table_;
  std::unique_ptr<S> service_;
};

// The three interfaces a read adapter may also offer; each has its own signature byte.
class Focussable {
public:
  virtual bool isValid() const { return signature_.isValid(); }
  virtual void setFocus(const std::string &focusText) = 0;
  virtual std::string getFocus() const = 0;
  virtual ~Focussable() = default;

private:
  CSignature signature_;
};

using ErrorIterator = std::list<Glue::JError>::const_iterator;

class ErrorService {
public:
  virtual bool isValid() const { return signature_.isValid(); }
  virtual ErrorIterator errorsBegin() const = 0;
  virtual ErrorIterator errorsEnd() const = 0;
  // A message of the entry's own, shown in place of its code's text; empty for most entries.
  virtual std::string messageText(const Glue::JError &) const { return {}; }
  virtual ~ErrorService() = default;

private:
  CSignature signature_;
};

class HierarchyReceiver;

class Hierarchy {
public:
  virtual bool isValid() const { return signature_.isValid(); }
  virtual void walk(HierarchyReceiver &receiver) = 0;
  virtual bool isLastChild(const std::string &focusText, int level) = 0;
  virtual ~Hierarchy() = default;

private:
  CSignature signature_;
};

// The variants forward the interface's two operations to the service's own implementation.
template <class S> class GetFocussableServiceInterface : public GetServiceInterface<S>, public Focussable {
public:
  using GetServiceInterface<S>::GetServiceInterface;
  bool isValid() const override { return GetServiceInterface<S>::isValid() && Focussable::isValid(); }
  void setFocus(const std::string &focusText) override { this->service().setFocus(focusText); }
  std::string getFocus() const override { return this->service().getFocus(); }
};

template <class S> class GetErrorServiceInterface : public GetServiceInterface<S>, public ErrorService {
public:
  using GetServiceInterface<S>::GetServiceInterface;
  bool isValid() const override { return GetServiceInterface<S>::isValid() && ErrorService::isValid(); }
  ErrorIterator errorsBegin() const override { return this->service().errorsBegin(); }
  ErrorIterator errorsEnd() const override { return this->service().errorsEnd(); }
  std::string messageText(const Glue::JError &error) const override {
    if constexpr (requires(const S &s) { s.messageText(error); })
      return this->service().messageText(error);
    else
      return {};
  }
};

template <class S> class GetHierarchyServiceInterface : public GetServiceInterface<S>, public Hierarchy {
public:
  using GetServiceInterface<S>::GetServiceInterface;
  bool isValid() const override { return GetServiceInterface<S>::isValid() && Hierarchy::isValid(); }
  void walk(HierarchyReceiver &receiver) override { this->service().walk(receiver); }
  bool isLastChild(const std::string &focusText, int level) override {
    return this->service().isLastChild(focusText, level);
  }
};

// Creators: build the service from the context (which it keeps) and the adapter over it.
using ContextPtr = std::unique_ptr<ContextCapsule>;
using GetCreator = std::unique_ptr<GetService> (*)(ContextPtr context);
using SetCreator = std::unique_ptr<SetService> (*)(ContextPtr context);

template <class Adapter, class S> std::unique_ptr<GetService> createGet(ContextPtr context) {
  auto service = std::make_unique<S>(std::move(context));
  return std::make_unique<Adapter>(std::move(service));
}
template <class Adapter, class S> std::unique_ptr<SetService> createSet(ContextPtr context) {
  auto service = std::make_unique<S>(std::move(context));
  return std::make_unique<Adapter>(std::move(service));
}

} // namespace Service

#endif
