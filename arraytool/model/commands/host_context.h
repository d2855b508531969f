// The description of the host that the system interface registers with the device-access
// library: an id (140, the Linux host, by default) and two texts.
#ifndef ZRV_ARRAYTOOL_MODEL_HOST_CONTEXT_H
#define ZRV_ARRAYTOOL_MODEL_HOST_CONTEXT_H

#include <cstdint>
#include <string>

class QHostContext {
public:
  static constexpr std::int32_t LinuxHostId = 140;

  QHostContext() = default;
  QHostContext(std::int32_t id, std::string first, std::string second)
      : id_(id), first_(std::move(first)), second_(std::move(second)) {}
  QHostContext(const QHostContext &) = default;
  QHostContext &operator=(const QHostContext &) = default;
  virtual ~QHostContext() = default;

  std::int32_t getId() const { return id_; }
  std::string getFirstText() const { return first_; }
  std::string getSecondText() const { return second_; }

private:
  std::int32_t id_ = LinuxHostId;
  std::string first_;
  std::string second_;
};

#endif
