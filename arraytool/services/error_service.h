// The error service (id 19): every error and warning of the focused controller's tree, one entry
// per object an error names, gathered once when the service is built. Order: the controller (its
// kept errors, then its status evaluation, then a save of it that did not end), its physical
// drives, then array by array (kept errors, evaluation) each followed by its logical drives (kept
// errors, evaluation). Each object kind has codes it never shows; duplicates are kept. Without a
// controller the list is empty.
//
// The entry of a save that did not end (save_records.h) carries a message of its own: what was
// being saved, what the controller now holds and how to dismiss it.
#ifndef ZRV_ARRAYTOOL_SERVICES_ERROR_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_ERROR_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <cstdint>
#include <list>
#include <span>
#include <string>

class QErrorIterator;
class QScsiController;

namespace Service {

class ConcreteErrorService {
public:
  static constexpr int HAS_ERROR = KeyId::HAS_ERROR, FOCUS = KeyId::FOCUS;

  // The codes each object kind never shows.
  static std::span<const std::uint16_t> controllerExclusions();
  static std::span<const std::uint16_t> physicalDriveExclusions();
  static std::span<const std::uint16_t> arrayExclusions();
  static std::span<const std::uint16_t> logicalDriveExclusions();

  explicit ConcreteErrorService(ContextPtr context);
  ~ConcreteErrorService();
  bool isValid() const;

  ErrorIterator errorsBegin() const { return entries_.begin(); }
  ErrorIterator errorsEnd() const { return entries_.end(); }
  Option::EnChoice hasError();
  std::string focus();
  // The message of the interrupted-save entry; empty for every other entry.
  std::string messageText(const Glue::JError &error) const;

  static const ReadTable<ConcreteErrorService> *readTable();

private:
  void gather();
  void append(QErrorIterator errors, std::span<const std::uint16_t> exclusions);
  void noteInterruptedSave(QScsiController &controller);

  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  std::list<Glue::JError> entries_;
  std::string interruptedSave_;
};

} // namespace Service

#endif
