/*
 * Answers whether a controller can expand, extend or migrate its logical drives, and with which
 * error code it refuses. The public questions share one check, which differs by a trait type. It
 * turns four yes/no answers into an error code through a decision table, then applies further
 * conditions to a controller the table accepted. Each later test runs while the answer is still
 * yes, so the first refusal found is the one reported and the order of the tests decides which
 * code the caller sees.
 */
#include "transformation_capability.h"

#include "controller/scsi_controller.h"
#include "model/commands/data_atoms.h"

namespace {

// The trait's own question and its bit of expansion-configuration byte 0.
template <class Trait> struct TraitInfo;
template <> struct TraitInfo<ExpansionTrait> {
  static constexpr std::uint16_t Bit = 0;
  static bool supported(const QScsiController &c) { return c.capabilities().supportsExpansion(); }
  // Kept apart from supported(), which feeds the decision table: this one is asked after the table
  // has accepted and has an error code of its own.
  static bool firmware(const QScsiController &c) { return c.capabilities().supportsExpansion2(); }
};
template <> struct TraitInfo<StripeSizeMigrationTrait> {
  static constexpr std::uint16_t Bit = 1;
  static bool supported(const QScsiController &c) { return c.capabilities().supportsStripeSizeMigration(); }
  static bool firmware(const QScsiController &c) { return c.capabilities().supportsStripeSizeMigration2(); }
};
template <> struct TraitInfo<RaidMigrationTrait> {
  static constexpr std::uint16_t Bit = 2;
  static bool supported(const QScsiController &c) { return c.capabilities().supportsRaidMigration(); }
  static bool firmware(const QScsiController &c) { return c.capabilities().supportsRaidMigration2(); }
};
template <> struct TraitInfo<ExtensionTrait> {
  static constexpr std::uint16_t Bit = 3;
  static bool supported(const QScsiController &c) { return c.capabilities().supportsExtension(); }
  static bool firmware(const QScsiController &c) { return c.capabilities().supportsExtension2(); }
};

template <class Trait> bool traitSupported(QScsiController *controller, QCache *cache, int) {
  bool yes = TraitInfo<Trait>::supported(*controller);
  // A controller without this buffer is judged by its capability alone, and the bit is not read.
  // With the buffer both must agree: a clear bit turns yes into no, but a set bit never turns no
  // into yes.
  if (controller->capabilities().hasTransformationBuffer()) {
    QCachedBitfieldDataAtom<unsigned char, QCmdSenseExpansionConfiguration, 0, TraitInfo<Trait>::Bit, 1> bit(cache);
    if (bit.get() == 0)
      yes = false;
  }
  return yes;
}

bool transformsThroughCache(QScsiController *controller, QCache *) { return controller->capabilities().transformsThroughCache(); }
bool isCacheBoardPresent(QScsiController *, QCache *cache) {
  return QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 210>(cache).get() != 0;
}
bool hasTransformationMemory(QScsiController *controller, QCache *) {
  return controller->capabilities().getTransformationMemory() != 0;
}

} // namespace

// Returns true for a refusal, not for success. The result must be the same object the rows'
// actions write to, because its code is read after the matching action has run; if no row matched,
// the code it came with would decide.
bool DiscriminationTable::evaluate(const QError &result) {
  bool answers[4];
  for (int i = 0; i < 4; ++i)
    answers[i] = discriminators[i]->decide();
  for (const DiscriminationRow &row : rows)
    if (row.expected[0] == answers[0] && row.expected[1] == answers[1] && row.expected[2] == answers[2] &&
        row.expected[3] == answers[3]) {
      row.action->execute();
      break;
    }
  return result.code() != 0;
}

ControllerTransformationCapabilityAspect::ControllerTransformationCapabilityAspect(const ScsiControllerContext &context)
    : context_(context.clone()) {}

// Clones the context so that each aspect owns its own; an absent context stays absent.
ControllerTransformationCapabilityAspect::ControllerTransformationCapabilityAspect(
    const ControllerTransformationCapabilityAspect &other)
    : context_(other.context_ ? other.context_->clone() : nullptr) {}

ControllerTransformationCapabilityAspect::~ControllerTransformationCapabilityAspect() = default;

