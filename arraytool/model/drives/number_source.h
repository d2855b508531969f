// Number sources: which array or logical-drive numbers of a controller are in use.
//
// A number is counted once for every live object that holds it, and only under the source's
// selection generation: a controller that becomes current starts a new generation and recounts.
// Counts are 32 bits wide, so a held number is never handed out again however many copies hold
// it. Number 238 is the answer when no number is free.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_NUMBER_SOURCE_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_NUMBER_SOURCE_H

#include "model/commands/signature.h"

#include <array>
#include <cstdint>

class QNumberSource : public QSignature {
public:
  static constexpr std::uint8_t NoNumber = 238;

  QNumberSource() = default;
  QNumberSource(const QNumberSource &) = default;
  QNumberSource &operator=(const QNumberSource &other) {
    if (this != &other) {
      counts_ = other.counts_;
      generation_ = other.generation_;
    }
    return *this;
  }
  ~QNumberSource() override = default;

  virtual std::uint16_t getCapacity() const = 0;

  std::uint8_t getNextFree() const;
  void markUsed(std::uint8_t number, std::uint16_t generation);
  void release(std::uint8_t number, std::uint16_t generation);
  void clear() { counts_.fill(0); }
  std::uint16_t countUsed() const;
  void setGeneration(std::uint16_t generation) { generation_ = generation; }
  std::uint16_t getGeneration() const { return generation_; }

private:
  std::array<std::uint32_t, 64> counts_{};
  std::uint16_t generation_ = 0;
};

class QLogicalDriveNumberSource : public QNumberSource {
public:
  std::uint16_t getCapacity() const override { return 32; }
};

class QArrayNumberSource : public QNumberSource {
public:
  std::uint16_t getCapacity() const override { return 32; }
};

// The process-wide sources that new arrays and logical drives draw their numbers from: those of
// the current controller (null when none is current).
QArrayNumberSource *currentArrayNumberSource();
void setCurrentArrayNumberSource(QArrayNumberSource *source);
QLogicalDriveNumberSource *currentLogicalDriveNumberSource();
void setCurrentLogicalDriveNumberSource(QLogicalDriveNumberSource *source);

#endif
