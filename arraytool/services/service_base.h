// The get and set service bases: what pages, the dialog controller and the script replicator hold.
//
// Both bases keep, per value kind, a table from parameter id to the position of the handler that
// the concrete service registered (the adapters fill them). Lookups take the first pair with the
// id. A read of an unregistered id answers the empty value of its type; a write of a command id
// that is not registered for the value's kind reports 2561 to the receiver and changes nothing.
// The receiver hears the command's notice before every apply, failing ones included.
#ifndef ZRV_ARRAYTOOL_SERVICES_SERVICE_BASE_H
#define ZRV_ARRAYTOOL_SERVICES_SERVICE_BASE_H

#include "services/error_receiver.h"
#include "services/service_values.h"
#include "model/commands/signature.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace Service {

// An ordered list of {parameter id, position}; the first pair with an id wins.
class ParameterTables {
public:
  explicit ParameterTables(std::size_t kinds) : tables_(kinds) {}
  void registerParameter(int id, int kind, int position) { tables_.at(kind).emplace_back(id, position); }
  int findParameter(int id, int kind) const;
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
  void setNoValue(int command, JErrorReceiver &receiver);
  void setChoice(int command, Option::EnChoice value, JErrorReceiver &receiver);
  void setNumber(int command, const unsigned long long &value, JErrorReceiver &receiver);
  void setNumberList(int command, const NumberList &value, JErrorReceiver &receiver);
  void setPercent(int command, Unit::Percent value, JErrorReceiver &receiver);
  void setReservedKind(int command, const ReservedValue &value, JErrorReceiver &receiver);
  void setTextList(int command, const TextList &value, JErrorReceiver &receiver);
  void setText(int command, const std::string &value, JErrorReceiver &receiver);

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
  CSignature signature_;
  ParameterTables tables_;
};

} // namespace Service

#endif
