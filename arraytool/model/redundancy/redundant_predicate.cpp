/*
 * Decides which controller of a redundant pair stays in the two sets and keeps a copy of the
 * other. Each entry point fills a queue of candidate pointers, `pairCandidates` drains it, and
 * every candidate ends in `resolvePair` or `resolveUnpaired`. The queue borrows its objects and is
 * empty again when a call returns, whereas the held list owns copies that last from one call to
 * the next. Held copies must go back into the sets before pairing, or a partner dropped earlier
 * could not be found again.
 */
#include "redundancy/redundant_predicate.h"

#include <algorithm>
#include "controller/scsi_controller.h"

namespace {

// Each controller is asked inside its own scope, so asking F and S in turn leaves the caller's
// current controller as it was.
bool isActive(QScsiController &T) {
  CurrentScope step(T);
  return T.getRedundantControllerAspect()->isActiveMember();
}

// Adds 298 to the controller a set stores under the key; a set without one is skipped.
void markNotEditable(QBigContainerOf<QScsiController> &set, std::uint16_t key) {
  if (QScsiController *stored = set.find(key))
    stored->addRedundantStatus(0);
}

} // namespace

RedundantControllerExtractor::RedundantControllerExtractor()
    : candidates_(std::make_unique<std::list<QScsiController *>>()),
      heldPartners_(std::make_unique<std::list<QScsiController>>()) {}

RedundantControllerIdentity RedundantControllerExtractor::identityOf(QScsiController &T) {
  CurrentScope step(T);
  auto block = T.getRedundantControllerDataAccessAspect();
  RedundantControllerIdentity identity;
  identity.partnerKey = block->getPartnerKey();
  identity.slotInfoValid = block->isSlotInfoValid();
  if (identity.slotInfoValid) {
    auto own = static_cast<std::uint8_t>(T.getSlotNumber());
    std::uint8_t a = block->getSlotA(), b = block->getSlotB();
    // With slots A = 1 and B = 2, a controller in slot 1 names 2 and one in slot 2 names 1. A
    // controller in slot 3 fits neither and gets 0, which `matches` takes as no partner.
    identity.partnerSlot = own == a ? b : own == b ? a : 0;
  }
  return identity;
}

bool RedundantControllerExtractor::matches(const RedundantControllerIdentity &I, QScsiController &D) {
  CurrentScope step(D);
  auto block = D.getRedundantControllerDataAccessAspect();
  // Equal keys settle the match whatever the slots say. The slot comparison is the fallback and
  // needs valid slot information on both sides; excluding 0 keeps "no partner" from matching a
  // controller whose slot number is 0.
  if (block->getOwnKey() == I.partnerKey)
    return true;
  return I.slotInfoValid && block->isSlotInfoValid() && I.partnerSlot != 0 &&
         I.partnerSlot == static_cast<std::uint8_t>(D.getSlotNumber());
}

bool RedundantControllerExtractor::isCandidate(QScsiController &T) {
  CurrentScope step(T); // the model's answer reads the controller's own data
  // Model support is tested first, so the block's flags are not asked of a model without redundant
  // pairs.
  if (!T.supportsRedundantControllers())
    return false;
  auto aspect = T.getRedundantControllerAspect();
  return (aspect->getCapabilityFlag0() || aspect->getCapabilityFlag1()) && aspect->isRedundant();
}

// T leaves the queue before the search, so it can't be paired with itself, and each pass removes
// at least one entry, which ends the loop. The queue's order decides which of two controllers acts
// as T.
void RedundantControllerExtractor::pairCandidates(Set &R, Set &W) {
  while (!candidates_->empty()) {
    QScsiController *T = candidates_->front();
    candidates_->pop_front();
    RedundantControllerIdentity identity = identityOf(*T);
    auto partner = std::find_if(candidates_->begin(), candidates_->end(),
                                [&identity](QScsiController *D) { return matches(identity, *D); });
    if (partner == candidates_->end()) {
      resolveUnpaired(*T, R, W);
      continue;
    }
    // D leaves the queue first: the pair's dropped member may leave W, and with it the object.
    QScsiController *D = *partner;
    candidates_->erase(partner);
    resolvePair(*T, *D, R, W);
  }
}

