// The redundant-pair decision: discovery finds both controllers of a redundant pair, and the
// system shows one of them.
//
// `RedundantControllerExtractor` works on two keyed controller sets of the discovery engine, the
// result set R and its working copy W. Candidates are controllers whose model supports redundant
// pairs, whose block has a capability flag and the `redundant` bit. A candidate T names its partner
// D when D's own key equals T's partner key, or else when both have valid slot information and T's
// partner slot (slot B when T's own slot is slot A, slot A when it is slot B) is D's slot: one way,
// T's side names the partner.
//
// Of a pair the active member stays visible; when both or neither are active the one with the lower
// key stays and is marked not editable (298) in both sets. The two exchange their identities, and a
// copy of the dropped one is held back (`heldPartners`) before it leaves both sets. An unpaired
// candidate that is not active is marked 298; an active one only when its link to the partner is
// not established (293) and it has no slot information.
//
// Every step that reads a controller's block makes that controller current and restores the
// controller that was current before, on every way out.
#ifndef ZRV_ARRAYTOOL_MODEL_REDUNDANCY_REDUNDANT_PREDICATE_H
#define ZRV_ARRAYTOOL_MODEL_REDUNDANCY_REDUNDANT_PREDICATE_H

#include "discovery/controller_set.h"
#include "redundancy/redundant_aspects.h"

#include <list>
#include <memory>

// What one controller says about its partner.
struct RedundantControllerIdentity {
  RedundantControllerKey partnerKey{};
  bool slotInfoValid = false;
  std::uint8_t partnerSlot = 0; // 0: none
};

class RedundantControllerExtractor {
public:
  using Set = QBigContainerOf<QScsiController>;

  RedundantControllerExtractor();
  bool isValid() const { return candidates_ && heldPartners_; }

  // After a full discovery: the held partners return to both sets, then every candidate of W is
  // paired.
  void extractAll(Set &R, Set &W);
  // One refreshed controller, judged on its own when it is a candidate.
  void extractOne(QScsiController &T, Set &R, Set &W);
  // A refreshed controller and its refreshed held partner: the held one is re-admitted and the two
  // are paired again.
  void extractTwo(QScsiController &F, QScsiController &S, Set &R, Set &W);
  // T is a candidate and some held partner is the one T names.
  bool hasHeldPartner(QScsiController &T) const;
  // A copy of the first held partner T names; the empty controller when none is.
  QScsiController getHeldPartner(QScsiController &T) const;
  void collectHeldPartners(Set &container) const;
  void reset();

  std::size_t heldCount() const { return heldPartners_->size(); }

  // The steps, as the engine's callers and the tests see them.
  static RedundantControllerIdentity identityOf(QScsiController &T);
  static bool matches(const RedundantControllerIdentity &I, QScsiController &D);
  static bool isCandidate(QScsiController &T);

private:
  void pairCandidates(Set &R, Set &W);
  void resolvePair(QScsiController &F, QScsiController &S, Set &R, Set &W);
  void resolveUnpaired(QScsiController &T, Set &R, Set &W);

  std::unique_ptr<std::list<QScsiController *>> candidates_;
  std::unique_ptr<std::list<QScsiController>> heldPartners_;
};

// The discovery engine's name for the extractor.
using RedundantPredicate = RedundantControllerExtractor;

#endif
