// Which controllers form redundant pairs; keeps the passive partner of each pair in its own store.
//
// As far as discovery uses it: the store of partners, copied back into a container for the next
// decision, looked up by a controller's partner identity, emptied by `reset`. The pairing
// decisions themselves (which controller of a pair is passive, how partners are told about each
// other) come with the redundant-controller features; until then no pair is decided and the
// extraction leaves both containers as they are.
#ifndef ZRV_ARRAYTOOL_MODEL_REDUNDANCY_REDUNDANT_PREDICATE_H
#define ZRV_ARRAYTOOL_MODEL_REDUNDANCY_REDUNDANT_PREDICATE_H

#include "discovery/controller_set.h"

#include <memory>

class RedundantPredicate {
public:
  RedundantPredicate()
      : candidates_(std::make_unique<QBigContainerOf<QScsiController>>()),
        partners_(std::make_unique<QBigContainerOf<QScsiController>>()) {}

  bool isValid() const { return candidates_ && partners_; }
  void collect(QBigContainerOf<QScsiController> &container) {
    for (QScsiController &partner : *partners_)
      container.insert(partner);
  }
  // The controller qualifies for pairing and its partner is in the store.
  bool contains(const QScsiController &controller) const {
    return controller.supportsRedundantControllers() && partners_->contains(partnerKey(controller));
  }
  QScsiController get(const QScsiController &controller) const { return partners_->get(partnerKey(controller)); }
  void reset() {
    candidates_ = std::make_unique<QBigContainerOf<QScsiController>>();
    partners_ = std::make_unique<QBigContainerOf<QScsiController>>();
  }
  void extractAll(QBigContainerOf<QScsiController> &, QBigContainerOf<QScsiController> &) {}
  void extractOne(const QScsiController &, QBigContainerOf<QScsiController> &, QBigContainerOf<QScsiController> &) {}
  void extractTwo(const QScsiController &, const QScsiController &, QBigContainerOf<QScsiController> &,
                  QBigContainerOf<QScsiController> &) {}

private:
  // The key under which a controller's partner would be stored; none while no pair is decided.
  static DKey partnerKey(const QScsiController &) { return DKey(DKey::None); }

  std::unique_ptr<QBigContainerOf<QScsiController>> candidates_;
  std::unique_ptr<QBigContainerOf<QScsiController>> partners_;
};

#endif