template <class Trait> bool ControllerTransformationCapabilityAspect::check(QError &error) {
  QScsiController *controller = context_ ? context_->controller() : nullptr;
  auto *cacheContext = dynamic_cast<CacheContext *>(context_.get());
  QCache *cache = cacheContext ? cacheContext->cache() : nullptr;
  // Without a controller or a cache the answer is no, and the error is left as the caller passed
  // it.
  if (!controller || !cache)
    return false;

  ThreeArgSpecificDiscriminator<Trait> d0(&traitSupported<Trait>, controller, cache);
  TwoArgSpecificDiscriminator d1(&transformsThroughCache, controller, cache);
  TwoArgSpecificDiscriminator d2(&isCacheBoardPresent, controller, cache);
  TwoArgSpecificDiscriminator d3(&hasTransformationMemory, controller, cache);
  // The actions point at the caller's error, which evaluate reads back; a0 stands for acceptance,
  // as code 0 means no refusal.
  RecordFaultAction a1077(&error, ErrTransformationCacheBoardNotInstalled), a0(&error, 0),
      a1073(&error, ErrTransformationNotSupported), a1076(&error, ErrTransformationNoBatteryBackedCache);
  constexpr bool Y = true, N = false;
  // Columns follow the discriminators: trait supported, transforms through cache, cache board
  // present, transformation memory present. The sixteen rows cover every combination once, so
  // their order does not matter. Acceptance needs the first and last answers to be yes; for
  // example Y,N,N,Y picks a0, while Y,Y,N,N picks a1077.
  DiscriminationTable table{{&d0, &d1, &d2, &d3},
                            {{{Y, Y, Y, Y}, &a0},
                             {{Y, Y, Y, N}, &a1076},
                             {{Y, Y, N, Y}, &a0},
                             {{Y, Y, N, N}, &a1077},
                             {{Y, N, Y, Y}, &a0},
                             {{Y, N, Y, N}, &a1076},
                             {{Y, N, N, Y}, &a0},
                             {{Y, N, N, N}, &a1076},
                             {{N, N, N, N}, &a1076},
                             {{N, N, N, Y}, &a1073},
                             {{N, N, Y, N}, &a1076},
                             {{N, N, Y, Y}, &a1073},
                             {{N, Y, N, N}, &a1073},
                             {{N, Y, N, Y}, &a1073},
                             {{N, Y, Y, N}, &a1073},
                             {{N, Y, Y, Y}, &a1073}}};

  bool ok = !table.evaluate(error);
  // Remembered for the battery and cache status tests below, which are skipped for a controller
  // that has transformation memory but no cache board.
  bool cacheBoard = ok && isCacheBoardPresent(controller, cache);
  if (ok && !TraitInfo<Trait>::firmware(*controller)) {
    error = QError(ErrTransformationNotSupportedByFirmware);
    ok = false;
  }
  if (ok && controller->hasFailSafeSetting()) {
    error = QError(ErrTransformationFailSafeEnabled);
    ok = false;
  }
  if (ok && controller->capabilities().hasExpandingLogicalDrive()) {
    error = QError(ErrTransformationLogDriveTransforming);
    ok = false;
  }
  if (ok && cacheBoard) {
    for (const QError &e : controller->getStatusErrors())
      if (e.code() == ErrBatteryLow) {
        // Passes on the controller's own status error instead of building a new one from the code.
        error = e;
        ok = false;
        break;
      }
  }
  if (ok && cacheBoard) {
    std::uint32_t status = QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 32>(cache).get();
    // Either bit is enough to refuse: status 5 masked with 6 leaves 4 and refuses, status 1 leaves
    // 0 and passes.
    if (status & (4 | 2)) {
      error = QError(ErrTransformationCacheDisabled);
      ok = false;
    }
  }
  return ok;
}

bool ControllerTransformationCapabilityAspect::canExpand(QError &error) { return check<ExpansionTrait>(error); }
bool ControllerTransformationCapabilityAspect::canExtend(QError &error) { return check<ExtensionTrait>(error); }
bool ControllerTransformationCapabilityAspect::canMigrateRaid(QError &error) {
  return check<RaidMigrationTrait>(error);
}
bool ControllerTransformationCapabilityAspect::canMigrateStripeSize(QError &error) {
  return check<StripeSizeMigrationTrait>(error);
}

// A coarser question than the checks above: it ignores traits, cache board and current state, and
// gives no error code. A yes here does not promise a yes there: a controller that transforms
// through cache but has neither board nor memory passes here, yet the table refuses it.
bool ControllerTransformationCapabilityAspect::canTransform() {
  QScsiController *controller = context_ ? context_->controller() : nullptr;
  return controller && (controller->capabilities().getTransformationMemory() != 0 || controller->capabilities().transformsThroughCache());
}