void RedundantControllerExtractor::resolvePair(QScsiController &F, QScsiController &S, Set &R, Set &W) {
  bool activeF = isActive(F), activeS = isActive(S);
  QScsiController *kept = &F, *dropped = &S;
  // With keys 5 and 3 and equal activity, 3 stays and is marked; with equal keys F stays. When
  // just one is active it stays unmarked, whatever its key.
  if (activeF == activeS) {
    if (std::uint16_t(S.getKey()) < std::uint16_t(F.getKey()))
      std::swap(kept, dropped);
    markNotEditable(R, kept->getKey());
    markNotEditable(W, kept->getKey());
  } else if (!activeF) {
    std::swap(kept, dropped);
  }
  // Both keys are taken now because removing from W may destroy the dropped object; neither it nor
  // X may be touched after that.
  std::uint16_t keptKey = kept->getKey(), droppedKey = dropped->getKey();
  QScsiController &X = *dropped;
  // The sets store their own objects, so the exchange is done for the kept controller in each. It
  // comes before the copy below, so the held copy already carries what the kept one published.
  for (Set *set : {&R, &W})
    if (QScsiController *K = set->find(keptKey)) {
      X.publishIdentityTo(*K);
      K->publishIdentityTo(X);
    }
  heldPartners_->push_back(X); // X may be W's own object: copied before it leaves W
  R.remove(droppedKey);
  W.remove(droppedKey);
}

void RedundantControllerExtractor::resolveUnpaired(QScsiController &T, Set &R, Set &W) {
  std::uint16_t key = T.getKey();
  if (!isActive(T)) {
    markNotEditable(R, key);
    markNotEditable(W, key);
    return;
  }
  QError status;
  bool slotInfoValid = false;
  {
    // The scope ends before any marking, so the earlier controller is current again by then. The
    // result of `checkStatus` is not needed, as the code itself is compared: 293 without slot
    // information marks the controller, 293 with it does not.
    CurrentScope step(T);
    T.getRedundantControllerAspect()->checkStatus(status);
    slotInfoValid = T.getRedundantControllerDataAccessAspect()->isSlotInfoValid();
  }
  if (status.code() == ErrRedundantLinkMissing && !slotInfoValid) {
    markNotEditable(R, key);
    markNotEditable(W, key);
  }
}

void RedundantControllerExtractor::extractAll(Set &R, Set &W) {
  for (const QScsiController &held : *heldPartners_) {
    R.insert(held);
    W.insert(held);
  }
  // Pairing pushes the dropped members onto this list again, so it has to be emptied first or each
  // would be held twice.
  heldPartners_->clear();
  // The pointers are collected after the inserts above and before pairing removes anything, so W
  // does not change while it is being walked.
  for (QScsiController &controller : W)
    if (isCandidate(controller))
      candidates_->push_back(&controller);
  pairCandidates(R, W);
  candidates_->clear();
}

// With one entry in the queue no partner can be found, so T ends in `resolveUnpaired`; the held
// list is not consulted.
void RedundantControllerExtractor::extractOne(QScsiController &T, Set &R, Set &W) {
  if (!isCandidate(T))
    return;
  candidates_->push_back(&T);
  pairCandidates(R, W);
  candidates_->clear();
}

// Just one controller is re-admitted: S if a copy with its key is held, otherwise F, also when
// neither is held. The arguments must not be elements of the held list, since the erase would
// destroy them before the insert reads them. The queue gets the caller's objects, while marks
// reach the sets' own objects by key.
void RedundantControllerExtractor::extractTwo(QScsiController &F, QScsiController &S, Set &R, Set &W) {
  auto heldWithKey = [this](std::uint16_t key) {
    return std::find_if(heldPartners_->begin(), heldPartners_->end(),
                        [key](const QScsiController &held) { return std::uint16_t(held.getKey()) == key; });
  };
  QScsiController *readmitted = &F;
  if (auto held = heldWithKey(S.getKey()); held != heldPartners_->end()) {
    heldPartners_->erase(held);
    readmitted = &S;
  } else if (auto heldF = heldWithKey(F.getKey()); heldF != heldPartners_->end()) {
    heldPartners_->erase(heldF);
  }
  R.insert(*readmitted);
  W.insert(*readmitted);
  if (isCandidate(F))
    candidates_->push_back(&F);
  if (isCandidate(S))
    candidates_->push_back(&S);
  pairCandidates(R, W);
  candidates_->clear();
}

bool RedundantControllerExtractor::hasHeldPartner(QScsiController &T) const {
  if (!isCandidate(T))
    return false;
  RedundantControllerIdentity identity = identityOf(T);
  return std::any_of(heldPartners_->begin(), heldPartners_->end(),
                     [&identity](QScsiController &held) { return matches(identity, held); });
}

// The candidate test of `hasHeldPartner` is not repeated here; T's identity alone selects the
// copy.
QScsiController RedundantControllerExtractor::getHeldPartner(QScsiController &T) const {
  RedundantControllerIdentity identity = identityOf(T);
  for (QScsiController &held : *heldPartners_)
    if (matches(identity, held))
      return held;
  return QScsiController();
}

void RedundantControllerExtractor::collectHeldPartners(Set &container) const {
  for (const QScsiController &held : *heldPartners_)
    container.insert(held);
}

void RedundantControllerExtractor::reset() {
  candidates_ = std::make_unique<std::list<QScsiController *>>();
  heldPartners_ = std::make_unique<std::list<QScsiController>>();
}
